#include "ui/windows/shot_annotate/outputs.hpp"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <limits>

#include "app/annotate/pending_hiding.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_record/clipboard.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;

namespace {

constexpr int kCloseFirstMs = 32;
constexpr int kCloseAgainMs = 120;
// How long the toast, the editor's refresh or its closing wait once a copy
// is on the clipboard. A clipboard manager fetches a new image at once, and a 4K PNG
// goes in a dozen pieces, each served by this thread between its other
// events; opening the toast and repainting the panels meanwhile had held
// the fetch up by as much as the encoding took. The toast comes no later
// than a person notices.
constexpr int kAfterClipboardMs = 50;

// Closes the editor after 32 ms and once more 120 ms later: a close that
// lands while the window manager still maps or unmaps it is repeated.
void spawn_post_copy_task(AppState* app, uint64_t editor_id) {
  QPointer<AppState> state(app);
  QTimer::singleShot(kCloseFirstMs, app, [state, editor_id] {
    if (!state) return;
    close_shot_annotate(*state, editor_id, 2);
    QTimer::singleShot(kCloseAgainMs, state.data(), [state, editor_id] {
      if (state) close_shot_annotate(*state, editor_id, 2);
    });
  });
}

QObject* application() { return QCoreApplication::instance(); }

// How long an output waits for the words under a mosaic before it hides
// the lines the box touches whole: a recogniser reading from a slow disk
// can take half a minute to start.
std::chrono::milliseconds hiding_limit{8000};

// An output waiting for the hiding to settle: a child of the editor, gone
// with it.
class HidingWait : public QObject {
 public:
  static constexpr const char* kName = "shot-hiding-wait";

  HidingWait(ShotAnnotateView& view, std::function<void(bool)> output)
      : QObject(&view), view_(view), output_(std::move(output)) {
    setObjectName(kName);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { give_up(); });
    timer_.start(hiding_limit);
  }

  // The last growth is in place: the output runs.
  void settled() { run(false); }

  // Past the limit: the lines the pending boxes touch are hidden whole,
  // on the canvas as in the output.
  void give_up() {
    whole_lines_ = true;
    settle_hiding_by_lines(view_.model());  // calls settled() through the model's hook
    if (!ran_) run(true);
  }

  void cancel() {
    EditorModel& m = view_.model();
    m.notice.reset();
    m.mark(kDirtyPanels);
    m.notify();
    deleteLater();
    ran_ = true;
  }

  bool ran() const { return ran_; }

 private:
  void run(bool lines) {
    if (ran_) return;
    ran_ = true;
    timer_.stop();
    EditorModel& m = view_.model();
    lines = lines || whole_lines_;
    if (lines) {
      m.notice = i18n::t("shot-hiding-lines").toStdString();
    } else {
      m.notice.reset();
    }
    m.mark(kDirtyPanels);
    m.notify();
    deleteLater();
    output_(lines);
  }

  ShotAnnotateView& view_;
  std::function<void(bool)> output_;
  QTimer timer_;
  bool whole_lines_ = false;
  bool ran_ = false;
};

HidingWait* waiting(const ShotAnnotateView& view) {
  HidingWait* w = view.findChild<HidingWait*>(HidingWait::kName, Qt::FindDirectChildrenOnly);
  return w && !w->ran() ? w : nullptr;
}

void copy_now(ShotAnnotateView& view, bool whole_lines);
void close_copy_now(ShotAnnotateView& view, bool whole_lines);

}  // namespace

void when_hiding_settled(ShotAnnotateView& view, std::function<void(bool)> output) {
  EditorModel& m = view.model();
  if (!hiding_growth_pending(m)) {
    output(false);
    return;
  }
  if (waiting(view)) return;
  end_pending_edits(view);
  auto* wait = new HidingWait(view, std::move(output));
  m.on_hiding_settled = [editor = QPointer<ShotAnnotateView>(&view)] {
    if (!editor) return;
    // Later, off the install that called: the output starts its own work.
    QTimer::singleShot(0, editor.data(), [editor] {
      if (HidingWait* w = editor ? waiting(*editor) : nullptr) w->settled();
    });
  };
  (void)wait;
  m.notice = i18n::t("shot-hiding-words").toStdString();
  m.mark(kDirtyPanels);
  m.notify();
}

bool cancel_hiding_wait(ShotAnnotateView& view) {
  HidingWait* w = waiting(view);
  if (!w) return false;
  w->cancel();
  return true;
}

bool hiding_wait_pending(const ShotAnnotateView& view) { return waiting(view) != nullptr; }

void set_hiding_wait_limit(std::chrono::milliseconds limit) { hiding_limit = limit; }

void end_pending_edits(ShotAnnotateView& view) {
  if (view.end_pending_edits) view.end_pending_edits();
}

std::optional<OutputSnapshot> begin_output(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  if (m.output_busy) return std::nullopt;
  end_pending_edits(view);
  m.output_busy = true;
  m.mark(kDirtyPanels);
  m.notify();
  return take_output_snapshot(m);
}

void finish_output(ShotAnnotateView& view, std::optional<QString> status) {
  EditorModel& m = view.model();
  m.output_busy = false;
  if (status) m.notice = status->toStdString();
  m.mark(kDirtyPanels);
  m.notify();
}

void put_output_on_clipboard(const std::string& png) {
  put_png_on_clipboard(QByteArray(png.data(), static_cast<qsizetype>(png.size())));
}

