#include "bench/editor_export/real_screen.hpp"

#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <QtGui/QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace bench_screen {

namespace {

// The same numbers on every run, whatever the library's generators do.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 16);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
  double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }

 private:
  uint64_t s_;
};

constexpr std::array<const char*, 40> kSyllables = {
    "con", "fig",  "ure",   "the",   "set",  "ting", "win", "dow",  "ren",  "der",
    "pro", "cess", "file",  "data",  "on",   "in",   "ex",  "port", "able", "ment",
    "al",  "ly",   "ca",    "pture", "time", "line", "to",  "ward", "re",   "turn",
    "val", "ue",   "state", "is",    "of",   "an",   "and", "for",  "bu",   "ffer"};

std::string word(Rng& r) {
  std::string w;
  for (int n = r.range(1, 3); n > 0; --n) w += kSyllables[r.next() % kSyllables.size()];
  return w;
}

std::string sentence(Rng& r, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += word(r);
  }
  return s;
}

// A window: shadow, frame, title bar with its three buttons and title.
QRect window_frame(QPainter& p, QRect r, const QString& title, bool dark) {
  for (int i = 12; i > 0; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 6));
    p.drawRoundedRect(r.adjusted(-i, -i + 6, i, i + 6), 14, 14);
  }
  p.setBrush(dark ? QColor(30, 32, 38) : QColor(250, 250, 252));
  p.drawRoundedRect(r, 12, 12);
  QLinearGradient bar(r.topLeft(), r.topLeft() + QPoint(0, 56));
  bar.setColorAt(0, dark ? QColor(58, 60, 68) : QColor(236, 236, 240));
  bar.setColorAt(1, dark ? QColor(44, 46, 52) : QColor(218, 218, 224));
  QPainterPath top;
  top.addRoundedRect(QRect(r.x(), r.y(), r.width(), 70), 12, 12);
  p.save();
  p.setClipRect(QRect(r.x(), r.y(), r.width(), 56));
  p.fillPath(top, bar);
  p.restore();
  const QColor lights[] = {QColor(255, 95, 86), QColor(255, 189, 46), QColor(39, 201, 63)};
  for (int i = 0; i < 3; ++i) {
    p.setBrush(lights[i]);
    p.drawEllipse(QPoint(r.x() + 28 + i * 32, r.y() + 28), 10, 10);
  }
  p.setPen(dark ? QColor(210, 210, 215) : QColor(60, 60, 66));
  p.setFont(QFont("DejaVu Sans", 17, QFont::Bold));
  p.drawText(QRect(r.x(), r.y(), r.width(), 56), Qt::AlignCenter, title);
  return r.adjusted(0, 56, 0, 0);
}

// Value noise of several octaves in 0..1 over a w x h field.
std::vector<float> noise_field(int w, int h, Rng& rng) {
  std::vector<float> out(size_t(w) * h, 0.0f);
  float amp = 0.5f, total = 0.0f;
  for (int cell = 256; cell >= 4; cell /= 2, amp *= 0.55f) {
    const int gw = w / cell + 2, gh = h / cell + 2;
    std::vector<float> grid(size_t(gw) * gh);
    for (float& g : grid) g = static_cast<float>(rng.unit());
    for (int y = 0; y < h; ++y) {
      const float fy = float(y) / cell;
      const int gy = int(fy);
      float ty = fy - gy;
      ty = ty * ty * (3 - 2 * ty);
      for (int x = 0; x < w; ++x) {
        const float fx = float(x) / cell;
        const int gx = int(fx);
        float tx = fx - gx;
        tx = tx * tx * (3 - 2 * tx);
        const float a = grid[gy * gw + gx], b = grid[gy * gw + gx + 1];
        const float c = grid[(gy + 1) * gw + gx], d = grid[(gy + 1) * gw + gx + 1];
        out[size_t(y) * w + x] += amp * ((a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty);
      }
    }
    total += amp;
  }
  for (float& v : out) v /= total;
  return out;
}

// A landscape-like photo: sky, hills and foliage from noise, with sensor
// grain of up to `grain` levels each way, straight into the image's pixels.
void photo(QImage& img, QRect r, Rng& rng, int grain_levels = 4) {
  const std::vector<float> n = noise_field(r.width(), r.height(), rng);
  for (int y = 0; y < r.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(r.y() + y)) + r.x();
    const float fy = float(y) / r.height();
    for (int x = 0; x < r.width(); ++x) {
      const float v = n[size_t(y) * r.width() + x];
      const float horizon = 0.42f + 0.18f * (v - 0.5f) * 2;
      float cr, cg, cb;
      if (fy < horizon) {  // sky with clouds
        const float cloud = std::clamp((v - 0.5f) * 3.0f, 0.0f, 1.0f);
        cr = 110 + 90 * fy + 120 * cloud;
        cg = 160 + 60 * fy + 85 * cloud;
        cb = 225 + 20 * fy + 10 * cloud;
      } else {  // foliage and ground
        cr = 40 + 120 * v * v + 40 * fy;
        cg = 70 + 110 * v;
        cb = 30 + 50 * v * (1 - fy);
      }
      const auto grain = [&] {
        return static_cast<float>(static_cast<int>(rng.next() % static_cast<uint32_t>(2 * grain_levels + 1)) -
                                  grain_levels);
      };
      const auto c = [](float f) { return static_cast<uint32_t>(std::clamp(f, 0.0f, 255.0f)); };
      row[x] = 0xFF000000u | c(cr + grain()) << 16 | c(cg + grain()) << 8 | c(cb + grain());
    }
  }
}

