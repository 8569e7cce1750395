// The background tab: fill, packs, gradients, picture, blur, padding,
// corners, shadow, alignment and output size. Every control writes the look
// through the look handlers; the panel keeps no look state of its own.
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QEnterEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <cmath>
#include <fstream>
#include <unordered_set>

#include "codecs/decode.hpp"
#include "render/look/bg_bake.hpp"
#include "render/look/mesh_gradient.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/bg_widgets.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
using orvel_app::BackgroundAlign;
using orvel_app::BackgroundFill;
using orvel_app::ImageFit;
using orvel_app::WallpaperPack;
using widgets::Icon;

// ---- small pieces -------------------------------------------------------------------

PaintBox::PaintBox(QWidget* parent, const QString& id, Paint paint, std::function<void()> press)
    : QWidget(parent), paint_(std::move(paint)), press_(std::move(press)) {
  setObjectName(id);
  setAttribute(Qt::WA_Hover);
  if (press_) setCursor(Qt::PointingHandCursor);
}

void PaintBox::paintEvent(QPaintEvent*) {
  if (!paint_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint_(p, QRectF(rect()), hovered_);
}

void PaintBox::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton) pressed_ = true;
}

void PaintBox::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const bool was = std::exchange(pressed_, false);
  if (was && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && press_) press_();
}

void PaintBox::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PaintBox::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

EditorButton* make_chip(QWidget* parent, const QString& id, std::function<void()> press) {
  auto* chip = new EditorButton(parent, id, Icon::Plus, std::move(press));
  chip->set_box(0, 24, 6, 0);
  chip->set_bordered(true, false);
  return chip;
}

void sync_chip(EditorButton* chip, const QString& label, bool active, const EditorPalette& palette) {
  chip->set_colours(palette);
  chip->set_label(label);
  chip->set_active(active);
  chip->set_bordered(true, active);
  chip->set_box(0, 24, 6, 0);
}

void paint_checkerboard(QPainter& p, const QRectF& box) {
  p.fillRect(box, QColor(255, 255, 255));
  for (const CheckerCell& c :
       checkerboard_cells(static_cast<int>(box.width()), static_cast<int>(box.height()))) {
    p.fillRect(QRectF(box.x() + c.x, box.y() + c.y, c.w, c.h), QColor(0xC8, 0xC8, 0xC8));
  }
}

QColor swatch_colour(const std::string& text) {
  const auto c = parse_hex_rgba(text);
  return QColor::fromRgbF(c[0], c[1], c[2], c[3]);
}

