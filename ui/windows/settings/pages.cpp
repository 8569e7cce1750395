#include "ui/windows/settings/pages.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/shell/status_item.hpp"
#include "ui/widgets/swatch.hpp"
#include "ui/windows/link_question/link_question.hpp"
#include "ui/windows/settings/login_item.hpp"
#include "ui/windows/settings/page_kit.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/settings/shortcut_rows.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;
using i18n::t;

Page::Page(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);
}

void Page::on_sync(std::function<void(const s::Settings&)> f) { syncers_.push_back(std::move(f)); }

void Page::sync(const s::Settings& settings) {
  for (auto& f : syncers_) f(settings);
}

namespace {
QString fixed(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// A header whose texts follow the language.
void header(Page* page, Icon icon, std::string_view title, std::string_view hint) {
  auto* h = new PageHeader(icon, page);
  page->column()->addWidget(h);
  const std::string t_id(title), h_id(hint);
  page->on_sync([h, t_id, h_id](const s::Settings&) { h->set_texts(t(t_id), t(h_id)); });
}

Row* row(Page* page, Card* card, Icon icon, std::string_view title, std::string_view hint, QWidget* control) {
  auto* r = new Row(icon, control, card);
  card->add(r);
  const std::string t_id(title), h_id(hint);
  page->on_sync(
      [r, t_id, h_id](const s::Settings&) { r->set_texts(t(t_id), h_id.empty() ? QString() : t(h_id)); });
  if (control) control->setAccessibleName(t(title));
  return r;
}

Row* credential_notice(Page* page, Card* card, SettingsView* view, s::Credential c, const char* id,
                       std::function<bool(const s::Settings&)> shown) {
  auto* keep = toggle(
      page, id, [](const s::Settings& st) { return st.advanced.keep_credentials_in_file; },
      [view] {
        view->change([](s::Settings& st) {
          st.advanced.keep_credentials_in_file = !st.advanced.keep_credentials_in_file;
        });
      });
  auto* r = new Row(Icon::Lock, keep, card);
  r->setObjectName(QString::fromUtf8(id) + "-row");
  // Part of the field above it: no divider between them.
  card->column()->addWidget(r);
  page->on_sync([r, keep, view, c, shown = std::move(shown)](const s::Settings& st) {
    const AppState* app = view->app();
    const std::optional<std::string> text = app ? app->credentials.notice(st, c) : std::nullopt;
    r->set_texts(t("settings-credential-keep-in-file"), QString::fromStdString(text.value_or(std::string())));
    keep->setAccessibleName(t("settings-credential-keep-in-file"));
    r->setVisible(text.has_value() && (!shown || shown(st)));
  });
  return r;
}

Card* card(Page* page) {
  auto* c = new Card(page);
  page->column()->addWidget(c);
  return c;
}

Toggle* toggle(Page* page, const char* id, std::function<bool(const s::Settings&)> value,
               std::function<void()> on_click) {
  auto* sw = new Toggle(QString::fromUtf8(id));
  QObject::connect(sw, &Pressable::clicked, sw, std::move(on_click));
  page->on_sync([sw, value = std::move(value)](const s::Settings& st) { sw->set_on(value(st)); });
  return sw;
}

ChoiceBar* choices(Page* page, const char* row_id, std::vector<std::string> ids, int slot,
                   std::function<void(int)> on_pick, std::function<bool(const s::Settings&, int)> selected,
                   std::vector<bool> fixed_text) {
  auto* bar =
      new ChoiceBar(QString::fromUtf8(row_id), std::vector<QString>(ids.size()), slot, std::move(on_pick));
  page->on_sync([bar, ids, fixed_text, selected = std::move(selected)](const s::Settings& st) {
    std::vector<QString> labels;
    for (size_t i = 0; i < ids.size(); ++i)
      labels.push_back(i < fixed_text.size() && fixed_text[i] ? QString::fromStdString(ids[i]) : t(ids[i]));
    bar->set_labels(labels);
    bar->set_selected([&](int i) { return selected(st, i); });
  });
  return bar;
}

namespace {

bool any_annotate_window(const AppState& app) {
  for (const auto& w : app.registry.list(WindowGroup::Editors))
    if (w) return true;
  return false;
}

// ---- brand colours ----------------------------------------------------------------------

class Swatch : public PaletteWidget<Pressable> {
 public:
  Swatch(const QString& text, int diameter, bool chosen, QWidget* parent)
      : PaletteWidget(parent),
        text_(text),
        chosen_(chosen),
        colour_(QColor::fromRgb(parse_hex_u32(text.toStdString()))) {
    setObjectName((chosen ? "brand-on-" : "brand-pick-") + text);
    setFixedSize(diameter, diameter);
    setAccessibleName(text);
  }
  void set_ringed(bool on) {
    ringed_ = on;
    update();
  }
  bool ringed() const { return ringed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor ring = chosen_ ? contrast_ring(palette_) : ringed_ ? accent(palette_) : border(palette_);
    // The swatches sit on a card.
    widgets::paint_swatch(p, QRectF(rect()), colour_, ring, card_bg(palette_));
  }

 private:
  QString text_;
  bool chosen_;
  bool ringed_ = false;
  QColor colour_;
};

}  // namespace

// ---- General ------------------------------------------------------------------------------

void build_general(Page* page, SettingsView* view) {
  header(page, Icon::Gear, "settings-general", "settings-general-hint");
  Card* c = card(page);
  auto* theme = choices(
      page, "theme", {"settings-theme-dark", "settings-theme-light", "common-system"}, 248,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.general.theme = i == 0   ? s::ThemeMode::Dark
                             : i == 1 ? s::ThemeMode::Light
                                      : s::ThemeMode::System;
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.general.theme) == i; });
  row(page, c, Icon::Image, "settings-theme", "settings-theme-hint", theme);
  auto* lang = choices(
      page, "locale", {"settings-language-system", "settings-language-english", "settings-language-chinese"},
      320,
      [view](int i) {
        view->flush_typing();
        std::optional<std::string> requested;
        if (i == 1) requested = "en-US";
        if (i >= 2) requested = "zh-CN";
        i18n::apply(requested);
      },
      [](const s::Settings& st, int i) {
        return language_chip(st.general.locale) == std::optional<uint8_t>(i);
      });
  row(page, c, Icon::Keyboard, "settings-language", "settings-language-hint", lang);

