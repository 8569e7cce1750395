// A mosaic hides the whole of every word it touches and nothing the user
// did not touch, with the text recogniser's language data and without it
// (the words then come from the ink alone): on the real editor under a
// window manager, a drag with the mouse, then each hiding style in turn,
// each copied with Ctrl+C and read back by the recogniser. Pictures users
// hide text on (a name on a coloured bar, terminals with a prompt line
// above, monospaced names, a photo-like bar, gradients, a ruled table,
// Chinese, Korean, Cyrillic, 9 to 48 px, shots at 1x, 2x and a second
// monitor's 1.28x) and presses before, on, inside and after words, along a
// line's top or bottom ink row, boxes tight and loose, a diagonal. For
// every case: no touched word is read back in any style, the drawn box is
// covered whole, and a line the box does not touch (one whose ascenders or
// descenders it only grazes) keeps every pixel of ink it was not drawn over.
#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <expected>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/annotate/pending_hiding.hpp"
#include "app/annotate/selection.hpp"
#include "app/document/layer_edit.hpp"
#include "app/redaction/hiding_growth.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/hiding_support.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMosaicStyle;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

// A glyph's pixel counts as ink from this much coverage.
constexpr int kInkAlpha = 110;

enum class Ground { White, Bar, Terminal, Noise, Gradient, Table };

struct Word {
  QString text;
  QRect ink;  // image pixels
  std::vector<QPoint> pixels;
};

struct TextLine {
  std::vector<Word> words;
  QRect ink;
  std::vector<QPoint> ink_pixels;
  // The rows most of its letters fill: the x-height of Latin and Cyrillic,
  // the middle of the line for Chinese and Korean.
  int core_top = 0, core_bottom = 0;  // half open
};

struct Scene {
  QImage image;
  std::vector<TextLine> lines;
};

// One line of text to draw: its words, where it starts and on what.
struct LineSpec {
  std::vector<QString> words;
  int x = 0;
};

struct SceneSpec {
  const char* name;
  const char* family;
  int px;
  bool bold;
  Ground ground;
  QColor ink, paper;
  std::vector<LineSpec> lines;
  int pitch_percent = 170;  // baseline to baseline, of the font's height
  // Whether the recogniser has the script's data here: where it has not,
  // the covered ink alone tells that a word is hidden.
  bool read_back = true;
};

int scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

QImage ground_of(const SceneSpec& s, int w, int h, double scale, const std::vector<int>& baselines,
                 const QFontMetrics& fm) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  std::mt19937 rng(7);
  for (int b : baselines) {
    const QRect bar(0, b - fm.ascent() - scaled(5, scale), w, fm.ascent() + fm.descent() + scaled(10, scale));
    switch (s.ground) {
      case Ground::White:
        break;
      case Ground::Bar:
      case Ground::Terminal:
        p.fillRect(s.ground == Ground::Terminal ? QRect(0, 0, w, h) : bar, s.paper);
        break;
      case Ground::Gradient: {
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, s.paper);
        g.setColorAt(1, s.paper.darker(170));
        p.fillRect(bar, g);
        break;
      }
      case Ground::Noise: {
        // A photo: grain and blotches all over.
        std::normal_distribution<double> grain(0.0, 6.0);
        if (b != baselines.front()) break;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const double n = grain(rng) + 14.0 * std::sin(x / 37.0) * std::cos(y / 23.0);
            const auto ch = [&](int c) { return std::clamp(static_cast<int>(c + n), 0, 255); };
            img.setPixel(x, y, qRgb(ch(s.paper.red()), ch(s.paper.green()), ch(s.paper.blue())));
          }
        }
        break;
      }
      case Ground::Table:
        break;
    }
  }
  return img;
}

