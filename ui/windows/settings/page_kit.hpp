// What the page builders share: the header, cards, rows, switches, chip
// bars and text fields a page is made of, each kept up to date by the
// page's sync; and the builders of the pages that live in files of their
// own.
#pragma once

#include <QtWidgets/QWidget>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/settings/settings.hpp"
#include "ui/windows/settings/page_rules.hpp"
#include "ui/windows/settings/pages.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"

namespace orvel_ui::windows::settings_window {

// A header whose texts follow the language.
void header(Page* page, Icon icon, std::string_view title, std::string_view hint);
// A row appended to `card`, its texts following the language.
Row* row(Page* page, Card* card, Icon icon, std::string_view title, std::string_view hint, QWidget* control);
Card* card(Page* page);
Toggle* toggle(Page* page, const char* id, std::function<bool(const orvel_app::settings::Settings&)> value,
               std::function<void()> on_click);
// A chip bar whose labels are message ids (or, where `fixed_text` says so,
// texts shown as they are).
ChoiceBar* choices(Page* page, const char* row_id, std::vector<std::string> ids, int slot,
                   std::function<void(int)> on_pick,
                   std::function<bool(const orvel_app::settings::Settings&, int)> selected,
                   std::vector<bool> fixed_text = {});
QWidget* secret_control(QWidget* field, EyeButton* eye);

// Below a credential's field: where its value is kept when the desktop's
// keyring does not keep it, with the choice to keep credentials in the
// settings file. Shown only then, and while `shown` (when given) holds.
Row* credential_notice(Page* page, Card* card, SettingsView* view, orvel_app::settings::Credential c,
                       const char* id, std::function<bool(const orvel_app::settings::Settings&)> shown = {});
FieldBox* field_box(SettingsView* view, const char* id, SettingsView::Group group, uint8_t index);

// A switch that flips one flag.
template <typename Get>
Toggle* flag_switch(Page* page, SettingsView* view, const char* id, Get get) {
  return toggle(
      page, id,
      [get](const orvel_app::settings::Settings& st) {
        return get(const_cast<orvel_app::settings::Settings&>(st));
      },
      [view, get] { view->change([get](orvel_app::settings::Settings& st) { get(st) = !get(st); }); });
}

// A chip bar over a table of values: chip i stores `values[i]` in the field
// that `get` names, and the chip of the stored value is lit (the one `lit`
// picks when given, else the one equal to it). `label(i)` is chip i's text,
// asked again at every sync so that it follows the language.
template <typename T, size_t N, typename Get>
ChoiceBar* value_chips(Page* page, SettingsView* view, const char* id, int slot,
                       const std::array<T, N>& values, Get get, std::function<QString(size_t)> label,
                       std::function<std::optional<size_t>(std::type_identity_t<T>)> lit = {}) {
  auto* bar = new ChoiceBar(QString::fromUtf8(id), {}, slot, [view, values, get](int i) {
    view->change(
        [&](orvel_app::settings::Settings& st) { get(st) = value_for_chip(values, static_cast<size_t>(i)); });
  });
  page->on_sync([bar, values, get, label = std::move(label),
                 lit = std::move(lit)](const orvel_app::settings::Settings& st) {
    std::vector<QString> labels;
    for (size_t i = 0; i < N; ++i) labels.push_back(label(i));
    bar->set_labels(labels);
    const T stored = get(const_cast<orvel_app::settings::Settings&>(st));
    const std::optional<size_t> on = lit ? lit(stored) : chip_of(values, stored);
    bar->set_selected([&](int i) { return on == std::optional<size_t>(i); });
  });
  return bar;
}

// A switch that this desktop cannot honour: it keeps what is stored, cannot
// be flipped and is drawn dimmed; its row's hint says why.
void show_unavailable(QWidget* control);

// Children laid out left to right, wrapping onto further lines.
class Wrap : public QWidget {
 public:
  explicit Wrap(int gap, QWidget* parent = nullptr) : QWidget(parent), gap_(gap) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
    w->show();
    updateGeometry();
    place();
  }
  void clear() {
    for (QWidget* w : items_) delete w;
    items_.clear();
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return lay(width, false); }
  QSize sizeHint() const override { return {300, lay(300, false)}; }
  QSize minimumSizeHint() const override { return {40, lay(std::max(40, width()), false)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() { lay(width(), true); }
  int lay(int width, bool move) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* w : items_) {
      const QSize s = w->size();
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += line + gap_;
        line = 0;
      }
      if (move) w->move(x, y);
      x += s.width() + gap_;
      line = std::max(line, s.height());
    }
    return y + line;
  }
  int gap_;
  std::vector<QWidget*> items_;
};

// A small button: 28 px high, 10 px padding, radius 6, control fill, 12 px
// label (the text colour, or the secondary one until hovered).
class SmallButton : public Pressable, public Themed {
 public:
  SmallButton(const QString& id, bool secondary, QWidget* parent = nullptr);
  void set_label(const QString& label);
  const QString& label() const { return label_; }
  void apply_palette(const Palette& p) override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool secondary_;
  Palette palette_ = Palette::dark();
};

// A folder path as the row shows it: 11 px mono, secondary colour, at most
// 160 px wide. A longer path loses its middle, so that the last folder's
// name stays readable; the tooltip holds the whole path.
class PathLabel : public TextLabel {
 public:
  explicit PathLabel(QWidget* parent) : TextLabel({}, 11, 400, TextLabel::Role::Secondary, parent) {}
  void set_path(const QString& path);
  const QString& path() const { return full_; }
  // Sized for the whole path, up to the maximum width: the layout gives
  // what it can and the text loses its middle to fit.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refit();
  QString full_;
};
PathLabel* path_label(QWidget* parent = nullptr);
void set_path_text(PathLabel* label, const QString& path);
// A folder control: the path, then the "Choose…" button with `id`.
QWidget* folder_control(QWidget* path, SmallButton* button);
// The row of a folder setting: the folder `shown` gives, elided to fit, and
// the "Choose…" button (`button_id`), whose answer goes through
// choose_folder to `store`.
Row* folder_row(Page* page, Card* card, SettingsView* view, std::string_view title, std::string_view hint,
                const char* path_id, const char* button_id,
                std::function<std::filesystem::path(const orvel_app::settings::Settings&)> shown,
                std::function<void(orvel_app::settings::Settings&, const std::filesystem::path&)> store);
// Whether files can be made in `folder` by this user (it exists, is a
// folder, and is writable and searchable).
bool folder_writable(const std::filesystem::path& folder);
// Asks for one folder without blocking (the dialog's object name is
// "folder-dialog"), starting in `current`; the answer, when there is one,
// goes to `store` inside a change of the settings. A folder the user cannot
// write into is refused with a message (object name "folder-refused") and
// changes nothing. Nothing happens when the window went meanwhile.
void choose_folder(SettingsView* view, const std::filesystem::path& current,
                   std::function<void(orvel_app::settings::Settings&, const std::filesystem::path&)> store);

void build_recording(Page* page, SettingsView* view);
void build_screenshot(Page* page, SettingsView* view);
void build_shortcuts(Page* page, SettingsView* view);
void build_transcription(Page* page, SettingsView* view);

}  // namespace orvel_ui::windows::settings_window
