// The launcher's wiring as the application starts it, without fakes: every
// member of every interface between the rooms of the user interface is set,
// and a second install is refused while the first stays.
#include "launcher/wiring.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/shell/window_layer.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace {

using orvel_ui::WindowLayer;
using orvel_ui::windows::CaptureServices;
using orvel_ui::windows::WindowFlows;

// The names of the members left unset, and how many members were visited.
template <typename Port>
std::pair<std::vector<std::string>, size_t> unset_members(const Port& port) {
  std::vector<std::string> unset;
  size_t visited = 0;
  port.each([&](const char* name, const auto& member) {
    ++visited;
    if (!member) unset.emplace_back(name);
  });
  return {unset, visited};
}

// Every member is a std::function (all of one size), so the byte size of the
// record counts its members: a member added without a line in `each` fails.
template <typename Port>
void expect_every_member_set(const Port& port) {
  SCOPED_TRACE(Port::kName);
  const auto [unset, visited] = unset_members(port);
  EXPECT_EQ(visited * sizeof(std::function<void()>), sizeof(Port)) << "a member is missing from each()";
  EXPECT_TRUE(unset.empty()) << "first unset: " << unset.front();
}

TEST(LauncherWiring, InstallsEveryMemberOfEveryInterfaceOnce) {
  ASSERT_FALSE(orvel_ui::wiring::installed<WindowLayer>());
  orvel_launcher::install_wiring();
  ASSERT_TRUE(orvel_ui::wiring::installed<WindowLayer>());
  ASSERT_TRUE(orvel_ui::wiring::installed<WindowFlows>());
  ASSERT_TRUE(orvel_ui::wiring::installed<CaptureServices>());
  expect_every_member_set(orvel_ui::window_layer());
  expect_every_member_set(orvel_ui::windows::window_flows());
  expect_every_member_set(orvel_ui::windows::capture_services());

  // A second install is refused: the first record stays in place.
  const WindowLayer* first = &orvel_ui::window_layer();
#ifdef NDEBUG
  EXPECT_FALSE(orvel_ui::wiring::install(WindowLayer{}));
  EXPECT_EQ(&orvel_ui::window_layer(), first);
  expect_every_member_set(orvel_ui::window_layer());
#else
  EXPECT_DEATH(orvel_ui::wiring::install(WindowLayer{}), "installed once");
  EXPECT_EQ(&orvel_ui::window_layer(), first);
#endif
}

TEST(LauncherWiring, ATestDoubleCoversTheInstalledRecordForItsScopeOnly) {
  orvel_launcher::install_wiring();
  int opened = 0;
  {
    orvel_ui::wiring::TestDouble<WindowLayer> layer;
    EXPECT_TRUE(layer->switch_to_record_bar) << "a double starts as a copy of the installed record";
    layer->open_shot_history = [&] { ++opened; };
    orvel_ui::window_layer().open_shot_history();
    {
      orvel_ui::wiring::TestDouble<WindowLayer> inner{WindowLayer{}};
      EXPECT_FALSE(orvel_ui::window_layer().open_shot_history);
    }
    orvel_ui::window_layer().open_shot_history();
  }
  EXPECT_EQ(opened, 2);
  expect_every_member_set(orvel_ui::window_layer());
}

}  // namespace