Scene draw_scene(const SceneSpec& s, double scale) {
  QFont font(s.family);
  font.setPixelSize(scaled(s.px, scale));
  font.setBold(s.bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetrics fm(font);
  const int pitch = fm.height() * s.pitch_percent / 100;
  const int first = fm.height() * 2 + fm.ascent();
  const int space = fm.horizontalAdvance(' ');
  int width = 0;
  for (const LineSpec& l : s.lines) {
    int x = scaled(l.x, scale);
    for (const QString& w : l.words) x += fm.horizontalAdvance(w) + space;
    width = std::max(width, x);
  }
  width += scaled(40, scale);
  const int height = first + pitch * static_cast<int>(s.lines.size()) + fm.height();
  std::vector<int> baselines;
  for (size_t i = 0; i < s.lines.size(); ++i) baselines.push_back(first + pitch * static_cast<int>(i));
  Scene scene;
  scene.image = ground_of(s, width, height, scale, baselines, fm);
  if (s.ground == Ground::Table) {
    // A ruled table: a rule above every row and one below the last, and
    // the columns' rules.
    QPainter p(&scene.image);
    p.setPen(QPen(QColor(150, 150, 150), std::max(1, scaled(1, scale))));
    const int above = fm.ascent() + scaled(4, scale);
    for (int b : baselines) p.drawLine(0, b - above, width, b - above);
    p.drawLine(0, baselines.back() + pitch - above, width, baselines.back() + pitch - above);
  }
  for (size_t i = 0; i < s.lines.size(); ++i) {
    TextLine line;
    int x = scaled(s.lines[i].x, scale);
    for (const QString& text : s.lines[i].words) {
      // Each word alone on a clear sheet first: its ink is known.
      const QRect cell = fm.boundingRect(text).adjusted(-4, -4, 4, 4).translated(x, baselines[i]);
      QImage sheet(cell.size(), QImage::Format_ARGB32_Premultiplied);
      sheet.fill(Qt::transparent);
      {
        QPainter p(&sheet);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(s.ink);
        p.drawText(x - cell.x(), baselines[i] - cell.y(), text);
      }
      Word word{text, {}, {}};
      for (int y = 0; y < sheet.height(); ++y) {
        for (int c = 0; c < sheet.width(); ++c) {
          if (qAlpha(sheet.pixel(c, y)) < kInkAlpha) continue;
          const QPoint at(cell.x() + c, cell.y() + y);
          if (!scene.image.rect().contains(at)) continue;
          word.ink |= QRect(at, QSize(1, 1));
          word.pixels.push_back(at);
          line.ink_pixels.push_back(at);
        }
      }
      QPainter(&scene.image).drawImage(cell.topLeft(), sheet);
      line.ink |= word.ink;
      line.words.push_back(word);
      x += fm.horizontalAdvance(text) + space;
    }
    const bool cjk = s.lines[i].words.front().front().unicode() > 0x2E80;
    if (cjk) {
      line.core_top = line.ink.top() + line.ink.height() / 5;
      line.core_bottom = line.ink.bottom() + 1 - line.ink.height() / 5;
    } else {
      line.core_top = baselines[i] - fm.xHeight();
      line.core_bottom = baselines[i];
    }
    scene.lines.push_back(std::move(line));
  }
  return scene;
}

const QColor kDark(25, 25, 30);

// The pictures of the table; the lines above and below the one dragged over
// are the ones that must not change.
const SceneSpec kScenes[] = {
    {"blue_bar",
     "DejaVu Sans",
     18,
     true,
     Ground::Bar,
     Qt::white,
     QColor(30, 80, 200),
     {{{"Customer", "Pemberton", "Okafor"}, 20}, {{"Shipment", "Rockwell", "Harbor"}, 20}}},
    {"terminal",
     "DejaVu Sans Mono",
     14,
     false,
     Ground::Terminal,
     QColor(80, 230, 90),
     QColor(16, 18, 16),
     {{{"walter@build:~$", "ls", "-la", "/srv/releases"}, 8},
      {{"harriet@db01:~$", "export", "GH=ghp_x8Kq2LmN4vR7tYw"}, 8},
      {{"quinn@web:/srv$", "git", "push", "origin", "main"}, 8},
      {{"oakley@ci:~$", "make", "install", "DESTDIR=/opt"}, 8}},
     118},
    {"mono_name",
     "DejaVu Sans Mono",
     16,
     false,
     Ground::White,
     kDark,
     Qt::white,
     {{{"account:", "Holloway"}, 20}, {{"user:", "Gabriel", "Montrose"}, 20}, {{"role:", "Quintessa"}, 20}}},
    {"photo",
     "DejaVu Sans",
     20,
     false,
     Ground::Noise,
     kDark,
     QColor(196, 186, 170),
     {{{"Home", "address", "Thistlewood", "Lane"}, 20}, {{"Signed", "Montrose", "Fernsby"}, 20}}},
    {"gradient",
     "DejaVu Sans",
     20,
     false,
     Ground::Gradient,
     Qt::white,
     QColor(40, 110, 220),
     {{{"Account", "Holloway", "Fernsby"}, 20}, {{"Balance", "Quintessa", "Rockwell"}, 20}}},
    {"grey_bar",
     "DejaVu Sans",
     14,
     false,
     Ground::Bar,
     QColor(60, 60, 60),
     QColor(220, 220, 220),
     {{{"Invoice", "Pemberton"}, 20}, {{"Customer", "Okafor", "Thistlewood"}, 20}}},
    {"table",
     "DejaVu Sans",
     14,
     false,
     Ground::Table,
     kDark,
     Qt::white,
     {{{"Name", "Account", "Balance"}, 20},
      {{"Holloway", "Pemberton", "Rockwell"}, 20},
      {{"Fernsby", "Quintessa", "Okafor"}, 20},
      {{"Montrose", "Thistlewood", "Harbor"}, 20}},
     150},
    {"cjk",
     "WenQuanYi Micro Hei",
     24,
     false,
     Ground::White,
     kDark,
     Qt::white,
     {{{"银行账户密码"}, 20}, {{"客户身份证号", "医疗病历"}, 20}, {{"工资单地址"}, 20}}},
    {"small",
     "DejaVu Sans",
     10,
     false,
     Ground::White,
     kDark,
     Qt::white,
     {{{"Shipment", "Rockwell"}, 20}, {{"Password", "Holloway", "Fernsby"}, 20}, {{"Harbor", "Okafor"}, 20}}},
    {"large",
     "DejaVu Sans",
     48,
     false,
     Ground::White,
     kDark,
     Qt::white,
     {{{"Pemberton", "Okafor"}, 20}, {{"Holloway", "Rockwell"}, 20}}},
    {"large_bold",
     "DejaVu Sans",
     48,
     true,
     Ground::White,
     kDark,
     Qt::white,
     {{{"Medical", "record"}, 20}, {{"Invoice", "Brightwater"}, 20}, {{"Salary", "bonus"}, 20}}},
    {"korean",
     "WenQuanYi Micro Hei",
     22,
     false,
     Ground::White,
     kDark,
     Qt::white,
     {{{"계좌", "비밀번호"}, 20}, {{"김민준", "고객님"}, 20}, {{"주소", "서울시"}, 20}},
     170,
     false},
    {"cyrillic_mono",
     "DejaVu Sans Mono",
     16,
     false,
     Ground::Terminal,
     QColor(220, 220, 220),
     QColor(30, 30, 34),
     {{{"логин:", "Сокольский"}, 8}, {{"пароль:", "Зверобой"}, 8}, {{"хост:", "Привольный"}, 8}},
     130,
     false},
    // A shell: a prompt line above what is hidden, a token, a dotted login.
    {"shell",
     "DejaVu Sans Mono",
     14,
     false,
     Ground::Terminal,
     QColor(215, 215, 215),
     QColor(20, 20, 24),
     {{{"root@mercury:~#", "whoami"}, 8},
      {{"Gabriel", "Montrose"}, 8},
      {{"$", "ssh", "deploy@orchard.internal"}, 8},
      {{"ghp_Sal9wQe3r77Vortex"}, 8},
      {{"user:", "harriet.oakley"}, 8}},
     118},
    {"plain",
     "DejaVu Sans",
     16,
     false,
     Ground::White,
     kDark,
     Qt::white,
     {{{"Salary", "bonus", "Kingsley"}, 20}, {{"Medical", "record", "Thompson"}, 20}}},
    {"gradient_pay",
     "DejaVu Sans",
     16,
     false,
     Ground::Gradient,
     Qt::white,
     QColor(60, 140, 90),
     {{{"Approve", "payment"}, 20}, {{"Reveal", "token"}, 20}}},
    {"grey_pay",
     "DejaVu Sans",
     16,
     false,
     Ground::Bar,
     QColor(60, 60, 60),
     QColor(220, 220, 220),
     {{{"Approve", "payment"}, 20}, {{"Reveal", "token"}, 20}}},
};

enum class Press {
  Before,
  OnWord,
  InsideWord,
  AfterLine,
  ShortInWord,
  TightBox,
  LooseBox,
  TwoRows,
  Diagonal,
  BottomRow,
  TopRow
};

const char* press_name(Press p) {
  constexpr const char* names[] = {"before", "onword",  "inside",   "after",     "short", "tight",
                                   "loose",  "tworows", "diagonal", "bottomrow", "toprow"};
  return names[static_cast<size_t>(p)];
}

struct Case {
  size_t scene;
  size_t line;  // the line dragged over (the first of two)
  size_t word;  // the word the press is about
  Press press;
  double scale;  // image pixels per view pixel: 1.28 for a second monitor's capture
};

// The drag in image pixels: from, to.
std::pair<QPointF, QPointF> gesture_of(const Scene& s, const Case& c) {
  const TextLine& l = s.lines[c.line];
  const QRect w = l.words[c.word].ink;
  const double mid = l.ink.top() + l.ink.height() * 0.55;
  const double k = c.scale;
  switch (c.press) {
    case Press::Before:
      return {{l.ink.left() - 10 * k, mid}, {w.right() - w.width() / 3.0, mid}};
    case Press::OnWord:
      return {{w.left() + 1.5, mid}, {l.ink.right() + 4 * k, mid + 1}};
    case Press::InsideWord:
      return {{w.left() + w.width() * 0.55, mid}, {l.ink.right() + 6 * k, mid}};
    case Press::AfterLine:
      return {{l.ink.right() + 14 * k, mid}, {w.left() + w.width() * 0.6, mid - 1}};
    case Press::ShortInWord:
      return {{w.left() + w.width() * 0.45, mid}, {w.left() + w.width() * 0.45 + 6 * k, mid + 1}};
    case Press::TightBox:
      return {{w.left() + 0.5, w.top() + 0.5}, {w.right() + 0.5, w.bottom() + 0.5}};
    case Press::LooseBox:
      return {{w.left() - 5 * k, l.ink.top() - 4 * k}, {w.right() + 6 * k, l.ink.bottom() + 4 * k}};
    case Press::TwoRows: {
      const TextLine& n = s.lines[c.line + 1];
      return {{w.left() + 2.0, l.ink.top() + l.ink.height() * 0.4},
              {n.words[c.word].ink.right() - 2.0, n.ink.top() + n.ink.height() * 0.6}};
    }
    case Press::Diagonal: {
      const TextLine& n = s.lines[c.line + 1];
      return {{w.left() + w.width() * 0.5, mid},
              {n.words.back().ink.left() + 3.0, n.ink.top() + n.ink.height() * 0.5}};
    }
    case Press::BottomRow:
      // Along the line's last row of ink (its descenders, else its
      // baseline), from the word's start to the line's end.
      return {{w.left() + 1.5, l.ink.bottom() + 0.5}, {l.ink.right() - 0.5, l.ink.bottom() + 0.5}};
    case Press::TopRow:
      return {{w.left() + 1.5, l.ink.top() + 0.5}, {l.ink.right() - 0.5, l.ink.top() + 0.5}};
  }
  return {};
}

const Case kCases[] = {
    // The faults met: white bold text on a blue bar, a token in a terminal,
    // a press in the middle of a monospaced name, a short drag inside a word
    // on a photo, flat drags along one terminal line, two rows of a table,
    // bars of gradient, noise and grey.
    {0, 0, 1, Press::InsideWord, 1},
    {0, 0, 0, Press::Before, 2},
    {1, 1, 2, Press::TightBox, 1},
    {1, 1, 1, Press::OnWord, 1},
    {1, 2, 1, Press::Before, 2},
    {2, 1, 2, Press::InsideWord, 1},
    {2, 1, 2, Press::InsideWord, 2},
    {3, 0, 2, Press::ShortInWord, 1},
    {3, 1, 1, Press::InsideWord, 1},
    {4, 0, 1, Press::AfterLine, 1},
    {5, 1, 1, Press::LooseBox, 1},
    {6, 1, 0, Press::TwoRows, 1},
    {6, 1, 1, Press::Diagonal, 1},
    {7, 1, 0, Press::InsideWord, 1},
    {8, 1, 1, Press::OnWord, 1},
    {8, 1, 1, Press::ShortInWord, 2},
    {9, 0, 0, Press::TightBox, 1},
    {9, 0, 1, Press::InsideWord, 1},
    // A press along a line's bottom or top ink row hides the words of that
    // line under the whole drawn box, whatever the line's ink is made of.
    {0, 1, 0, Press::BottomRow, 2},
    {0, 1, 0, Press::BottomRow, 1},
    {10, 0, 0, Press::TopRow, 1},
    {2, 1, 0, Press::BottomRow, 1},
    {7, 1, 0, Press::BottomRow, 1},
    {5, 1, 0, Press::BottomRow, 2},
    // Scripts the recogniser has no data for here.
    {11, 1, 0, Press::InsideWord, 1},
    {11, 1, 0, Press::BottomRow, 1},
    {12, 1, 1, Press::ShortInWord, 1},
    {12, 1, 1, Press::InsideWord, 2},
    {11, 1, 0, Press::ShortInWord, 1},
    // A terminal: boxes and presses on a line keep the prompt line above
    // and the line below, at 1x and on a second monitor's capture at 1.28x.
    {13, 1, 1, Press::TightBox, 1},
    {13, 1, 1, Press::LooseBox, 1},
    {13, 1, 0, Press::TopRow, 1},
    {13, 1, 0, Press::BottomRow, 1},
    {13, 1, 1, Press::InsideWord, 1},
    {13, 3, 0, Press::ShortInWord, 1},
    {13, 3, 0, Press::LooseBox, 1},
    {13, 4, 1, Press::ShortInWord, 1},
    {13, 1, 0, Press::TopRow, 1.28},
    {13, 1, 1, Press::InsideWord, 1.28},
    {13, 2, 2, Press::LooseBox, 1.28},
    {13, 3, 0, Press::TightBox, 1.28},
    // A plain page, bars of gradient, grey and grain: short drags and
    // presses inside a word, a coloured bar's top ink row.
    {14, 0, 1, Press::ShortInWord, 1},
    {14, 1, 1, Press::InsideWord, 1},
    {14, 0, 1, Press::BottomRow, 1},
    {15, 0, 1, Press::ShortInWord, 1},
    {15, 0, 1, Press::ShortInWord, 2},
    {15, 1, 1, Press::ShortInWord, 1},
    {15, 0, 1, Press::InsideWord, 1},
    {16, 0, 1, Press::ShortInWord, 1},
    {16, 1, 1, Press::ShortInWord, 2},
    {16, 0, 1, Press::InsideWord, 1},
    {3, 0, 1, Press::ShortInWord, 1},
    {3, 0, 1, Press::InsideWord, 2},
    {0, 0, 0, Press::TopRow, 1},
    {0, 1, 0, Press::BottomRow, 1.28},
    {10, 1, 0, Press::BottomRow, 1},
    // Two rows of a ruled table at 2x and on a second monitor.
    {6, 1, 1, Press::TwoRows, 2},
    {6, 2, 0, Press::TwoRows, 1.28},
};

// Whether the recogniser has its language data: without it the words come
// from the ink alone.
enum class Recogniser { WithData, NoData };

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Recogniser>>& info) {
  const Case& c = std::get<0>(info.param);
  return std::string(kScenes[c.scene].name) + "_" + press_name(c.press) + "_" +
         std::to_string(std::lround(c.scale * 100)) + "pc_" +
         (std::get<1>(info.param) == Recogniser::NoData ? "nodata_" : "") + std::to_string(info.index);
}