  // Brand colours: the chosen ones, then the twelve presets.
  auto* block = new QWidget(c);
  block->setObjectName("brand-colors");
  auto* bcol = new QVBoxLayout(block);
  bcol->setContentsMargins(16, 14, 16, 14);
  bcol->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  head->addWidget(new IconTile(Icon::Drop, block), 0, Qt::AlignVCenter);
  auto* label = new RowLabel(block);
  head->addWidget(label, 1);
  bcol->addLayout(head);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(44, 0, 0, 0);
  body->setSpacing(10);
  auto* chosen = new Wrap(8, block);
  auto* empty = new TextLabel({}, 12, 400, TextLabel::Role::Secondary, block);
  empty->setObjectName("brand-empty");
  auto* picks = new Wrap(8, block);
  std::vector<Swatch*> pick_swatches;
  for (std::string_view preset : kBrandPicks) {
    auto* sw =
        new Swatch(QString::fromUtf8(preset.data(), static_cast<qsizetype>(preset.size())), 22, false, picks);
    const std::string text(preset);
    QObject::connect(sw, &Pressable::clicked, sw, [view, text] {
      view->change([&](s::Settings& st) { toggle_brand_colour(st.general.brand_colors, text); });
    });
    picks->add(sw);
    pick_swatches.push_back(sw);
  }
  body->addWidget(chosen);
  body->addWidget(empty);
  body->addWidget(picks);
  bcol->addLayout(body);
  c->add(block);
  auto shown = std::make_shared<std::optional<std::vector<std::string>>>();
  page->on_sync([=](const s::Settings& st) {
    label->title->setText(t("settings-brand-colors"));
    label->hint->setText(t("settings-brand-colors-hint"));
    empty->setText(t("settings-brand-empty"));
    const auto& list = st.general.brand_colors;
    if (*shown != list) {
      chosen->clear();
      for (const std::string& text : list) {
        auto* sw = new Swatch(QString::fromStdString(text), 28, true, chosen);
        sw->apply_palette(view->current_palette());
        QObject::connect(sw, &Pressable::clicked, sw, [view, text] {
          view->change([&](s::Settings& s2) { remove_brand_colour(s2.general.brand_colors, text); });
        });
        chosen->add(sw);
      }
      *shown = list;
    }
    chosen->setVisible(!list.empty());
    empty->setVisible(list.empty());
    for (size_t i = 0; i < pick_swatches.size(); ++i) {
      const bool on = std::any_of(list.begin(), list.end(), [&](const std::string& e) {
        return equal_ignoring_ascii_case(e, kBrandPicks[i]);
      });
      pick_swatches[i]->set_ringed(on);
    }
  });