namespace {

// The job of a copy: the output's PNG written straight into the bytes the
// clipboard hands out, and offered there as soon as they are whole, while
// the job still gives back its scratch memory: a reader waiting for the
// picture waits for neither a copy of its 5 MB nor for that. False when
// there was no picture to put there.
bool copy_onto_clipboard(const OutputSnapshot& s) {
  QByteArray png;
  const orvel_codecs::PngSink sink{
      [&png](size_t size) -> uint8_t* {
        if (size > static_cast<size_t>(std::numeric_limits<qsizetype>::max())) return nullptr;
        png = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        return reinterpret_cast<uint8_t*>(png.data());
      },
      [&png] { orvel_ui::detail::post_to_ui([png] { put_png_on_clipboard(png); }); }};
  return encode_output_png_into(s, look_functions(), sink);
}

}  // namespace

void copy_image(ShotAnnotateView& view) {
  if (view.model().output_busy) return;
  QPointer<ShotAnnotateView> editor(&view);
  when_hiding_settled(view, [editor](bool whole_lines) {
    if (editor) copy_now(*editor, whole_lines);
  });
}

namespace {

void copy_now(ShotAnnotateView& view, bool whole_lines) {
  std::optional<OutputSnapshot> snapshot = begin_output(view);
  if (!snapshot) return;
  const uint64_t revision = view.model().revision;
  QPointer<ShotAnnotateView> editor(&view);
  // The choice is remembered at once; the settings file, which is synced to
  // disk, is written only when the choice changed, and after the clipboard
  // holds the picture: a busy disk never holds up the paste.
  bool remember = false;
  if (AppState* app = view.app()) {
    remember =
        app->settings->screenshot.annotate_done_action != orvel_app::settings::AnnotateDoneAction::Copy;
    app->settings.change_unwritten([](orvel_app::settings::Settings& s) {
      s.screenshot.annotate_done_action = orvel_app::settings::AnnotateDoneAction::Copy;
    });
  }
  QPointer<AppState> state(view.app());
  // Received by the application: the clipboard and the toast still happen
  // when the editor is closed before the job ends.
  run_in_background(
      application(), [s = std::move(*snapshot)] { return copy_onto_clipboard(s); },
      [editor, revision, state, remember, whole_lines](bool ok) {
        // The clipboard came first; the rest waits until a reader that
        // asks at once has had the picture.
        QTimer::singleShot(
            kAfterClipboardMs, application(), [editor, revision, state, remember, whole_lines, ok] {
              if (editor && ok) editor->model().output_revision = revision;
              if (editor) finish_output(*editor, ok ? std::nullopt : std::optional(i18n::t("shot-failed")));
              open_shot_toast(i18n::t(!ok           ? "shot-failed"
                                      : whole_lines ? "shot-copied-lines"
                                                    : "shot-copied"));
              if (remember && state) state->settings.write();
            });
      });
}

}  // namespace

void close_with_auto_copy(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  AppState* app = view.app();
  if (QWidget* w = view.window()) native::hide_window(w);
  if (app == nullptr) return;
  const uint64_t id = view.editor_id();
  // The copy made on closing waits for the hiding like any other, the
  // editor hidden meanwhile; past the time limit it holds whole lines.
  if (!m.output_busy && !m.close_handled && hiding_growth_pending(m) &&
      settings_of(app).screenshot.auto_copy_on_annotate_close && has_content_to_copy(m)) {
    if (waiting(view)) return;
    QPointer<ShotAnnotateView> editor(&view);
    when_hiding_settled(view, [editor, id, state = QPointer<AppState>(app)](bool whole_lines) {
      if (editor) {
        close_copy_now(*editor, whole_lines);
      } else if (state) {
        close_shot_annotate(*state, id, 2);
      }
    });
    return;
  }
  close_copy_now(view, false);
}

namespace {

void close_copy_now(ShotAnnotateView& view, bool whole_lines) {
  EditorModel& m = view.model();
  AppState* app = view.app();
  if (app == nullptr) return;
  const uint64_t id = view.editor_id();
  if (m.output_busy) {
    // The running output keeps its own result; the release hook may still
    // copy when the editor goes away.
    spawn_post_copy_task(app, id);
    return;
  }
  // The same test as the release hook's, so that a turn or flip alone is
  // copied whichever way the editor is closed.
  if (m.close_handled || !settings_of(app).screenshot.auto_copy_on_annotate_close ||
      !has_content_to_copy(m)) {
    m.close_handled = true;
    spawn_post_copy_task(app, id);
    return;
  }
  m.output_busy = true;
  m.close_handled = true;
  OutputSnapshot snapshot = take_output_snapshot(m);
  spawn_post_copy_task(app, id);
  QPointer<AppState> state(app);
  run_in_background(
      app, [s = std::move(snapshot)] { return copy_onto_clipboard(s); },
      [state, id, whole_lines](bool ok) {
        QTimer::singleShot(kAfterClipboardMs, application(), [state, id, whole_lines, ok] {
          if (ok) open_shot_toast(i18n::t(whole_lines ? "shot-copied-lines" : "shot-copied"));
          if (state) close_shot_annotate(*state, id, 2);
        });
      });
}

}  // namespace

void release_copy(ShotAnnotateView& view) {
  const EditorModel& m = view.model();
  if (m.close_handled || view.app() == nullptr) return;
  if (!settings_of(view.app()).screenshot.auto_copy_on_annotate_close) return;
  if (!has_content_to_copy(m)) return;
  // The editor goes now: a mosaic still growing is copied with the lines
  // it touches hidden whole, and the toast says so.
  const bool whole_lines = hiding_growth_pending(m);
  run_in_background(
      application(), [s = take_output_snapshot(m)] { return copy_onto_clipboard(s); },
      [whole_lines](bool ok) {
        if (!ok) return;
        QTimer::singleShot(kAfterClipboardMs, application(), [whole_lines] {
          open_shot_toast(i18n::t(whole_lines ? "shot-copied-lines" : "shot-copied"));
        });
      });
}

}  // namespace orvel_ui::windows::shot_annotate