class HidingWordsX11 : public editor_test::EditorX11Fixture,
                       public ::testing::WithParamInterface<std::tuple<Case, Recogniser>> {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
    // The recogniser without its language data fails as the engine does.
    if (std::get<1>(GetParam()) == Recogniser::NoData) {
      orvel_app::redaction::set_word_reader(
          [](std::span<const uint8_t>, uint32_t,
             uint32_t) -> orvel_app::vision_ocr::CaptureResult<std::vector<orvel_app::vision_ocr::OcrLine>> {
            return std::unexpected(
                orvel_app::vision_ocr::CaptureError::encoder("Vision OCR failed: no language data"));
          });
    }
  }
  void TearDown() override {
    orvel_app::redaction::set_word_reader({});
    EditorX11Fixture::TearDown();
  }

  // The picture Ctrl+C copies, with nothing selected (a selected layer
  // would be copied alone).
  static QImage copied(ShotAnnotateView* v) {
    orvel_app::annotate::deselect_all(v->model());
    QGuiApplication::clipboard()->clear();
    chord("c");
    QImage img;
    wait_for([&] { return !v->model().output_busy && !(img = clipboard_png()).isNull(); },
             std::chrono::seconds(30));
    return img.convertToFormat(QImage::Format_ARGB32);
  }
};

