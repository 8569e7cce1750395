// Stands in for the application inside an install tree that a test lays out
// (copied to <root>/app-<version>/bin/): it runs the real About window and
// the real General page there, on the offscreen platform, so that what they
// read from the running program's place is what a release would read.
//
//   installed_release about   prints the About window's version line
//   installed_release login   clicks "Open at login" on the General page
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/i18n/manager.hpp"
#include "ui/shell/about_window.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/text/selectable.hpp"
#include "ui/view.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/settings/settings_view.hpp"

using orvel_ui::WindowSlot;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string mode = argv[1];
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  orvel_ui::i18n::boot(std::string("en-US"));
  orvel_app::settings::Settings st;
  st.general.locale = "en-US";
  orvel_ui::AppState app(st, nullptr);
  orvel_ui::state::set_app_state(&app);
  if (mode == "about") {
    orvel_ui::windows::AboutView* about = orvel_ui::windows::open_about();
    auto* line = about ? about->findChild<orvel_ui::selectable::SelectableText*>("about-version") : nullptr;
    if (!line) return 1;
    std::printf("%s\n", line->text().c_str());
    return 0;
  }
  if (mode == "login") {
    orvel_ui::windows::open_settings_page(app, orvel_ui::windows::settings_window::SettingsPage::General);
    auto* view =
        orvel_ui::windows::settings_window::settings_view_of(app.registry.registered(WindowSlot::Settings));
    QWidget* toggle = view ? orvel_ui::find_element(view, u"login") : nullptr;
    if (!toggle) return 1;
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    return app.settings->general.open_at_login ? 0 : 1;
  }
  return 2;
}
