// The OCR result window: a borderless panel laid exactly over a captured
// region that shows either the recognised lines (selectable and copyable as
// text) or the translation of the region (a picture that replaces the
// capture). One view type serves both modes.
//
// The window reaches 22 points above the region (a drag band) and 44 below it
// (the toolbar). The rules that do not need a window (its geometry, the text a
// selection stands for, the picture wrapper) are free functions in
// `shot_ocr`, so they can be checked on their own.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ocr/vision_ocr.hpp"
#include "app/settings/enums.hpp"
#include "ui/background.hpp"
#include "ui/native/window_options.hpp"
#include "ui/translate/translate_client.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

using orvel_app::settings::TranslateTargetLang;
using orvel_app::vision_ocr::OcrLine;

// A place in the recognised text: a line index and a byte offset into that
// line's UTF-8 text. Ordered by line, then offset.
struct OcrPos {
  size_t line = 0;
  size_t offset = 0;
  friend auto operator<=>(const OcrPos&, const OcrPos&) = default;
};

struct OcrSelection {
  enum Kind : uint8_t { None = 0, Range = 1, All = 2 };
  uint8_t kind = None;
  bool dragging = false;  // a left-button drag is moving the head
  OcrPos anchor;
  OcrPos head;
};

struct TranslateState {
  std::string auth_token;
  std::string installation_id;
  uint64_t generation = 1;
  QImage translated_image;  // null until a translated picture arrived
  std::optional<SharedPixels> translated_pixels;
  uint32_t translated_width = 0;
  uint32_t translated_height = 0;
  bool translating = false;
  TranslateTargetLang target_lang = TranslateTargetLang::En;
};

namespace shot_ocr {

inline constexpr double kBandHeight = 22;
inline constexpr double kToolbarHeight = 44;
inline constexpr double kMinSide = 48;
inline constexpr uint32_t kMaxAnnotateHeight = 16384;
inline constexpr int kCloseDelayMs = 32;

// The picture of BGRA bytes as an image of at least 1 x 1; an opaque black
// picture of that size when fewer than width x height x 4 bytes are given.
QImage bgra_image(const uint8_t* bgra, size_t size, uint32_t width, uint32_t height);
QImage bgra_image(const SharedPixels& pixels, uint32_t width, uint32_t height);

// The window's rectangle in screen points for a capture rectangle: from 22
// above the region (never above 0) to 44 below it, at least 48 wide and
// 48 + 66 high.
QRectF window_rect(const CaptureRect& rect);

// The capture rectangle (screen points) that lays a picture of `width` x
// `height` pixels over a window showing it: `picture` is where the window
// shows it, `area` the part of the window (and its screen) the panel may
// cover. The panel, drag band and toolbar included, lies within `area`; its
// page has the picture's shape, at the shown size when that fits (a point a
// pixel when nothing is shown), else the largest that fits, as near the
// shown picture's centre as `area` allows.
CaptureRect rect_over(const QRectF& picture, const QRectF& area, uint32_t width, uint32_t height);

// Whether the text has nothing but Unicode white space.
bool is_blank(std::string_view text);

// The text a selection stands for over `lines`; empty when nothing is to be
// copied (no selection, an empty range, a range offset inside a character,
// or only blank text for select-all).
std::string selection_text(const std::vector<OcrLine>& lines, const OcrSelection& selection);

// The byte range of line `index` (of text length `n`) that a selection
// covers, as [from, to); none when the line shows no selection.
std::optional<std::pair<size_t, size_t>> line_selection(const OcrSelection& selection, size_t index,
                                                        size_t n);

// Where the context menu (168 x 68) opens for a point in a content of size
// `width` x `height`: kept 6 points inside the right and bottom edges.
QPointF menu_position(QPointF at, double width, double height);

// The message id of a target language's label.
std::string_view language_label_id(TranslateTargetLang lang);

}  // namespace shot_ocr

class ShotOcrView : public View {
  Q_OBJECT

 public:
  // OCR mode: the recognised lines over the capture.
  ShotOcrView(AppState* app, CapturedShot shot, std::vector<OcrLine> lines);
  // Translate mode: the translation of the capture is requested at once.
  // `service_url` is the translation service's base URL; none takes the
  // service this build names.
  static std::unique_ptr<ShotOcrView> new_translate(AppState* app, CapturedShot shot,
                                                    TranslateTargetLang lang, std::string auth_token,
                                                    std::string installation_id,
                                                    std::optional<std::string> service_url = std::nullopt);
  ~ShotOcrView() override;