TEST_P(HidingWordsX11, HidesEveryTouchedWordCoversTheDrawnBoxAndLeavesOtherLines) {
  const Case c = std::get<0>(GetParam());
  const Scene scene = draw_scene(kScenes[c.scene], c.scale);
  const int w = scene.image.width(), h = scene.image.height();
  const auto [from, to] = gesture_of(scene, c);
  // The drawn box, at least the 8 px strip the mosaic draws about its middle.
  QRectF drawn = QRectF(from, to).normalized();
  if (drawn.height() < 8) drawn.adjust(0, -(8 - drawn.height()) / 2, 0, (8 - drawn.height()) / 2);
  if (drawn.width() < 8) drawn.adjust(-(8 - drawn.width()) / 2, 0, (8 - drawn.width()) / 2, 0);
  drawn &= QRectF(0, 0, w, h);
  SCOPED_TRACE("drawn " + std::to_string(drawn.x()) + "," + std::to_string(drawn.y()) + " " +
               std::to_string(drawn.width()) + "x" + std::to_string(drawn.height()));
  // The lines the box touches: those of whose x-height (the middle of a
  // Chinese or Korean line) it overlaps a third, or whose ink rows hold its
  // middle (a press along a line's top or bottom ink row). A line whose
  // ascenders, descenders or tops it only grazes is untouched; between the
  // two (a row of the x-height, a middle on the ink's faint edge) the line
  // may be taken or not. The touched words are those of a touched line
  // over the box's columns.
  std::vector<QString> touched;
  std::vector<const Word*> touched_words;
  std::vector<bool> line_touched, line_allowed;
  const double middle = drawn.center().y();
  for (const TextLine& l : scene.lines) {
    const double edge = c.scale;
    const bool columns = drawn.left() < l.ink.right() + 1 && l.ink.left() < drawn.right();
    const bool near_columns = drawn.left() < l.ink.right() + 1 + edge && l.ink.left() - edge < drawn.right();
    const double core =
        std::min<double>(drawn.bottom(), l.core_bottom) - std::max<double>(drawn.top(), l.core_top);
    line_touched.push_back(columns && ((core > 0 && core * 3 >= l.core_bottom - l.core_top) ||
                                       (middle >= l.ink.top() && middle < l.ink.bottom() + 1)));
    line_allowed.push_back(near_columns && (core > -edge || (middle >= l.ink.top() - edge &&
                                                             middle < l.ink.bottom() + 1 + edge)));
  }
  // A box that touches no line, not even in part, touches those whose ink
  // it reaches into; one that touches a line in part only may take them.
  if (std::none_of(line_touched.begin(), line_touched.end(), [](bool t) { return t; })) {
    const bool none = std::none_of(line_allowed.begin(), line_allowed.end(), [](bool t) { return t; });
    for (size_t i = 0; i < scene.lines.size(); ++i) {
      const bool reached = QRectF(scene.lines[i].ink).intersects(drawn);
      if (none) line_touched[i] = reached;
      line_allowed[i] = line_allowed[i] || reached;
    }
  }
  for (size_t i = 0; i < scene.lines.size(); ++i) {
    if (!line_touched[i]) continue;
    for (const Word& word : scene.lines[i].words) {
      if (drawn.left() < word.ink.right() + 1 && word.ink.left() < drawn.right()) {
        touched.push_back(word.text);
        touched_words.push_back(&word);
      }
    }
  }
  ASSERT_FALSE(touched.empty());
  // The touched words stand on the touched lines only: the recogniser reads
  // those rows and the lines next to them, out to half way to the lines
  // beyond.
  size_t first_line = scene.lines.size(), last_line = 0;
  for (size_t i = 0; i < scene.lines.size(); ++i) {
    if (!line_touched[i]) continue;
    first_line = std::min(first_line, i);
    last_line = std::max(last_line, i);
  }
  ASSERT_LE(first_line, last_line);
  if (first_line > 0) --first_line;
  if (last_line + 1 < scene.lines.size()) ++last_line;
  const int read_top =
      first_line == 0
          ? 0
          : (scene.lines[first_line - 1].ink.bottom() + 1 + scene.lines[first_line].ink.top()) / 2;
  const int read_bottom =
      last_line + 1 == scene.lines.size()
          ? h
          : (scene.lines[last_line].ink.bottom() + 1 + scene.lines[last_line + 1].ink.top() + 1) / 2;
  const auto read_rows = [&](const std::vector<uint8_t>& px, const std::vector<QString>& words) {
    return hiding_support::words_read(hiding_support::rows_of(px, w, read_top, read_bottom), w,
                                      read_bottom - read_top, words);
  };
  const std::vector<uint8_t> original = hiding_support::bgra_of(scene.image);
  const bool read_back = kScenes[c.scene].read_back;
  const std::vector<std::string> readable =
      read_back ? read_rows(original, touched) : std::vector<std::string>{};
  if (read_back) {
    ASSERT_FALSE(readable.empty()) << "the recogniser reads the touched words before they are hidden";
  }
  std::vector<QString> readable_words;
  for (const std::string& r : readable) readable_words.push_back(QString::fromStdString(r));

  CapturedShot shot;
  shot.pixels = share_pixels(std::vector<uint8_t>(original));
  shot.width = static_cast<uint32_t>(w);
  shot.height = static_cast<uint32_t>(h);
  shot.rect = {0, 0, static_cast<double>(w) / c.scale, static_cast<double>(h) / c.scale};
  ShotAnnotateView* v = open_placed(shot);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  m.look = {};
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-mosaic"), [&] { return m.tool == AnnotateTool::Mosaic; }));
  m.style.mosaic_style = OverlayMosaicStyle::Classic;
  ASSERT_TRUE(activate(v));
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  drag(v, at(v, static_cast<float>(from.x() / W), static_cast<float>(from.y() / H)),
       at(v, static_cast<float>(to.x() / W), static_cast<float>(to.y() / H)), 10);
  ASSERT_TRUE(wait_for([&] { return !m.drag && !m.doc.layers().empty(); }));
  ASSERT_TRUE(
      wait_for([&] { return !orvel_app::annotate::hiding_growth_pending(m); }, std::chrono::seconds(30)))
      << "the layer grows to the words it touches";

  // The drag as the pointer gave it, in image pixels: its box is what must
  // be covered.
  std::vector<QRectF> boxes;
  for (const auto& l : m.doc.layers()) {
    ASSERT_EQ(l.mode, orvel_app::OverlayMode::Mosaic);
    const orvel_app::OverlayRect r = orvel_app::shot_annotate::layer_box_px(l.layer, W, H);
    boxes.emplace_back(r.x, r.y, r.width, r.height);
  }
  std::string laid;
  for (const QRectF& b : boxes)
    laid += " " + std::to_string(b.x()) + "," + std::to_string(b.y()) + " " + std::to_string(b.width()) +
            "x" + std::to_string(b.height());
  SCOPED_TRACE("layers" + laid);
  const auto covered = [&](QPointF p) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [&](const QRectF& b) { return b.adjusted(-0.51, -0.51, 0.51, 0.51).contains(p); });
  };
  // The pointer lands on whole view pixels: a 2x shot's drawn box may differ
  // by a shot pixel from the one asked for.
  const QRectF inner = drawn.adjusted(c.scale, c.scale, -c.scale, -c.scale);
  // Outside the drawn box, with the same shot pixel of slack.
  const QRectF outer = drawn.adjusted(-c.scale, -c.scale, c.scale, c.scale);
  for (double y = std::floor(inner.top()) + 0.5; y < inner.bottom(); y += 1.0)
    for (double x = std::floor(inner.left()) + 0.5; x < inner.right(); x += 1.0)
      ASSERT_TRUE(covered({x, y})) << "drawn pixel " << x << "," << y << " is not covered";

  const OverlayMosaicStyle styles[] = {OverlayMosaicStyle::Classic,    OverlayMosaicStyle::Dots,
                                       OverlayMosaicStyle::Stripes,    OverlayMosaicStyle::Solid,
                                       OverlayMosaicStyle::BlurSmooth, OverlayMosaicStyle::BlurSecure};
  for (const OverlayMosaicStyle style : styles) {
    SCOPED_TRACE("style " + std::to_string(static_cast<int>(style)));
    const bool solid = style == OverlayMosaicStyle::Solid;
    for (auto& l : m.doc.layers_mut()) {
      l.layer.content_mut().mosaic_style = style;
      // Painted over in one colour, sharp-cornered and opaque, the cover
      // shows pixel for pixel.
      if (solid) {
        l.layer.color = *orvel_app::OverlayColor::parse("#FF00FF");
        l.layer.opacity = 1.0f;
        l.layer.round = 0.0f;
      }
    }
    m.compose_dirty = true;
    const QImage img = copied(v);
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), scene.image.size());

    if (solid) {
      const QRgb paint = qRgb(255, 0, 255);
      int open = 0;
      QPoint first_open;
      // Every pixel wholly within it: one its edge runs through may be
      // painted with the soft edge of the layer.
      for (int y = static_cast<int>(std::ceil(inner.top())); y < static_cast<int>(std::floor(inner.bottom()));
           ++y)
        for (int x = static_cast<int>(std::ceil(inner.left()));
             x < static_cast<int>(std::floor(inner.right())); ++x)
          if ((img.pixel(x, y) & 0xFFFFFF) != (paint & 0xFFFFFF) && open++ == 0) first_open = QPoint(x, y);
      EXPECT_EQ(open, 0) << "pixels of the drawn box left uncovered in the copy, the first at "
                         << first_open.x() << "," << first_open.y() << " showing #" << std::hex
                         << (img.pixel(first_open) & 0xFFFFFF) << std::dec;
      // Where the recogniser cannot tell, every inked pixel of a touched
      // word is painted over.
      for (const Word* word : read_back ? std::vector<const Word*>{} : touched_words) {
        int shown = 0;
        for (const QPoint& p : word->pixels)
          if ((img.pixel(p) & 0xFFFFFF) != (paint & 0xFFFFFF)) ++shown;
        EXPECT_EQ(shown, 0) << "ink of the touched word " << word->text.toStdString() << " left uncovered";
      }
    }
    // A line the box does not touch keeps every pixel of its ink the box
    // was not drawn over.
    for (size_t i = 0; i < scene.lines.size(); ++i) {
      if (line_allowed[i]) continue;
      int changed = 0;
      for (const QPoint& p : scene.lines[i].ink_pixels)
        if (!outer.contains(QPointF(p) + QPointF(0.5, 0.5)) && img.pixel(p) != scene.image.pixel(p))
          ++changed;
      EXPECT_EQ(changed, 0) << "ink changed on line " << i << ", which the box does not touch";
    }
    if (read_back) {
      EXPECT_EQ(read_rows(hiding_support::bgra_of(img), readable_words), std::vector<std::string>{})
          << "touched words read back from the copy";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, HidingWordsX11,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Recogniser::WithData, Recogniser::NoData)),
                         case_name);

}  // namespace