namespace {

QImage to_qimage(const orvel_render::look::RgbaImage& img) {
  QImage out(reinterpret_cast<const uchar*>(img.pixels.data()), static_cast<int>(img.width),
             static_cast<int>(img.height), static_cast<qsizetype>(img.width) * 4, QImage::Format_RGBA8888);
  return out.copy();
}

// The twenty gradient preset thumbnails as images, made once.
const std::vector<QImage>& preset_images() {
  static const std::vector<QImage> images = [] {
    std::vector<QImage> out;
    for (const auto& t : orvel_render::mesh_gradient::preset_thumbnails()) out.push_back(to_qimage(*t));
    return out;
  }();
  return images;
}

struct FillChip {
  const char* key;
  const char* label;
  std::optional<BackgroundFill> fill;
};
constexpr FillChip kFills[] = {
    {"bg-fill-none", "shot-bg-none", std::nullopt},
    {"bg-fill-transparent", "shot-bg-transparent", BackgroundFill::Transparent},
    {"bg-fill-gradient", "editor-gradient", BackgroundFill::Gradient},
    {"bg-fill-solid", "editor-solid", BackgroundFill::Solid},
    {"bg-fill-image", "editor-image", BackgroundFill::Image},
};

struct PackChip {
  const char* key;
  const char* label;
  WallpaperPack pack;
};
constexpr PackChip kPacks[] = {
    {"pack-star", "editor-wallpaper-star", WallpaperPack::Star},
    {"pack-macos", "editor-wallpaper-macos", WallpaperPack::Macos},
    {"pack-spring", "editor-wallpaper-spring", WallpaperPack::Spring},
    {"pack-sunset", "editor-wallpaper-sunset", WallpaperPack::Sunset},
    {"pack-radial", "editor-wallpaper-radial", WallpaperPack::Radial},
    {"pack-unsplash", "editor-wallpaper-unsplash", WallpaperPack::Unsplash},
};

constexpr const char* kBlurTips[] = {"shot-bg-blur-none", "shot-bg-blur-soft", "shot-bg-blur-medium",
                                     "shot-bg-blur-strong", "shot-bg-blur-heavy"};

constexpr const char* kAlignTips[] = {
    "shot-bg-align-top-left",    "shot-bg-align-top-center",    "shot-bg-align-top-right",
    "shot-bg-align-middle-left", "shot-bg-align-center",        "shot-bg-align-middle-right",
    "shot-bg-align-bottom-left", "shot-bg-align-bottom-center", "shot-bg-align-bottom-right"};

struct SliderRow {
  BackgroundSlider slider;
  const char* heading;
  bool percent;
};
constexpr SliderRow kSliders[] = {
    {BackgroundSlider::Padding, "shot-props-padding", true},
    {BackgroundSlider::Radius, "shot-props-round", false},
    {BackgroundSlider::CanvasCorners, "shot-bg-canvas-corner", false},
    {BackgroundSlider::Shadow, "editor-shadow", true},
};

// What a chosen picture gave: refused for its size, undecodable, or its colours.
struct PictureRead {
  bool too_large = false;
  std::optional<std::array<std::string, 2>> colours;
};

// Reads the picture's header first: a picture past the limits is refused
// before any pixel memory is taken. Runs off the UI thread.
PictureRead read_picture(const std::string& path) {
  PictureRead out;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(1 << 20);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  const auto header = orvel_codecs::read_large_image_header(head);
  if (!header) {
    out.too_large = header.error().kind == orvel_codecs::DecodeErrorKind::TooLarge;
    return out;
  }
  if (!picture_size_ok(header->width, header->height)) {
    out.too_large = true;
    return out;
  }
  // The colours are sampled from a copy of at most 512 px a side.
  namespace codecs = orvel_codecs;
  auto decoded = codecs::decode_image_bgra_path_reduced(path, [](const codecs::ImageHeader& h) {
    const double s = std::min(1.0, 512.0 / std::max(h.width, h.height));
    return codecs::reduction_factor(h.width, h.height, static_cast<uint32_t>(std::ceil(h.width * s)),
                                    static_cast<uint32_t>(std::ceil(h.height * s)), uint64_t{512} * 512);
  });
  if (!decoded || decoded->width == 0 || decoded->height == 0) return out;
  // BGRA to RGBA for the sampler.
  std::vector<uint8_t> rgba(decoded->pixels);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  out.colours = sample_picture_colours(rgba.data(), decoded->width, decoded->height);
  return out;
}

class BackgroundPanel : public PanelColumn {
 public:
  BackgroundPanel(ShotAnnotateView& view, QWidget* parent)
      : PanelColumn(view, parent, "shot-bg-panel"), gradient_(this, view), output_(this, view) {
    EditorModel& m = view.model();
    for (const FillChip& f : kFills) {
      const QString id = QString::fromLatin1(f.key);
      if (f.fill == BackgroundFill::Transparent) {
        transparent_ = new PaintBox(
            this, id,
            [this](QPainter& p, const QRectF& box, bool) {
              QPainterPath clip;
              clip.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
              p.save();
              p.setClipPath(clip);
              paint_checkerboard(p, box);
              p.restore();
              const bool on = fill_chip_active(view_model().look, BackgroundFill::Transparent);
              p.setPen(QPen(on ? palette_.accent : palette_.border, on ? 2 : 1));
              p.setBrush(Qt::NoBrush);
              p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
            },
            [&m] { choose_fill(m, BackgroundFill::Transparent); });
        transparent_->setFixedSize(72, 24);
        fills_.push_back(nullptr);
        continue;
      }
      fills_.push_back(make_chip(this, "chip-" + id, [&m, fill = f.fill] { choose_fill(m, fill); }));
    }
    for (const PackChip& k : kPacks) {
      packs_.push_back(make_chip(this, QStringLiteral("chip-%1").arg(QLatin1String(k.key)),
                                 [&m, pack = k.pack] { choose_wallpaper_pack(m, pack); }));
    }
    grad_toggle_ =
        new EditorButton(this, "shot-grad-toggle", Icon::CaretDown, [&m] { toggle_gradients_expanded(m); });
    for (size_t i = 0; i < preset_images().size(); ++i) {
      auto* swatch = new PaintBox(
          this, QStringLiteral("shot-mesh-%1").arg(i),
          [this, i](QPainter& p, const QRectF& box, bool hovered) {
            QPainterPath clip;
            clip.addRoundedRect(box.adjusted(2, 2, -2, -2), 10, 10);
            p.save();
            p.setClipPath(clip);
            p.drawImage(box.adjusted(2, 2, -2, -2), preset_images()[i]);
            p.restore();
            const auto& bg = view_model().look.background;
            const bool on = bg && bg->gradient_id && *bg->gradient_id == i;
            p.setPen(QPen(on ? palette_.accent : hovered ? palette_.border_strong : palette_.border, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 12, 12);
          },
          [&m, i] {
            if (!m.look.background) return;
            orvel_render::mesh_gradient::apply_preset(*m.look.background, i);
            commit_look_edit(m);
          });
      swatch->setFixedSize(36, 36);
      gradients_.push_back(swatch);
    }
    start_colours_ = new SwatchBlock(view, this, ColorTarget{ColorTarget::Tag::BackgroundColor1});
    end_colours_ = new SwatchBlock(view, this, ColorTarget{ColorTarget::Tag::BackgroundColor2});
    solid_colours_ = new SwatchBlock(view, this, ColorTarget{ColorTarget::Tag::BackgroundSolid});
    grad_advanced_ =
        new EditorButton(this, "shot-grad-advanced", Icon::CaretDown, [&m] { toggle_gradient_advanced(m); });
    image_area_ = new PaintBox(
        this, "shot-bg-img-preview",
        [this](QPainter& p, const QRectF& box, bool hovered) { paint_image_area(p, box, hovered); },
        [this] { choose_picture(); });
    remove_image_ = new PaintBox(
        image_area_, "shot-bg-remove-img",
        [](QPainter& p, const QRectF& box, bool hovered) {
          p.setPen(Qt::NoPen);
          p.setBrush(QColor(0, 0, 0, hovered ? 230 : 184));
          p.drawEllipse(box);
          widgets::paint_icon(p, QRectF(box.center() - QPointF(6, 6), QSizeF(12, 12)), Icon::X, Qt::white);
        },
        [&m] { remove_background_image(m); });
    remove_image_->setFixedSize(22, 22);
    fit_cover_ = make_chip(this, "chip-fit-cover", [&m] { choose_image_fit(m, ImageFit::Cover); });
    fit_contain_ = make_chip(this, "chip-fit-contain", [&m] { choose_image_fit(m, ImageFit::Contain); });
    for (size_t i = 0; i < kBlurLevels.size(); ++i) {
      auto* tile = new PaintBox(
          this, QStringLiteral("bg-blur-%1").arg(i),
          [this, i](QPainter& p, const QRectF& box, bool) {
            const QRectF inner = box.adjusted(1, 1, -1, -1);
            QPainterPath clip;
            clip.addRoundedRect(inner, 6, 6);
            p.save();
            p.setClipPath(clip);
            p.fillRect(inner, QColor(0x6C, 0x5C, 0xE7));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xFF, 0xB0, 0x3B));
            p.drawEllipse(QRectF(inner.x() + 3, inner.y() + 4, 12, 12));
            p.setBrush(QColor(0x22, 0xC5, 0xE5));
            p.drawRect(QRectF(inner.x() + 11, inner.y() + 14, 10, 10));
            QColor veil = QColor::fromHslF(0, 0, 0.96);
            veil.setAlphaF(kBlurVeils[i]);
            p.fillRect(inner, veil);
            p.restore();
            const bool on = blur_level_of(view_model().look) == i;
            p.setPen(QPen(on ? palette_.accent : palette_.border, on ? 2 : 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(inner, 6, 6);
          },
          [&m, i] { choose_blur_level(m, i); });
      tile->setFixedSize(26, 28);
      blurs_.push_back(tile);
    }
    for (const SliderRow& r : kSliders) {
      const BackgroundSlider s = r.slider;
      sliders_.push_back(new PanelSlider(
          this, QStringLiteral("shot-bg-slider-%1").arg(static_cast<int>(s)),
          [&m, s](float t) { drag_background_slider(m, s, t); }, [&m] { release_background_slider(m); }));
    }
    for (size_t i = 0; i < 9; ++i) {
      auto* cell = new PaintBox(
          this, QStringLiteral("bg-align-%1").arg(i),
          [this, i](QPainter& p, const QRectF& box, bool hovered) {
            const auto& bg = view_model().look.background;
            const bool on = bg && static_cast<size_t>(bg->align) == i;
            p.setPen(QPen(on ? palette_.accent : palette_.border, 1));
            p.setBrush(on ? palette_.accent_soft : hovered ? palette_.hover : QColor(Qt::transparent));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            const qreal mx = box.x() + 6 + (box.width() - 12 - 12) * static_cast<qreal>(i % 3) / 2.0;
            const qreal my = box.y() + 5 + (box.height() - 10 - 9) * static_cast<qreal>(i / 3) / 2.0;
            p.setPen(Qt::NoPen);
            p.setBrush(on ? palette_.accent : palette_.text3);
            p.drawRoundedRect(QRectF(mx, my, 12, 9), 2, 2);
          },
          [&m, i] { choose_alignment(m, static_cast<BackgroundAlign>(i)); });
      cell->setFixedSize(40, 28);
      aligns_.push_back(cell);
    }
  }

  void sync(const EditorPalette& palette) override {
    EditorModel& m = view_model();
    const Look& look = m.look;
    const auto& bg = look.background;
    std::vector<QWidget*> shown;
    begin_layout(palette);

    // Fill.
    section_label(i18n::t("shot-bg-fill"));
    std::vector<QWidget*> fill_row;
    for (size_t i = 0; i < std::size(kFills); ++i) {
      if (!fills_[i]) {
        transparent_->setToolTip(i18n::t("shot-bg-transparent"));
        transparent_->setAccessibleName(i18n::t("shot-bg-transparent"));
        transparent_->update();
        fill_row.push_back(transparent_);
        continue;
      }
      sync_chip(fills_[i], i18n::t(kFills[i].label), fill_chip_active(look, kFills[i].fill), palette);
      fill_row.push_back(fills_[i]);
    }
    wrap_row(fill_row, 24);
    add(shown, fill_row);

    if (!bg) {
      // Without a background only the canvas corners stay.
      lay_slider(2, shown);
      finish(shown);
      return;
    }

    if (bg->fill == BackgroundFill::Wallpaper) {
      std::vector<QWidget*> row;
      for (size_t i = 0; i < std::size(kPacks); ++i) {
        sync_chip(packs_[i], i18n::t(kPacks[i].label), bg->wallpaper_pack == kPacks[i].pack, palette);
        row.push_back(packs_[i]);
      }
      wrap_row(row, 24);
      add(shown, row);
    }

    if (bg->fill == BackgroundFill::Gradient) {
      const bool expanded = m.bg_panel.gradients_expanded;
      grad_toggle_->set_colours(palette);
      grad_toggle_->set_label(i18n::t(expanded ? "shot-bg-show-less" : "shot-bg-show-more"));
      grad_toggle_->set_icon(expanded ? Icon::CaretUp : Icon::CaretDown);
      grad_toggle_->set_box(0, 18, 6, 12);
      grad_toggle_->move(kPad + inner_width() - grad_toggle_->width(), next_y() - 2);
      grad_toggle_->show();
      shown.push_back(grad_toggle_);
      section_label(i18n::t("shot-bg-gradients"));
      std::vector<QWidget*> grid(gradients_.begin(), gradients_.begin() + (expanded ? gradients_.size() : 5));
      for (QWidget* w : grid) w->update();
      // Five tiles a row, also when the scroll bar narrows the column.
      wrap_row(grid, 36, std::clamp((inner_width() - 5 * 36) / 4, 2, 6));
      add(shown, grid);
      if (pair_gradient(*bg)) {
        // A gradient drawn from the colour pair: its two ends.
        section_label(i18n::t("shot-bg-color-start"));
        place_swatches(*this, start_colours_, bg->color, !visible_colour(bg->color));
        section_label(i18n::t("shot-bg-color-end"));
        place_swatches(*this, end_colours_, bg->color2, !visible_colour(bg->color2));
        add(shown, {start_colours_, end_colours_});
      }
      const bool open = m.bg_panel.gradient_advanced_open;
      grad_advanced_->set_colours(palette);
      grad_advanced_->set_label(i18n::t("shot-bg-advanced"));
      grad_advanced_->set_icon(open ? Icon::CaretUp : Icon::CaretDown);
      grad_advanced_->set_box(0, 24, 6, 12);
      wrap_row({grad_advanced_}, 24);
      shown.push_back(grad_advanced_);
      if (open) gradient_.lay_out(*this, shown);
    }

    if (bg->fill == BackgroundFill::Image) {
      const bool has_thumb = thumbnail_for(bg->wallpaper) != nullptr;
      image_area_->setAccessibleName(i18n::t("editor-choose-image"));
      image_area_->update();
      place(image_area_, 96);
      shown.push_back(image_area_);
      remove_image_->setToolTip(i18n::t("common-close"));
      remove_image_->move(image_area_->width() - 6 - 22, 6);
      remove_image_->setVisible(has_thumb);
      sync_chip(fit_cover_, i18n::t("editor-bg-fit-cover"), bg->image_fit == ImageFit::Cover, palette);
      sync_chip(fit_contain_, i18n::t("editor-bg-fit-contain"), bg->image_fit == ImageFit::Contain, palette);
      wrap_row({fit_cover_, fit_contain_}, 24);
      add(shown, {fit_cover_, fit_contain_});
    }

    if (bg->fill == BackgroundFill::Solid) {
      section_label(i18n::t("shot-props-color"));
      place_swatches(*this, solid_colours_, bg->color, !visible_colour(bg->color));
      shown.push_back(solid_colours_);
    }

    if (bg->fill == BackgroundFill::Wallpaper || bg->fill == BackgroundFill::Image) {
      section_label(i18n::t("shot-bg-blur"));
      for (size_t i = 0; i < blurs_.size(); ++i) {
        blurs_[i]->setToolTip(i18n::t(kBlurTips[i]));
        blurs_[i]->update();
      }
      std::vector<QWidget*> row(blurs_.begin(), blurs_.end());
      wrap_row(row, 28, 6);
      add(shown, row);
    }

    for (size_t i = 0; i < std::size(kSliders); ++i) lay_slider(i, shown);

    section_label(i18n::t("shot-bg-align"));
    int y = next_y();
    for (size_t i = 0; i < aligns_.size(); ++i) {
      aligns_[i]->setToolTip(i18n::t(kAlignTips[i]));
      aligns_[i]->setGeometry(kPad + static_cast<int>(i % 3) * (40 + 6),
                              y + static_cast<int>(i / 3) * (28 + 6), 40, 28);
      aligns_[i]->show();
      aligns_[i]->update();
      shown.push_back(aligns_[i]);
    }
    space(3 * 28 + 2 * 6 + kGap);

    output_.lay_out(*this, shown);
    finish(shown);
  }

 protected:
  // The column is drawn on the panel's own colour, whatever the scroll
  // area's viewport shows.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter p(this);
      p.fillRect(rect(), palette_.bg);
    }
    PanelColumn::paintEvent(event);
  }