  Row* tray_row = row(page, c, Icon::Monitor, "settings-menubar", "settings-menubar-hint",
                      toggle(
                          page, "menubar", [](const s::Settings& st) { return st.general.show_in_menubar; },
                          [view] {
                            AppState* app = view->app();
                            if (!app) return;
                            const bool editors = any_annotate_window(*app);
                            view->change([&](s::Settings& st) {
                              st.general.show_in_menubar = !st.general.show_in_menubar;
                              if (!st.general.show_in_menubar) {
                                st.general.hide_dock_icon = false;
                                native::set_dock_icon_hidden(false);
                              } else {
                                native::set_dock_icon_hidden(st.general.hide_dock_icon && !editors);
                              }
                            });
                            status_item::sync();
                          }));
  tray_row->setObjectName("settings-menubar-row");
  // A desktop without a system tray shows no icon, whatever the switch
  // says: the row says so, until a tray runs.
  page->on_sync([tray_row](const s::Settings&) {
    tray_row->set_texts(t("settings-menubar"), QSystemTrayIcon::isSystemTrayAvailable()
                                                   ? t("settings-menubar-hint")
                                                   : t("settings-menubar-no-tray"));
  });
  row(page, c, Icon::Play, "settings-open-at-login", "settings-open-at-login-hint",
      toggle(
          // The switch shows the autostart entry the desktop holds, whatever
          // the file says (a settings file set back to its defaults, an
          // entry removed by hand).
          page, "login", [](const s::Settings&) { return login_item_present(); },
          [view] {
            view->change([](s::Settings& st) {
              st.general.open_at_login = !login_item_present();
              if (auto done = set_login_item(st.general.open_at_login); !done)
                dlog::log("settings: login item not changed: " + done.error());
            });
          }));
  row(page, c, Icon::DownloadSimple, "settings-auto-update", "settings-auto-update-hint",
      flag_switch(page, view, "auto-update",
                  [](s::Settings& st) -> bool& { return st.general.auto_check_updates; }));
  row(page, c, Icon::EyeSlash, "settings-hide-dock", "settings-hide-dock-hint",
      toggle(
          page, "hide-dock", [](const s::Settings& st) { return st.general.hide_dock_icon; },
          [view] {
            AppState* app = view->app();
            if (!app) return;
            const bool editors = any_annotate_window(*app);
            view->change([&](s::Settings& st) {
              st.general.hide_dock_icon = !st.general.hide_dock_icon;
              if (st.general.hide_dock_icon) {
                st.general.show_in_menubar = true;
                native::set_dock_icon_hidden(!editors);
              } else {
                native::set_dock_icon_hidden(false);
              }
            });
            status_item::sync();
          }));
}

// ---- Advanced -------------------------------------------------------------------------------

QWidget* secret_control(QWidget* field, EyeButton* eye) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  l->addWidget(field);
  l->addWidget(eye);
  return box;
}

FieldBox* field_box(SettingsView* view, const char* id, SettingsView::Group group, uint8_t index) {
  auto* box = new FieldBox(QString::fromUtf8(id), view);
  QObject::connect(box, &FieldBox::clicked, box,
                   [view, group, index](int count) { view->click_field(group, index, count); });
  QObject::connect(box, &FieldBox::entered, box, [view, group, index] { view->enter_field(group, index); });
  return box;
}