void code_window(QPainter& p, QRect r, Rng& rng) {
  const QRect body = window_frame(p, r, "main.cpp - project", false);
  p.fillRect(QRect(body.x(), body.y(), 320, body.height() - 12), QColor(242, 243, 246));
  p.setFont(QFont("DejaVu Sans", 13));
  for (int i = 0, y = body.y() + 30; y < body.bottom() - 20; ++i, y += 30) {
    p.setPen(QColor(70, 74, 82));
    p.drawText(body.x() + 24 + (i % 4 ? 22 : 0), y,
               QString::fromStdString(word(rng) + (i % 4 ? ".cpp" : "")));
  }
  const QColor syntax[] = {QColor(170, 13, 145), QColor(28, 0, 207),  QColor(0, 116, 0),
                           QColor(50, 50, 50),   QColor(196, 26, 22), QColor(63, 110, 116)};
  QFont mono("DejaVu Sans Mono", 14);
  p.setFont(mono);
  int indent = 0;
  for (int line = 1, y = body.y() + 34; y < body.bottom() - 16; ++line, y += 25) {
    p.setPen(QColor(160, 160, 168));
    p.drawText(body.x() + 340, y, QString::number(line).rightJustified(4));
    int x = body.x() + 420 + indent * 36;
    for (int t = rng.range(1, 9); t > 0 && x < body.right() - 120; --t) {
      const std::string tok = word(rng) + (rng.next() % 4 == 0 ? "(" : rng.next() % 3 == 0 ? ";" : "");
      p.setPen(syntax[rng.next() % 6]);
      p.drawText(x, y, QString::fromStdString(tok));
      x += static_cast<int>(tok.size()) * 17 + 17;
    }
    indent = std::clamp(indent + rng.range(-1, 1), 0, 5);
  }
}

void document_window(QPainter& p, QRect r, Rng& rng, QImage& img) {
  const QRect body = window_frame(p, r, "Reading - A Field Guide", false);
  QLinearGradient banner(body.topLeft(), body.topRight());
  banner.setColorAt(0, QColor(255, 126, 95));
  banner.setColorAt(1, QColor(254, 180, 123));
  p.fillRect(QRect(body.x(), body.y(), body.width(), 90), banner);
  p.setPen(Qt::white);
  p.setFont(QFont("DejaVu Serif", 30, QFont::Bold));
  p.drawText(body.x() + 40, body.y() + 60, "Notes on the northern hills");
  p.setPen(QColor(40, 40, 46));
  int y = body.y() + 140;
  const QRect pic(body.x() + 40, y, 980, 640);
  // The photo is written straight into the pixels, at the screen's own
  // density: the painter's scale is put back after it.
  const QTransform scale = p.transform();
  p.end();
  photo(img, scale.mapRect(pic), rng);
  p.begin(&img);
  p.setTransform(scale);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QColor(40, 40, 46));
  const int text_x = pic.right() + 40;
  for (int i = 0; y < body.bottom() - 30; ++i) {
    const bool beside = y < pic.bottom() + 40;
    const int x = beside ? text_x : body.x() + 40;
    const bool heading = i % 9 == 0;
    p.setFont(heading ? QFont("DejaVu Sans", 22, QFont::Bold)
                      : QFont(i % 2 ? "DejaVu Serif" : "Nimbus Roman", 17));
    const int width = body.right() - 40 - x;
    const int words = std::max(2, width / (heading ? 140 : 95));
    p.drawText(x, y,
               QString::fromStdString(sentence(rng, heading ? words / 2 : rng.range(words * 2 / 3, words))));
    y += heading ? 46 : 30;
  }
}