 private:
  EditorModel& view_model() const { return view().model(); }

  static void add(std::vector<QWidget*>& shown, const std::vector<QWidget*>& items) {
    shown.insert(shown.end(), items.begin(), items.end());
  }

  // A colour text that reads as a colour that is not fully transparent; any
  // other shows as none on its swatches.
  static bool visible_colour(const std::string& text) {
    const auto c = orvel_app::OverlayColor::parse(text);
    return c && !c->is_transparent();
  }

  // Whether the gradient's ends are its colour pair: a custom gradient of
  // two stops or more is drawn from its stops instead.
  static bool pair_gradient(const orvel_app::BackgroundStyle& bg) {
    return !bg.custom_gradient || bg.custom_gradient->stops.size() < 2;
  }

  void lay_slider(size_t i, std::vector<QWidget*>& shown) {
    const SliderRow& r = kSliders[i];
    const Look& look = view_model().look;
    const float v = background_slider_current(look, r.slider);
    const QString value =
        r.percent ? QStringLiteral("%1%").arg(std::lround(v * 100.0f)) : QString::number(std::lround(v));
    section_label(i18n::t(r.heading), value);
    PanelSlider* s = sliders_[i];
    s->set_colours(palette_);
    if (!s->held()) s->set_fraction(v / background_slider_max(r.slider));
    place(s, 24);
    shown.push_back(s);
  }