void build_advanced(Page* page, SettingsView* view) {
  using G = SettingsView::Group;
  header(page, Icon::SlidersHorizontal, "settings-advanced", "settings-advanced-hint");
  Card* c1 = card(page);
  row(page, c1, Icon::Lightning, "settings-hw-encode", "settings-hw-encode-hint",
      flag_switch(page, view, "hw", [](s::Settings& st) -> bool& { return st.advanced.hw_encode; }));
  row(page, c1, Icon::Warning, "settings-verbose-log", "settings-verbose-log-hint",
      toggle(
          page, "log", [](const s::Settings& st) { return st.advanced.verbose_log; },
          [view] {
            view->change([](s::Settings& st) {
              st.advanced.verbose_log = !st.advanced.verbose_log;
              dlog::set_verbose(st.advanced.verbose_log);
              if (st.advanced.verbose_log) dlog::log("verbose_log: on");
            });
          }));

  Card* c2 = card(page);
  auto* kind = choices(
      page, "proxy-kind", {"settings-proxy-off", "settings-proxy-http", "settings-proxy-socks5"}, 260,
      [view](int i) {
        view->commit_field();
        view->change([i](s::Settings& st) {
          st.advanced.proxy.kind = i == 2   ? s::ProxyKind::Socks5
                                   : i == 1 ? s::ProxyKind::Http
                                            : s::ProxyKind::Off;
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.advanced.proxy.kind) == i; });
  row(page, c2, Icon::Compass, "settings-proxy", "settings-proxy-hint", kind);

  auto* host = field_box(view, "proxy-host", G::Advanced, 0);
  auto* port = field_box(view, "proxy-port", G::Advanced, 1);
  auto* user = field_box(view, "proxy-user", G::Advanced, 2);
  auto* pass = field_box(view, "proxy-pass", G::Advanced, 3);
  auto* pass_eye = new EyeButton("proxy-pass-eye");
  QObject::connect(pass_eye, &Pressable::clicked, pass_eye, [view] { view->toggle_advanced_reveal(); });
  std::vector<QWidget*> proxy_rows;
  const int before = c2->column()->count();
  proxy_rows.push_back(row(page, c2, Icon::House, "settings-proxy-host", "settings-proxy-host-hint", host));
  proxy_rows.push_back(
      row(page, c2, Icon::CaretRight, "settings-proxy-port", "settings-proxy-port-hint", port));
  proxy_rows.push_back(
      row(page, c2, Icon::PencilSimple, "settings-proxy-user", "settings-proxy-user-hint", user));
  proxy_rows.push_back(row(page, c2, Icon::Lock, "settings-proxy-pass", "settings-proxy-pass-hint",
                           secret_control(pass, pass_eye)));
  // The dividers added with these rows come and go with them.
  for (int i = before; i < c2->column()->count(); ++i)
    if (QWidget* w = c2->column()->itemAt(i)->widget()) proxy_rows.push_back(w);
  // Below the password, shown by its own rule (and only with a proxy).
  credential_notice(page, c2, view, s::Credential::ProxyPassword, "proxy-pass-keep",
                    [](const s::Settings& st) { return st.advanced.proxy.kind != s::ProxyKind::Off; });

  Card* c3 = card(page);
  auto* unsplash = field_box(view, "unsplash-key", G::Advanced, 4);
  auto* unsplash_eye = new EyeButton("unsplash-key-eye");
  QObject::connect(unsplash_eye, &Pressable::clicked, unsplash_eye,
                   [view] { view->toggle_advanced_reveal(); });
  row(page, c3, Icon::Image, "settings-unsplash-key", "settings-unsplash-key-hint",
      secret_control(unsplash, unsplash_eye));
  credential_notice(page, c3, view, s::Credential::UnsplashKey, "unsplash-key-keep");

  // Links other programs may run without asking: one row each, revoked by
  // its button, and a line saying so when there are none.
  {
    Card* links = card(page);
    row(page, links, Icon::Lock, "settings-allowed-links", "settings-allowed-links-hint", nullptr)
        ->setObjectName("allowed-links");
    auto* rows = new QWidget;
    rows->setObjectName("allowed-links-rows");
    auto* rows_column = new QVBoxLayout(rows);
    rows_column->setContentsMargins(0, 0, 0, 0);
    rows_column->setSpacing(0);
    links->add(rows);
    // What links may always do, from the command table: the user sees the
    // whole of what runs unasked.
    auto* unasked = new TextLabel({}, 13, 400, TextLabel::Role::Secondary);
    unasked->setObjectName("unasked-links");
    unasked->setWordWrap(true);
    unasked->setContentsMargins(16, 10, 16, 12);
    links->add(unasked);
    struct Listed {
      std::optional<std::vector<std::string>> keys;  // what the rows show
      std::vector<std::pair<Row*, Button*>> rows;
    };
    auto listed = std::make_shared<Listed>();
    page->on_sync([view, rows, rows_column, listed, unasked](const s::Settings& st) {
      unasked->setText(t("settings-links-unasked") + "\n• " + link_question::unasked_texts().join("\n• "));
      const auto& keys = st.advanced.allowed_link_commands;
      if (listed->keys == keys) {
        // The language may have changed.
        for (size_t i = 0; i < keys.size() && i < listed->rows.size(); ++i) {
          const QString what = link_question::what_text(keys[i]);
          listed->rows[i].first->set_texts(what, {});
          listed->rows[i].second->set_label(t("settings-allowed-links-revoke"));
          listed->rows[i].second->setAccessibleName(t("settings-allowed-links-revoke") + " " + what);
        }
        return;
      }
      listed->keys = keys;
      listed->rows.clear();
      while (QLayoutItem* item = rows_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
          w->hide();
          w->deleteLater();
        }
        delete item;
      }
      if (keys.empty()) {
        auto* none = new TextLabel(t("settings-allowed-links-none"), 13, 400, TextLabel::Role::Secondary);
        none->setObjectName("allowed-links-none");
        none->setWordWrap(true);
        none->setContentsMargins(16, 10, 16, 12);
        rows_column->addWidget(none);
      }
      for (const std::string& key : keys) {
        const QString what = link_question::what_text(key);
        auto* revoke = new Button(QString::fromStdString("revoke-link-" + key), Button::Style::Reset);
        revoke->set_label(t("settings-allowed-links-revoke"));
        revoke->setAccessibleName(t("settings-allowed-links-revoke") + " " + what);
        QObject::connect(revoke, &Pressable::clicked, revoke, [view, key] {
          view->change([&key](s::Settings& st) { std::erase(st.advanced.allowed_link_commands, key); });
        });
        auto* r = new Row(Icon::Lock, revoke);
        r->set_texts(what, {});
        rows_column->addWidget(r);
        listed->rows.emplace_back(r, revoke);
      }
      apply_palette_tree(rows, theme::palette_for(st.general.theme));
    });
  }

  auto* reset = new Button("reset-all", Button::Style::Reset, page);
  QObject::connect(reset, &Pressable::clicked, reset, [view] {
    AppState* app = view->app();
    if (!app) return;
    const s::Settings before_reset = *app->settings;
    view->change([](s::Settings& st) { st = reset_all(st); });
    apply_running_effects(view, before_reset);
  });
  auto* reset_row = new QHBoxLayout;
  reset_row->addWidget(reset);
  reset_row->addStretch(1);
  page->column()->addLayout(reset_row);

  page->on_sync([=](const s::Settings& st) {
    const auto& px = st.advanced.proxy;
    for (QWidget* w : proxy_rows) w->setVisible(px.kind != s::ProxyKind::Off);
    const auto editing = view->advanced_editing();
    const auto sel = view->selection();
    auto plain = [&](FieldBox* box, AdvancedField f, const std::string& stored, const QString& placeholder) {
      const bool ed = editing == f;
      box->set_state(QString::fromStdString(ed ? view->edit_buffer() : stored), placeholder, ed, sel.anchor,
                     sel.head, false);
    };
    plain(host, AdvancedField::Host, trim_unicode(px.host), fixed("127.0.0.1"));
    plain(port, AdvancedField::Port, px.port == 0 ? std::string() : std::to_string(px.port),
          fixed(px.kind == s::ProxyKind::Socks5 ? "1080" : "8080"));
    plain(user, AdvancedField::Username, trim_unicode(px.username), t("settings-transcribe-key-empty"));
    const bool reveal = view->reveal_advanced_secret();
    auto secret = [&](FieldBox* box, AdvancedField f, const std::string& stored, const QString& placeholder) {
      const bool ed = editing == f;
      box->set_state(QString::fromStdString(secret_display(ed ? view->edit_buffer() : stored, ed, reveal)),
                     placeholder, ed, sel.anchor, sel.head, true);
    };
    secret(pass, AdvancedField::Password, px.password, t("settings-transcribe-key-empty"));
    secret(unsplash, AdvancedField::UnsplashKey, st.advanced.unsplash_access_key,
           t("settings-unsplash-key-empty"));
    pass_eye->set_revealed(reveal);
    unsplash_eye->set_revealed(reveal);
    reset->set_label(t("settings-reset-all"));
  });
}

