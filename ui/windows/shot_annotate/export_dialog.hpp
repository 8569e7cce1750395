// The export dialog: a modal card over a dimmed editor that sets the size
// (full or scaled to 25..100 %), the format (PNG, WebP, JPEG, and GIF when
// the shot has image overlays), the JPEG quality and the GIF frame delay;
// and `run_export`, which asks for the file in Qt's own save dialog (never
// blocking the event loop) and writes it off the UI thread.
//
// The dialog is a child of the editor view made on first use; it holds the
// editor's export options.
#pragma once

#include <QtWidgets/QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/annotate/export.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// A slider row of 24 px: a press and a move with the left button held over
// it set the value from the pointer's place on the track.
class ExportSlider : public QWidget {
 public:
  ExportSlider(QWidget* parent, const QString& id, std::function<void(float t)> set);
  void set_fraction(float f);
  void set_colours(const EditorPalette& p) { palette_ = p; }
  // The pointer's fraction of the track at x (widget px); 0 for a track of
  // 1 px or less.
  float fraction_at(qreal x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::function<void(float)> set_;
  EditorPalette palette_;
  float fraction_ = 0.0f;
};

class ExportDialog : public QWidget {
 public:
  static constexpr int kBoxWidth = 400;

  // The editor's dialog, made (hidden) on first use.
  static ExportDialog* of(ShotAnnotateView& view);
  // The editor's dialog when one was made.
  static ExportDialog* find(const ShotAnnotateView& view);

  orvel_app::annotate::ExportOptions options;

  // Fills the options from the settings and shows the dialog (ignored while
  // an output runs).
  void open_from_settings();
  void close_dialog();
  bool is_open() const { return options.open; }
  void sync();

  // The size the export writes with the current options.
  orvel_app::annotate::PixelDims readout() const;
  QRect box_rect() const { return box_; }
  // The formats the format control offers, in the table's order: GIF only
  // with image overlays.
  std::vector<orvel_app::annotate::ShotExportFormat> offered_formats() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  explicit ExportDialog(ShotAnnotateView& view);
  void lay_out();

  ShotAnnotateView& view_;
  EditorPalette palette_;
  QRect box_;
  EditorButton* close_ = nullptr;
  std::array<EditorButton*, 2> size_modes_{};
  std::array<EditorButton*, 4> pct_chips_{};
  std::array<EditorButton*, orvel_app::settings::kShotExportFormats.size()> formats_{};
  ExportSlider* quality_ = nullptr;
  ExportSlider* delay_ = nullptr;
  EditorButton* cancel_ = nullptr;
  EditorButton* go_ = nullptr;
  // Painted texts: id of the message and where it goes (window px).
  struct Text {
    QString text;
    QRect rect;
    int px = 12;
    int weight = 400;
    int role = 0;  // 0 primary, 1 secondary, 2 muted
    int align = 0;
  };
  std::vector<Text> texts_;
  QRect size_track_;    // the size segments' control
  QRect format_track_;  // the format segments' control
};

// The dialog's Export: closes it, keeps the options in range and remembers
// them, then asks for the file (Qt's save dialog, window-modal, not
// blocking) and exports to it.
void run_export(ShotAnnotateView& view);

// What the save panel answered, handled as the export's prompt task: a path
// (or none for cancel) and the format the dialog had.
void export_to_path(ShotAnnotateView& view, std::optional<std::filesystem::path> chosen,
                    orvel_app::annotate::ShotExportFormat dialog_format);

}  // namespace orvel_ui::windows::shot_annotate
