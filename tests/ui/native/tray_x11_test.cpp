// The picker monitors beside a real tray host (trayer, an XEmbed tray) and a
// real window manager: a right click on the tray icon while a picker is open
// cancels the picker and still opens the status menu; a right click on any
// other window of ours only cancels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <memory>

#include "ui/foundation_x11_env.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"

namespace {

using namespace orvel_ui;
using foundation_test::wait_for;

// A small XEmbed tray at the top right of the screen.
class Trayer {
 public:
  Trayer()
      : pid_(test_support::spawn_quiet({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                        "request", "--height", "32", "--transparent", "false",
                                        "--SetDockType", "false", "--SetPartialStrut", "false"})) {}
  ~Trayer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Trayer(const Trayer&) = delete;
  Trayer& operator=(const Trayer&) = delete;

 private:
  pid_t pid_;
};

// A window of ours that counts the context menus asked of it.
class MenuView : public View {
 public:
  int context_menus = 0;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::darkCyan); }
  void contextMenuEvent(QContextMenuEvent*) override { ++context_menus; }
};

TEST(FoundationTray, ARightClickOnTheTrayIconCancelsThePickerAndStillOpensTheMenu) {
  foundation_test::ensure_desktop();
  foundation_test::Observer x;
  Trayer trayer;
  ASSERT_TRUE(wait_for([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host";

  QPixmap picture(22, 22);
  picture.fill(Qt::darkMagenta);
  QSystemTrayIcon icon{QIcon(picture)};
  QMenu menu;
  menu.addAction(QStringLiteral("Quit"));
  icon.setContextMenu(&menu);
  icon.show();
  // The tray lays its icons out after embedding them: wait until the icon
  // is on the screen and stays where it is.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QRect last;
  QElapsedTimer still;
  still.start();
  ASSERT_TRUE(wait_for([&] {
    const QRect now = icon.geometry();
    if (now != last) {
      last = now;
      still.restart();
    }
    return now.width() > 0 && screen.contains(now) && still.elapsed() > 300;
  })) << "the icon never embedded";

  WindowOptions o;
  o.title_bar = false;
  o.focus = false;
  o.movable = false;
  o.bounds = QRect(200, 300, 300, 200);
  auto* view = open_window(std::make_unique<MenuView>(), o);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));

  native::install_picker_monitors();
  const QPoint on_icon = icon.geometry().center();
  x.move_pointer(on_icon.x(), on_icon.y());
  QTest::qWait(50);  // the pointer is over the icon before the button goes down
  x.right_click();
  EXPECT_TRUE(wait_for([] { return native::PICKER_CANCEL.load(); }));
  EXPECT_TRUE(wait_for([&] { return menu.isVisible(); })) << "the status menu must still open";
  menu.hide();
  ASSERT_TRUE(wait_for([&] { return !menu.isVisible(); }));

  native::PICKER_CANCEL = false;
  x.move_pointer(350, 400);
  QTest::qWait(50);
  x.right_click();
  EXPECT_TRUE(wait_for([] { return native::PICKER_CANCEL.load(); }));
  QTest::qWait(100);
  EXPECT_EQ(view->context_menus, 0) << "a cancelling click on our own window is swallowed";

  native::remove_picker_monitors();
  x.right_click();
  EXPECT_TRUE(wait_for([&] { return view->context_menus == 1; }));
  EXPECT_FALSE(native::PICKER_CANCEL.load());
  delete view->window();
}

}  // namespace