// ---- Export -------------------------------------------------------------------------------------

void build_export(Page* page, SettingsView* view) {
  header(page, Icon::UploadSimple, "settings-quick-export-settings", "settings-quick-export-hint");
  Card* c1 = card(page);
  auto* fmt = choices(
      page, "fmt", {"MP4", "MOV", "HEVC", "ProRes", "GIF", "XML"}, 360,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.quick_export.format = static_cast<s::ExportFormat>(std::clamp(i, 0, 5));
          st.quick_export.fps = s::fit_quick_export_fps(st.quick_export.format, st.quick_export.fps);
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.quick_export.format) == i; },
      std::vector<bool>(6, true));
  row(page, c1, Icon::VideoCamera, "common-format", "settings-export-container", fmt);

  auto* fps = new ChoiceBar("fps", {}, 160, [view](int i) {
    view->change([i](s::Settings& st) {
      const auto list = fps_choices(st.quick_export.format);
      if (i >= 0 && static_cast<size_t>(i) < list.size()) st.quick_export.fps = list[static_cast<size_t>(i)];
    });
  });
  Row* fps_row = row(page, c1, Icon::SlidersHorizontal, "common-frame-rate", "settings-export-fps-hint", fps);
  page->on_sync([fps, fps_row](const s::Settings& st) {
    const bool gif = st.quick_export.format == s::ExportFormat::Gif;
    const auto list = fps_choices(st.quick_export.format);
    std::vector<QString> labels;
    for (uint32_t v : list) labels.push_back(QString::number(v));
    fps->set_labels(labels);
    fps->set_slot(gif ? 320 : 160);
    fps->set_selected([&](int i) { return list[static_cast<size_t>(i)] == st.quick_export.fps; });
    fps_row->set_texts(t("common-frame-rate"),
                       t(gif ? "settings-export-gif-fps-hint" : "settings-export-fps-hint"));
  });

  auto* res = choices(
      page, "res", {"common-original", "720p", "1080p", "4K"}, 280,
      [view](int i) {
        view->change([i](s::Settings& st) {
          static constexpr s::ExportResolution kByChip[] = {
              s::ExportResolution::Original, s::ExportResolution::P720, s::ExportResolution::P1080,
              s::ExportResolution::Uhd4k};
          st.quick_export.resolution = i >= 0 && i < 4 ? kByChip[i] : s::ExportResolution::Original;
        });
      },
      [](const s::Settings& st, int i) {
        static constexpr int kChipOf[] = {1, 2, 3, 0};  // p720, p1080, uhd4k, original
        return kChipOf[static_cast<int>(st.quick_export.resolution)] == i;
      },
      {false, true, true, true});
  row(page, c1, Icon::Crop, "common-resolution", "settings-export-size-hint", res);

  // The compression block: the row's line, then the chosen preset's hint.
  auto* block = new QWidget(c1);
  auto* bcol = new QVBoxLayout(block);
  bcol->setContentsMargins(16, 14, 16, 14);
  bcol->setSpacing(10);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  line->addWidget(new IconTile(Icon::FilmStrip, block), 0, Qt::AlignVCenter);
  auto* label = new RowLabel(block);
  line->addWidget(label, 1);
  auto* cmp = choices(
      page, "cmp",
      {"export-compression-studio", "export-compression-social", "export-compression-web",
       "export-compression-web-low"},
      360,
      [view](int i) {
        view->change([i](s::Settings& st) {
          st.quick_export.compression = static_cast<s::ExportCompression>(std::clamp(i, 0, 3));
        });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.quick_export.compression) == i; });
  line->addWidget(cmp, 0, Qt::AlignVCenter);
  bcol->addLayout(line);
  auto* cmp_hint = new TextLabel({}, 12, 400, TextLabel::Role::Secondary, block);
  cmp_hint->setObjectName("cmp-hint");
  cmp_hint->setWordWrap(true);
  cmp_hint->setContentsMargins(44, 0, 0, 0);
  bcol->addWidget(cmp_hint);
  c1->add(block);
  page->on_sync([label, cmp_hint](const s::Settings& st) {
    label->title->setText(t("settings-compression"));
    label->hint->setText(t("settings-compression-hint"));
    static constexpr const char* kHints[] = {"export-compression-studio-hint",
                                             "export-compression-social-hint", "export-compression-web-hint",
                                             "export-compression-web-low-hint"};
    cmp_hint->setText(t(kHints[static_cast<int>(st.quick_export.compression) & 3]));
  });

  Card* c2 = card(page);
  row(page, c2, Icon::Monitor, "settings-show-quick-export", "settings-show-quick-export-hint",
      flag_switch(page, view, "qe-widget",
                  [](s::Settings& st) -> bool& { return st.quick_export.show_widget_after_record; }));
  row(page, c2, Icon::Folder, "settings-always-keep-project", "settings-always-keep-project-hint",
      flag_switch(page, view, "qe-save",
                  [](s::Settings& st) -> bool& { return st.quick_export.always_save_project; }));
}

