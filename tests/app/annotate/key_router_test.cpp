#include "app/annotate/key_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/annotate/tools.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

KeyEvent key(std::string name, Modifiers mods = {}, bool repeat = false) {
  return KeyEvent{std::move(name), mods, repeat};
}

// Hooks that record which outside command ran.
struct Recorder {
  std::vector<std::string> calls;
  KeyHooks hooks() {
    KeyHooks h;
    const auto rec = [this](const char* n) { return [this, n] { calls.emplace_back(n); }; };
    h.close_export_dialog = rec("close-export");
    h.run_export = rec("run-export");
    h.close_window = rec("close");
    h.save_package = rec("save");
    h.open_file = rec("open");
    h.open_export = rec("export");
    h.copy_image = rec("copy-image");
    h.apply_slice_cut = rec("slice-cut");
    h.apply_crop = rec("crop");
    h.request_add_capture = rec("add-capture");
    h.close_preset_defaults = rec("close-defaults");
    h.close_preset_menu = rec("close-presets");
    h.field_key = [this](const KeyEvent& k) {
      calls.push_back("field:" + k.name);
      return true;
    };
    h.paste_image_overlay = [this] {
      calls.emplace_back("paste-image");
      return false;
    };
    h.begin_text_edit = [this](size_t i) { calls.push_back("edit:" + std::to_string(i)); };
    return h;
  }
};

TEST(KeyRouter, RoutesInOrder) {
  struct Case {
    const char* what;
    KeyContext ctx;
    KeyEvent key;
    bool consumed;
    std::vector<std::string> calls;
  };
  const Modifiers cmd{.command = true};
  const Modifiers cmd_shift{.shift = true, .command = true};
  const std::vector<Case> cases{
      {"export dialog eats command-s", {.export_dialog_open = true}, key("s", cmd), true, {}},
      {"export dialog escape", {.export_dialog_open = true}, key("escape"), true, {"close-export"}},
      {"export dialog delete does nothing", {.export_dialog_open = true}, key("delete"), true, {}},
      {"command-w closes", {}, key("w", cmd), true, {"close"}},
      {"command-e from a text field", {.field = KeyField::TextEdit}, key("e", cmd), true, {"export"}},
      {"command-c copies the image", {}, key("c", cmd), true, {"copy-image"}},
      {"command-c in a text field is the field's",
       {.field = KeyField::TextEdit},
       key("c", cmd),
       true,
       {"field:c"}},
      {"upper case never is a chord", {}, key("S", cmd), false, {}},
      {"a field takes plain keys", {.field = KeyField::CropSize}, key("1"), true, {"field:1"}},
      {"command-v pastes layers without an image", {}, key("v", cmd), true, {"paste-image"}},
      {"super-shift-a adds a capture", {}, key("a", {.shift = true, .control = true}), true, {"add-capture"}},
      {"arrows without an overlay propagate", {}, key("left"), false, {}},
      {"escape closes the preset sub-list first",
       {.preset_menu_open = true, .preset_defaults_open = true},
       key("escape"),
       true,
       {"close-defaults"}},
      {"then the preset menu", {.preset_menu_open = true}, key("escape"), true, {"close-presets"}},
      {"command-shift-c copies layers", {}, key("c", cmd_shift), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = laid_out_editor();
    Recorder r;
    EXPECT_EQ(key_down(*m, c.key, c.ctx, r.hooks()), c.consumed);
    EXPECT_EQ(r.calls, c.calls);
  }
}

// With layers selected, command-c copies them as layers, not the picture.
TEST(KeyRouter, CommandCWithSelectedLayersCopiesTheLayers) {
  auto m = laid_out_editor();
  layer_clipboard::clear();
  const size_t i = add_box(*m, 10, 10, 100, 100);
  select_layer(*m, i);
  Recorder r;
  EXPECT_TRUE(key_down(*m, key("c", {.command = true}), {}, r.hooks()));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(layer_clipboard::contents().size(), 1u);
  layer_clipboard::clear();
}

TEST(KeyRouter, ToolLettersToggleBackToSelect) {
  auto m = laid_out_editor();
  Recorder r;
  EXPECT_TRUE(key_down(*m, key("h"), {}, r.hooks()));
  EXPECT_EQ(m->tool, AnnotateTool::Highlighter);
  EXPECT_TRUE(key_down(*m, key("h"), {}, r.hooks()));
  EXPECT_EQ(m->tool, AnnotateTool::Select);
  EXPECT_TRUE(key_down(*m, key("m", {.shift = true}), {}, r.hooks()));
  EXPECT_EQ(m->tool, AnnotateTool::Magnifier);
  EXPECT_FALSE(key_down(*m, key("h", {.command = true}), {}, r.hooks()));
  EXPECT_EQ(m->tool, AnnotateTool::Magnifier);
  EXPECT_FALSE(key_down(*m, key("x"), {}, r.hooks()));
}

TEST(KeyRouter, EscapeDeleteAndEnterOnTheCanvas) {
  auto m = laid_out_editor();
  Recorder r;
  add_box(*m, 100, 100, 200, 200);
  select_layer(*m, 0);
  m->slice_band = std::pair{0.5f, 0.6f};
  // A selected layer is deleted; the band stays.
  EXPECT_TRUE(key_down(*m, key("delete"), {}, r.hooks()));
  EXPECT_TRUE(m->doc.layers().empty());
  EXPECT_TRUE(m->slice_band);
  // With nothing selected Delete cuts the band.
  EXPECT_TRUE(key_down(*m, key("backspace"), {}, r.hooks()));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"slice-cut"}));
  // Escape: the band first, then the selection.
  EXPECT_TRUE(key_down(*m, key("escape"), {}, r.hooks()));
  EXPECT_FALSE(m->slice_band);
  // Escape in the crop tool leaves it.
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  EXPECT_TRUE(key_down(*m, key("esc"), {}, r.hooks()));
  EXPECT_EQ(m->tool, AnnotateTool::Select);
  EXPECT_FALSE(m->crop_active);
  // Enter on a selected text layer starts editing it.
  m->doc.layers_mut().push_back({OverlayMode::Text, OverlayLayer::for_mode(OverlayMode::Text), std::nullopt});
  select_layer(*m, 0);
  EXPECT_TRUE(key_down(*m, key("return"), {}, r.hooks()));
  EXPECT_EQ(r.calls.back(), "edit:0");
}