  // Hides what this sync did not place; what it placed stays as it was, so a
  // held slider keeps its grab.
  void finish(const std::vector<QWidget*>& shown) {
    const std::unordered_set<QWidget*> keep(shown.begin(), shown.end());
    for (QObject* o : children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && !keep.contains(w) && !w->isHidden()) w->hide();
    }
    end_layout();
  }

  // The thumbnail of a picture path, read off the UI thread on a miss.
  const QImage* thumbnail_for(const std::optional<std::string>& path) {
    if (!path) return nullptr;
    if (thumb_path_ == *path) return thumb_.isNull() ? nullptr : &thumb_;
    if (thumb_loading_ == *path) return nullptr;
    thumb_loading_ = *path;
    QPointer<BackgroundPanel> self(this);
    run_in_background(
        this,
        [p = *path]() -> QImage {
          std::ifstream in(p, std::ios::binary);
          std::vector<uint8_t> head(1 << 20);
          in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
          head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
          const auto header = orvel_codecs::read_large_image_header(head);
          if (!header || !picture_size_ok(header->width, header->height)) return {};
          auto t = orvel_render::bg_bake::load_thumbnail(p, 192);
          if (!t) return {};
          QImage img = to_qimage(*t);
          if (img.height() > 96) img = img.scaledToHeight(96, Qt::SmoothTransformation);
          return img;
        },
        [self, p = *path](QImage img) {
          if (!self) return;
          self->thumb_path_ = p;
          self->thumb_ = std::move(img);
          self->thumb_loading_.clear();
          self->sync(self->palette_);
        });
    return nullptr;
  }

  void paint_image_area(QPainter& p, const QRectF& box, bool hovered) {
    const auto& bg = view_model().look.background;
    QPainterPath clip;
    clip.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.save();
    p.setClipPath(clip);
    p.fillRect(box, hovered ? palette_.hover : palette_.surface);
    const QImage* thumb = bg ? thumbnail_for(bg->wallpaper) : nullptr;
    if (thumb) {
      const QSizeF s = QSizeF(thumb->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      p.drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), *thumb);
    } else {
      QFont f = font();
      f.setPixelSize(11);
      p.setFont(f);
      p.setPen(palette_.text2);
      p.drawText(box, Qt::AlignCenter, i18n::t("editor-choose-image"));
    }
    p.restore();
    p.setPen(QPen(palette_.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

  // The system's open panel, without blocking: its answer comes back later.
  void choose_picture() {
    auto* dialog = new QFileDialog(window(), i18n::t("editor-choose-image"));
    dialog->setObjectName("shot-bg-choose-image");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BackgroundPanel> self(this);
    QObject::connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
      if (self && !file.isEmpty()) self->picture_chosen(file);
    });
    dialog->open();
  }

 public:
  // The chosen file: its header is read and the picture decoded off the UI
  // thread; a picture past the limits is refused.
  void picture_chosen(const QString& file) {
    const std::string path = QFileInfo(file).absoluteFilePath().toStdString();
    QPointer<BackgroundPanel> self(this);
    run_in_background(
        this, [path] { return read_picture(path); },
        [self, path](PictureRead r) {
          if (!self) return;
          EditorModel& m = self->view_model();
          if (!m.look.background) return;
          if (r.too_large) {
            m.notice = i18n::t("shot-failed").toStdString();
            m.mark(kDirtyPanels);
            m.notify();
            return;
          }
          apply_chosen_picture(m, path, r.colours);
        });
  }

 private:
  GradientEditor gradient_;
  OutputSizeSection output_;
  std::vector<EditorButton*> fills_;  // null where the transparent box stands
  PaintBox* transparent_ = nullptr;
  std::vector<EditorButton*> packs_;
  EditorButton* grad_toggle_ = nullptr;
  std::vector<PaintBox*> gradients_;
  SwatchBlock* start_colours_ = nullptr;
  SwatchBlock* end_colours_ = nullptr;
  SwatchBlock* solid_colours_ = nullptr;
  EditorButton* grad_advanced_ = nullptr;
  PaintBox* image_area_ = nullptr;
  PaintBox* remove_image_ = nullptr;
  EditorButton* fit_cover_ = nullptr;
  EditorButton* fit_contain_ = nullptr;
  std::vector<PaintBox*> blurs_;
  std::vector<PanelSlider*> sliders_;
  std::vector<PaintBox*> aligns_;
  std::string thumb_path_;
  std::string thumb_loading_;
  QImage thumb_;
};

}  // namespace

PanelColumn* make_background_panel(ShotAnnotateView& view, QWidget* parent) {
  return new BackgroundPanel(view, parent);
}

}  // namespace orvel_ui::windows::shot_annotate