// ---- AI ------------------------------------------------------------------------------------------

void build_ai(Page* page, SettingsView* view) {
  using G = SettingsView::Group;
  header(page, Icon::ChatCircle, "settings-ai-chat", "settings-ai-hint");
  Card* c = card(page);
  auto* provider = choices(
      page, "ai-provider", {"settings-ai-off", "OpenAI", "Claude"}, 0,
      [view](int i) {
        view->change(
            [i](s::Settings& st) { st.ai_chat.provider = static_cast<s::AiProvider>(std::clamp(i, 0, 2)); });
      },
      [](const s::Settings& st, int i) { return static_cast<int>(st.ai_chat.provider) == i; },
      {false, true, true});
  row(page, c, Icon::ChatCircle, "settings-ai-provider", "settings-ai-provider-hint", provider);
  auto* key = field_box(view, "ai-api-key", G::Ai, 0);
  auto* eye = new EyeButton("ai-key-eye");
  QObject::connect(eye, &Pressable::clicked, eye, [view] { view->toggle_ai_reveal(); });
  row(page, c, Icon::Keyboard, "settings-ai-key", "settings-ai-key-hint", secret_control(key, eye));
  credential_notice(page, c, view, s::Credential::AiKey, "ai-api-key-keep");
  auto* model = field_box(view, "ai-model", G::Ai, 1);
  row(page, c, Icon::PencilSimple, "settings-ai-model", "settings-ai-model-hint", model);
  const int before = c->column()->count();
  auto* base = field_box(view, "ai-base", G::Ai, 2);
  row(page, c, Icon::House, "settings-ai-base-url", "settings-ai-base-url-hint", base);
  std::vector<QWidget*> base_rows;
  for (int i = before; i < c->column()->count(); ++i)
    if (QWidget* w = c->column()->itemAt(i)->widget()) base_rows.push_back(w);
  page->on_sync([=](const s::Settings& st) {
    const auto& ai = st.ai_chat;
    for (QWidget* w : base_rows) w->setVisible(ai.provider != s::AiProvider::Anthropic);
    const auto editing = view->ai_editing();
    const auto sel = view->selection();
    const bool ked = editing == AiField::Key;
    key->set_state(QString::fromStdString(
                       secret_display(ked ? view->edit_buffer() : ai.api_key, ked, view->reveal_ai_key())),
                   t("settings-transcribe-key-empty"), ked, sel.anchor, sel.head, true);
    eye->set_revealed(view->reveal_ai_key());
    const bool med = editing == AiField::Model;
    model->set_state(QString::fromStdString(med ? view->edit_buffer() : ai.model),
                     QString::fromUtf8(ai_model_placeholder(ai.provider).data()), med, sel.anchor, sel.head,
                     false);
    const bool bed = editing == AiField::BaseUrl;
    base->set_state(QString::fromStdString(bed ? view->edit_buffer() : ai.base_url),
                    QString::fromUtf8(kAiDefaultEndpoint.data()), bed, sel.anchor, sel.head, false);
  });
}