// A held destructive key acts once: its repeats would close the next
// window or take the next layer. A held save or tool letter still repeats.
TEST(KeyRouter, DestructiveKeysActOncePerPress) {
  Modifiers command;
  command.command = true;
  struct Case {
    const char* what;
    KeyEvent key;
    bool layer_goes;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"Ctrl+W", key("w", command), false, {"close"}},
      {"Ctrl+W repeated", key("w", command, true), false, {}},
      {"Delete", key("delete"), true, {}},
      {"Delete repeated", key("delete", {}, true), false, {}},
      {"Backspace repeated", key("backspace", {}, true), false, {}},
      {"Ctrl+S repeated", key("s", command, true), false, {"save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = laid_out_editor();
    Recorder r;
    add_box(*m, 100, 100, 200, 200);
    select_layer(*m, 0);
    EXPECT_TRUE(key_down(*m, c.key, {}, r.hooks())) << "the key reaches nothing else";
    EXPECT_EQ(m->doc.layers().empty(), c.layer_goes);
    EXPECT_EQ(r.calls, c.calls);
  }
  // With nothing selected a repeated Delete does not cut the slice band.
  auto m = laid_out_editor();
  Recorder r;
  m->slice_band = std::pair{0.5f, 0.6f};
  EXPECT_TRUE(key_down(*m, key("backspace", {}, true), {}, r.hooks()));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(m->slice_band);
}

TEST(KeyRouter, HeldKeysAndUndo) {
  auto m = laid_out_editor();
  Recorder r;
  EXPECT_TRUE(key_down(*m, key("space"), {}, r.hooks()));
  EXPECT_TRUE(m->gesture.pan_key_held);
  EXPECT_TRUE(key_down(*m, key("space", {}, true), {}, r.hooks()));
  m->pan_drag = EditorModel::PanDrag{};
  key_up(*m, key("space"));
  EXPECT_FALSE(m->gesture.pan_key_held);
  EXPECT_FALSE(m->pan_drag);
  EXPECT_FALSE(key_down(*m, key("option"), {}, r.hooks()));  // not consumed
  EXPECT_TRUE(m->gesture.alt_held);
  key_up(*m, key("option"));
  EXPECT_FALSE(m->gesture.alt_held);

  choose_tool(*m, AnnotateTool::Rectangle, nullptr);
  drag(*m, {{100, 100}, {300, 200}});
  ASSERT_EQ(m->doc.layers().size(), 1u);
  EXPECT_TRUE(key_down(*m, key("z", {.command = true}), {}, r.hooks()));
  EXPECT_TRUE(m->doc.layers().empty());
  EXPECT_TRUE(key_down(*m, key("z", {.shift = true, .command = true}), {}, r.hooks()));
  EXPECT_EQ(m->doc.layers().size(), 1u);
}

}  // namespace