void chat_window(QPainter& p, QRect r, Rng& rng) {
  const QRect body = window_frame(p, r, "Team chat", true);
  for (int y = body.y() + 20; y < body.bottom() - 70;) {
    const bool mine = rng.next() % 3 == 0;
    const int lines = rng.range(1, 3);
    const int w = rng.range(380, 820);
    const QRect bubble(mine ? body.right() - 40 - w : body.x() + 100, y, w, 20 + lines * 26);
    if (!mine) {
      QRadialGradient avatar(QPointF(body.x() + 50, y + 22), 24);
      avatar.setColorAt(0, QColor::fromHsv(int(rng.next() % 360), 160, 230));
      avatar.setColorAt(1, QColor::fromHsv(int(rng.next() % 360), 200, 140));
      p.setBrush(avatar);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPoint(body.x() + 50, y + 22), 22, 22);
    }
    p.setBrush(mine ? QColor(10, 132, 255) : QColor(58, 60, 68));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(bubble, 16, 16);
    p.setPen(QColor(236, 236, 240));
    p.setFont(QFont(rng.next() % 2 ? "DejaVu Sans" : "Nimbus Sans", 15));
    for (int l = 0; l < lines; ++l)
      p.drawText(bubble.x() + 18, bubble.y() + 32 + l * 26, QString::fromStdString(sentence(rng, w / 90)));
    y += bubble.height() + 18;
  }
}

}  // namespace

std::vector<uint8_t> real_screen_bgra(Wallpaper wallpaper) {
  return real_screen_bgra(kWidth, kHeight, wallpaper);
}

std::vector<uint8_t> real_screen_bgra(uint32_t width, uint32_t height, Wallpaper wallpaper) {
  Rng rng(2160);
  QImage img(int(width), int(height), QImage::Format_ARGB32);
  if (wallpaper == Wallpaper::Photo) {
    // A generator of its own, so the windows over it are the same as on
    // the gradient; a finer grain than the document's photo, as a
    // wallpaper is a photo scaled down to the screen.
    Rng wall(3840);
    photo(img, QRect(0, 0, int(width), int(height)), wall, 1);
  }
  {
    QPainter p(&img);
    // Laid out on a 3840x2160 desktop and scaled to the screen's size, as a
    // desktop scales its windows and text to the screen.
    p.scale(double(width) / kWidth, double(height) / kHeight);
    QLinearGradient sky(0, 0, kWidth, kHeight);
    sky.setColorAt(0, QColor(38, 52, 110));
    sky.setColorAt(0.5, QColor(118, 72, 160));
    sky.setColorAt(1, QColor(236, 120, 110));
    if (wallpaper == Wallpaper::Gradient) p.fillRect(QRect(0, 0, int(kWidth), int(kHeight)), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Soft glows on the wallpaper.
    for (int i = 0; i < 6; ++i) {
      const QPointF c(rng.range(0, int(kWidth)), rng.range(0, int(kHeight)));
      QRadialGradient glow(c, rng.range(300, 700));
      glow.setColorAt(0, QColor(255, 255, 255, 60));
      glow.setColorAt(1, QColor(255, 255, 255, 0));
      p.fillRect(QRect(0, 0, int(kWidth), int(kHeight)), glow);
    }
    code_window(p, QRect(70, 90, 1820, 1300), rng);
    document_window(p, QRect(1960, 70, 1800, 1400), rng, img);
    chat_window(p, QRect(420, 1440, 1500, 620), rng);
    // A dock of icons in gradients.
    QLinearGradient dock(0, kHeight - 110, 0, kHeight);
    dock.setColorAt(0, QColor(255, 255, 255, 90));
    dock.setColorAt(1, QColor(255, 255, 255, 50));
    p.setPen(Qt::NoPen);
    p.setBrush(dock);
    p.drawRoundedRect(QRect(2100, kHeight - 104, 1500, 96), 22, 22);
    for (int i = 0; i < 16; ++i) {
      QLinearGradient icon(0, kHeight - 94, 0, kHeight - 20);
      icon.setColorAt(0, QColor::fromHsv(int(i * 23 % 360), 150, 250));
      icon.setColorAt(1, QColor::fromHsv(int(i * 23 % 360 + 20) % 360, 220, 170));
      p.setBrush(icon);
      p.drawRoundedRect(QRect(2120 + i * 92, kHeight - 94, 76, 76), 18, 18);
    }
  }
  std::vector<uint8_t> out(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + size_t{y} * width * 4, img.constScanLine(int(y)), size_t{width} * 4);
  return out;
}

}  // namespace bench_screen