  static WindowOptions window_options(const CapturedShot& shot);
  // Where `shot` lay on the desktop, in the windows' coordinates: its
  // rectangle is in the screen's pixels, which a scaled desktop (1.5x, 2x)
  // shows in fewer of the windows' units. The window covers this place.
  static CaptureRect place_on_desktop(const CapturedShot& shot);

  // Puts a non-blank text on the clipboard and toasts shot-text-copied.
  static bool copy_text(const std::string& text);
  // The Copy action: the selection as text, or in translate mode the picture.
  void copy_selection();
  // The Copy All action.
  void copy_all();
  // The shot the window stands for: the translated picture once it arrived
  // (baked, with the capture as its original), else the capture.
  CapturedShot current_shot() const;
  // Closes the window once.
  void close_window();
  // Hands the current shot to the editor and closes.
  void annotate();

  // State, for the painting and for tests.
  bool translate_mode() const { return translate_.has_value(); }
  bool translating() const { return translate_ && translate_->translating; }
  bool capture_shown() const;
  bool selection_non_empty() const;
  const std::optional<TranslateState>& translate_state() const { return translate_; }
  const std::vector<OcrLine>& lines() const { return lines_; }
  const std::vector<OcrLine>& source_lines() const { return source_lines_; }
  const OcrSelection& selection() const { return selection_; }
  void set_selection(const OcrSelection& s) {
    selection_ = s;
    update();
  }
  bool show_original() const { return show_original_; }
  // A lasting notice over the capture (no translation service in this build); empty when none.
  const QString& notice() const { return notice_; }
  void toggle_original();
  bool closing() const { return closing_; }
  bool shown() const { return shown_; }
  int hovered() const { return hover_; }
  bool menu_open() const { return menu_open_ != 0; }
  QPointF menu_point() const { return menu_position_; }
  void open_menu(QPointF at);
  void close_menu();
  const QImage& image() const { return image_; }
  // The label of the toggle button for the present state.
  QString toggle_label() const;
  // The rectangle of line `i`'s box in view coordinates (its recognised box
  // in the shot's pixels, scaled as the picture is drawn); none for a line
  // too small to be drawn.
  std::optional<QRectF> line_box(size_t i) const;
  // The pixel size line `i`'s text is drawn at.
  int line_text_size(size_t i) const { return line_fit(i).font.pixelSize(); }

  std::optional<QRect> element_rect(QStringView id) const override;
  void sync() override;

 signals:
  // A translation result was applied (or its failure shown).
  void translation_applied();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void start_translation(std::optional<std::string> service_url);
  void apply_translation(uint64_t generation, translate_client::Result result);
  void copy_current_shot_as_image() const;
  double scale() const;
  QSizeF page_size() const;
  QRectF content_rect() const;
  QRectF toolbar_button(int index) const;  // 0 toggle, 1 annotate, 2 close
  QRectF menu_rect() const;
  QRectF menu_item(int index) const;  // 0 Copy, 1 Copy All
  // How line i's text is drawn: its font, a horizontal scale and the
  // baseline origin that lay the text's ink onto the line's box.
  struct LineFit {
    QFont font;
    double x_scale = 1;
    QPointF origin;
  };
  LineFit line_fit(size_t i) const;
  // The first and last line of the wrapped payload that line i is part of;
  // none for a line that stands by itself.
  std::optional<std::pair<size_t, size_t>> wrap_chain(size_t i) const;
  LineFit wrapped_line_fit(const QRectF& box, size_t first, size_t last) const;
  // The byte offset of the character boundary nearest to `x` in line `i`.
  size_t offset_at(size_t i, double x) const;
  std::optional<size_t> line_at(QPointF p, double slack) const;
  int hover_at(QPointF p) const;
  void update_hover(QPointF p);

  QPointer<AppState> app_;
  CapturedShot shot_;
  CaptureRect place_;  // place_on_desktop(shot_)
  std::vector<OcrLine> lines_;
  std::vector<OcrLine> source_lines_;
  std::optional<TranslateState> translate_;
  OcrSelection selection_;
  QImage image_;
  int menu_open_ = 0;
  QPointF menu_position_;
  bool closing_ = false;
  bool shown_ = false;
  int hover_ = -1;  // 0..2 toolbar buttons, 3 Copy, 4 Copy All, 5 drag band
  bool show_original_ = false;
  QString notice_;
};

}  // namespace orvel_ui::windows
