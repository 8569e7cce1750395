// What happens to a region picked for its text: recognised into the OCR
// result window, recognised straight onto the clipboard, read for QR codes,
// or translated in the same window. The area picker (and its dwell menu), the
// window picker and the "glimara:" text command end here.
//
// Every entry point runs on the UI thread and returns at once. Capturing,
// decoding and recognising run on the thread pool; the answer comes back on
// the UI thread and is dropped when the application state is gone by then.
// The recognition engines stay loaded between captures.
#pragma once

#include <QtWidgets/QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/ocr/vision_ocr.hpp"
#include "capture/contract.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui::windows {

using orvel_app::vision_ocr::OcrLayout;

enum class RecognizeMode : uint8_t { Text = 0, Qr = 1 };

// Text recognition into the OCR result window.
void run_shot_ocr(AppState& app, orvel_capture::LiveSource target,
                  std::optional<FrozenCrop> frozen = std::nullopt);
// Text recognition onto the clipboard (as one line with single spaces when
// `AppState::shot_flow.ocr_keep_linebreaks` was false), with a toast.
void run_shot_ocr_to_clipboard(AppState& app, orvel_capture::LiveSource target,
                               std::optional<FrozenCrop> frozen = std::nullopt);
// QR codes into the OCR result window; payloads are shown, never copied.
void run_shot_qr(AppState& app, orvel_capture::LiveSource target,
                 std::optional<FrozenCrop> frozen = std::nullopt);
// The three above in one: `copy` puts Text results on the clipboard.
void run_shot_recognize(AppState& app, orvel_capture::LiveSource target, std::optional<FrozenCrop> frozen,
                        RecognizeMode mode, bool copy);

// Captures the target and opens the OCR window in translate mode, into the
// one-off language when one is set (it is used up), else the settings' one.
void run_shot_translate(AppState& app, orvel_capture::LiveSource target,
                        std::optional<FrozenCrop> frozen = std::nullopt);

// Runs the recognition flow a picker mode stands for (Ocr, OcrToClipboard,
// Translate, Qr); false for any other mode, a plain capture included.
bool run_recognition_mode(AppState& app, ShotPickMode mode, orvel_capture::LiveSource target,
                          std::optional<FrozenCrop> frozen);

// Opens the OCR result window over the shot's region with the lines, after
// closing any earlier one; the shot becomes `AppState::latest_shot`. Null
// (with "Could not open the text recognition window: ..." on stderr and `error` filled) when it
// cannot open.
QWidget* open_shot_ocr(AppState& app, const CapturedShot& shot, const OcrLayout& layout,
                       std::string* error = nullptr);
// Closes the OCR/translate window when one is registered; never fails.
void close_shot_ocr(AppState& app);

// Reads an image file (format from its extension), recognises its text and
// puts it on the clipboard: joined by single spaces when `linebreaks` is
// false. Toasts shot-text-copied, shot-ocr-empty, or shot-failed for a file
// that cannot be read, decoded or recognised. Never writes the file.
void recognize_file_to_clipboard(AppState& app, const std::filesystem::path& path, bool linebreaks);

// The text a copy puts on the clipboard: as recognised when `keep_linebreaks`,
// else every run of white space (new lines included) one space, with leading
// and trailing white space dropped.
std::string clipboard_text(const std::string& text, bool keep_linebreaks);

}  // namespace orvel_ui::windows
