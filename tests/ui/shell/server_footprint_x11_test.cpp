// What the real glimara binary holds on the X server does not grow with use:
// after takes (started by a link, stopped with the record bar's Stop) and
// full-screen captures by their links, once the windows they bring up have
// gone, the program's clients hold no more windows, pixmaps, pictures, GCs
// or passive grabs than after the first of them, and the whole server no
// more passive grabs (the window manager's bindings on every window it
// frames). Each of those is walked by the server on every frame the area
// picker draws, so what a day's use leaves behind slows the picker.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/x_resources.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The X-Resource client ids of every client of process `pid`.
std::vector<uint32_t> clients_of(xcb_connection_t* c, uint32_t pid) {
  using namespace test_support::x_resources_detail;
  std::vector<std::pair<uint32_t, uint32_t>> all;  // base, mask
  const std::vector<uint8_t> r = ask(c, 1, {});    // QueryClients
  for (uint32_t i = 0; i < word(r, 8); ++i) all.emplace_back(word(r, 32 + i * 8), word(r, 36 + i * 8));
  // QueryClientIds, one selector: every client, the local-process mask.
  const std::vector<uint8_t> ids = ask(c, 4, {1, 0, 2});
  std::vector<uint32_t> out;
  size_t at = 32;
  for (uint32_t i = 0; i < word(ids, 8) && at + 12 <= ids.size(); ++i) {
    const uint32_t client = word(ids, at), mask = word(ids, at + 4), length = word(ids, at + 8);
    if (mask == 2 && length == 4 && word(ids, at + 12) == pid)
      for (const auto& [base, m] : all)
        if ((client & ~m) == base) out.push_back(base);
    at += 12 + length;
  }
  return out;
}

class ServerFootprint : public test_support::DrivesTheApp<::testing::Test> {
 protected:
  ServerFootprint() : DrivesTheApp("server-footprint") {}

  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    ASSERT_TRUE(s.save());
    ASSERT_TRUE(app_.start_session());
    // A window manager frames and binds its buttons on every window the
    // program leaves mapped: what a user's desktop does.
    app_.start_openbox();
    ASSERT_TRUE(app_.launch());
    conn_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    // The program's process, from its capture bar.
    std::optional<std::string> bar;
    ASSERT_TRUE(wait_serving([&] {
      return (bar = test_support::visible_window("Glimara Capture Bar", home() / "search.txt")).has_value();
    })) << log_text();
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 1, 11, "_NET_WM_PID"), nullptr);
    ASSERT_TRUE(atom);
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(conn_,
                               xcb_get_property(conn_, 0, static_cast<xcb_window_t>(std::stoul(*bar)),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 1),
                               nullptr);
    std::free(atom);
    if (p && xcb_get_property_value_length(p) == 4)
      pid_ = *static_cast<const uint32_t*>(xcb_get_property_value(p));
    std::free(p);
    ASSERT_NE(pid_, 0u) << "the capture bar names no process";
  }
  void TearDown() override {
    if (conn_) xcb_disconnect(conn_);
    DrivesTheApp::TearDown();
  }

  // The program's resources on the server by kind, summed over its clients
  // (the capture layer and the hotkeys speak on connections of their own),
  // and every client's passive grabs as "server PASSIVE GRAB".
  std::map<std::string, uint32_t> footprint() {
    std::map<std::string, uint32_t> out;
    for (const uint32_t client : clients_of(conn_, pid_))
      for (const auto& [kind, n] : test_support::client_resources(conn_, client)) out[kind] += n;
    for (const uint32_t client : test_support::all_clients(conn_)) {
      const auto r = test_support::client_resources(conn_, client);
      if (const auto it = r.find("PASSIVE GRAB"); it != r.end()) out["server PASSIVE GRAB"] += it->second;
    }
    return out;
  }

  // The kinds that grew past `base`, in one line; empty when none did.
  std::string grown(const std::map<std::string, uint32_t>& base) {
    static const char* const kinds[] = {
        "WINDOW", "PIXMAP", "PICTURE", "GC", "CURSOR", "PASSIVE GRAB", "server PASSIVE GRAB"};
    const auto now = footprint();
    std::string out;
    for (const char* kind : kinds) {
      const auto count = [&](const std::map<std::string, uint32_t>& m) {
        const auto it = m.find(kind);
        return it == m.end() ? 0u : it->second;
      };
      if (count(now) > count(base))
        out += std::string(kind) + " " + std::to_string(count(base)) + " -> " + std::to_string(count(now)) +
               "; ";
    }
    return out;
  }

  size_t pngs() const {
    const fs::path shots = home() / "Pictures" / "Glimara";
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shots, ec))
      if (e.path().extension() == ".png") ++n;
    return n;
  }

  // One take and `links` full-screen captures, each waited for.
  void use(int links) {
    const size_t takes = test_support::count_in(log_text(), "present_saved_recording_light");
    const size_t started = test_support::count_in(log_text(), "begin_recording: live ready");
    open_url("glimara://record-fullscreen?display=1");
    // The Stop of a take still starting does nothing: this take's own start first.
    ASSERT_TRUE(wait_serving([&] {
      return test_support::count_in(log_text(), "begin_recording: live ready") > started;
    })) << log_text();
    ASSERT_NO_FATAL_FAILURE(stop_take_from_record_bar());
    ASSERT_TRUE(wait_serving(
        [&] { return test_support::count_in(log_text(), "present_saved_recording_light") > takes; }, 120s))
        << log_text();
    const size_t had = pngs();
    for (int i = 0; i < links; ++i) open_url("glimara://capture-fullscreen?action=save");
    ASSERT_TRUE(wait_serving([&] { return pngs() >= had + static_cast<size_t>(links); }, 120s)) << log_text();
  }

  // Waits for the windows of a take's end (the record bar, a toast) to go:
  // the footprint reads the same twice, a second apart.
  std::map<std::string, uint32_t> settled() {
    std::map<std::string, uint32_t> last = footprint(), now;
    wait_serving(
        [&] {
          std::this_thread::sleep_for(1s);
          now = footprint();
          const bool same = now == last;
          last = now;
          return same && !test_support::visible_window("Orvel Record Bar", home() / "search.txt") &&
                 !test_support::visible_window("Orvel Shot Toast", home() / "search.txt");
        },
        120s);
    return last;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  xcb_connection_t* conn_ = nullptr;
  uint32_t pid_ = 0;
};

TEST_F(ServerFootprint, TakesAndCaptureLinksLeaveNothingBehindOnTheServer) {
  // The first take and captures make what the program keeps for the next
  // ones (the record bar's colormap, a cursor, the capture bar).
  ASSERT_NO_FATAL_FAILURE(use(3));
  const auto base = settled();
  ASSERT_GT(base.count("WINDOW"), 0u) << "the program's clients were not found on the server";
  ASSERT_GT(base.count("PASSIVE GRAB"), 0u) << "the hotkeys hold no grab";

  for (int round = 0; round < 4; ++round) ASSERT_NO_FATAL_FAILURE(use(5));
  settled();
  std::string more;
  EXPECT_TRUE(wait_serving([&] { return (more = grown(base)).empty(); }, 60s))
      << "after four more takes and twenty captures: " << more;
}

}  // namespace