// ---- Editing --------------------------------------------------------------------------------------

void build_editing(Page* page, SettingsView* view) {
  header(page, Icon::PencilSimple, "common-edit", "settings-editing-defaults-hint");
  Card* c = card(page);
  row(page, c, Icon::Scan, "common-auto-zoom", "settings-default-auto-zoom",
      flag_switch(page, view, "auto-zoom", [](s::Settings& st) -> bool& { return st.editing.auto_zoom; }));
  row(page, c, Icon::Cursor, "common-show-cursor", "settings-draw-cursor",
      flag_switch(page, view, "show-cur", [](s::Settings& st) -> bool& { return st.editing.show_cursor; }));
  row(page, c, Icon::Circle, "common-smooth-follow", "settings-smooth-cursor-hint",
      flag_switch(page, view, "smooth", [](s::Settings& st) -> bool& { return st.editing.smooth_cursor; }));
  row(page, c, Icon::Lightning, "common-click-ripple", "settings-click-ripple-hint",
      flag_switch(page, view, "ripple", [](s::Settings& st) -> bool& { return st.editing.click_ripple; }));
  row(page, c, Icon::Keyboard, "settings-keystroke-overlay", "settings-keystroke-overlay-hint",
      flag_switch(page, view, "keys", [](s::Settings& st) -> bool& { return st.editing.show_keystrokes; }));
}

