// Small editor commands that reach outside the model: the hover colour put
// on the clipboard, and the recognition of the picture's text, whose result
// opens the OCR window or a toast.
#pragma once

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// Tab: the colour read-out as plain text on the clipboard; the read-out says
// "Copied" for 1.2 s. False without a read-out.
bool copy_hover_color(ShotAnnotateView& view);

// The OCR button: recognises the text of the picture as it is now, off the
// UI thread, while the editor shows that it is busy. The result opens the
// OCR window over the shot ("shot-ocr-empty" or "shot-failed" as a toast
// instead), even when the editor was closed meanwhile. Nothing while an
// output runs.
void start_ocr(ShotAnnotateView& view);

}  // namespace orvel_ui::windows::shot_annotate