Page* build_page(SettingsPage which, SettingsView* view, QWidget* parent) {
  auto* page = new Page(parent);
  page->setObjectName(QString::fromUtf8(tab_element_id(which).data()) + "-page");
  switch (which) {
    case SettingsPage::General:
      build_general(page, view);
      break;
    case SettingsPage::Recording:
      build_recording(page, view);
      break;
    case SettingsPage::Screenshot:
      build_screenshot(page, view);
      break;
    case SettingsPage::Editing:
      build_editing(page, view);
      break;
    case SettingsPage::Export:
      build_export(page, view);
      break;
    case SettingsPage::Shortcuts:
      build_shortcuts(page, view);
      break;
    case SettingsPage::Transcription:
      build_transcription(page, view);
      break;
    case SettingsPage::Ai:
      build_ai(page, view);
      break;
    case SettingsPage::Advanced:
      build_advanced(page, view);
      break;
  }
  page->column()->addStretch(1);
  return page;
}

void apply_running_effects(SettingsView* view, const s::Settings& before) {
  AppState* app = view->app();
  if (!app) return;
  const s::Settings now = *app->settings;
  dlog::set_verbose(now.advanced.verbose_log);
  if (!view->capturing()) apply_keymap();
  if (now.general.locale != before.general.locale) i18n::apply(now.general.locale);
  bool editors = false;
  for (const auto& w : app->registry.list(WindowGroup::Editors))
    if (w) editors = true;
  native::set_dock_icon_hidden(now.general.hide_dock_icon && !editors);
  status_item::sync();
  if (now.general.open_at_login != before.general.open_at_login) {
    if (auto done = set_login_item(now.general.open_at_login); !done)
      dlog::log("settings: login item not changed: " + done.error());
  }
}

}  // namespace orvel_ui::windows::settings_window
