// Crash-report upload against a collector on 127.0.0.1 made here: the form
// each report becomes, what moves to "uploaded" and what stays pending, and
// the refusal of plain-http endpoints that are not this machine.
#include "ui/shell/crash_upload.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector.hpp"
#include "support/sandbox.hpp"
#include "ui/dlog.hpp"
#include "ui/shell/crash.hpp"

namespace {

namespace fs = std::filesystem;
namespace crash = orvel_ui::crash;
using namespace std::chrono_literals;

bool logged(const std::string& needle) {
  for (const std::string& line : orvel_ui::dlog::breadcrumbs())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

class ShellCrashUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      test_support::set_env(name, std::nullopt);
    test_support::set_env("HOME", dir_.path().string());
    test_support::set_env("XDG_STATE_HOME", (dir_.path() / "state").string());
    pending_ = crash::crashes_root() / "pending";
    uploaded_ = crash::crashes_root() / "uploaded";
    fs::create_directories(pending_);
  }
  fs::path report(const std::string& name, const std::string& bytes) {
    std::ofstream(pending_ / name, std::ios::binary) << bytes;
    return pending_ / name;
  }

  test_support::EnvGuard env_{"HOME",      "XDG_STATE_HOME", "http_proxy", "HTTP_PROXY",
                              "all_proxy", "ALL_PROXY",      "no_proxy",   "NO_PROXY"};
  test_support::TempDir dir_{"shell2-crash"};
  fs::path pending_, uploaded_;
};

TEST_F(ShellCrashUpload, AcceptedReportsMoveAndAFailedOneStaysPending) {
  const std::vector<fs::path> reports = {report("panic-a.json", "{\"n\":1}"),
                                         report("panic-b.json", "{\"n\":2}"),
                                         report("panic-c.json", std::string(5000, 'x'))};
  test_support::Collector collector({200, 500, 200});
  crash::upload_reports(reports, collector.url());

  EXPECT_TRUE(fs::exists(uploaded_ / "panic-a.json"));
  EXPECT_TRUE(fs::exists(pending_ / "panic-b.json"));
  EXPECT_FALSE(fs::exists(uploaded_ / "panic-b.json"));
  EXPECT_TRUE(fs::exists(uploaded_ / "panic-c.json"));
  EXPECT_FALSE(fs::exists(pending_ / "panic-a.json"));
  EXPECT_TRUE(logged("crash: upload " + (pending_ / "panic-b.json").string() + " failed: http status: 500"));

  EXPECT_TRUE(logged("crash: uploaded " + (uploaded_ / "panic-c.json").string()));

  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Posted in list order, each a form with the one file part and the bytes unchanged.
  const char* names[] = {"panic-a.json", "panic-b.json", "panic-c.json"};
  const std::string bodies[] = {"{\"n\":1}", "{\"n\":2}", std::string(5000, 'x')};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& r = requests[i];
    EXPECT_TRUE(r.starts_with("POST /submit ")) << r.substr(0, 40);
    EXPECT_NE(r.find("multipart/form-data"), std::string::npos);
    EXPECT_NE(r.find("name=\"upload_file_minidump\"; filename=\"" + std::string(names[i]) + "\""),
              std::string::npos);
    EXPECT_NE(r.find("Content-Type: application/json\r\n\r\n" + bodies[i] + "\r\n"), std::string::npos);
  }
}

TEST_F(ShellCrashUpload, UnreadableReportIsSkippedAndTheRestGoOn) {
  const fs::path missing = pending_ / "panic-gone.json";
  const std::vector<fs::path> reports = {missing, report("panic-z.json", "{}")};
  test_support::Collector collector({200});
  crash::upload_reports(reports, collector.url());
  EXPECT_TRUE(logged("crash: upload " + missing.string() + " failed: "));
  EXPECT_TRUE(fs::exists(uploaded_ / "panic-z.json"));
}

TEST_F(ShellCrashUpload, PlainHttpToAnotherMachineIsRefusedBeforeAnyConnection) {
  const fs::path r = report("panic-r.json", "{\"breadcrumbs\":[\"secret\"]}");
  // Refused before any name lookup or connection, so no traffic leaves here.
  crash::upload_reports({r}, "http://collector.invalid/submit");
  EXPECT_TRUE(fs::exists(r));
  EXPECT_TRUE(logged("crash: upload " + r.string() + " failed: crash reports go only to https"));

  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://crash.example.org/submit", true},
      {"HTTPS://crash.example.org", true},
      {"http://127.0.0.1:9000/x", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost/x", true},
      {"http://LOCALHOST:1/x", true},
      {"http://[::1]:8080/x", true},
      {"http://user:pw@127.0.0.1/x", true},
      {"http://crash.example.org/submit", false},
      {"http://127.0.0.1.example.org/x", false},
      {"http://localhost.example.org/x", false},
      {"http://example.org/?h=127.0.0.1", false},
      {"http://127.0.0.1@example.org/x", false},
      {"http://128.0.0.1/x", false},
      {"http://[::2]/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(!crash::endpoint_refusal(row.url), row.allowed) << row.url;
}

// A collector that redirects elsewhere (here to a plain-http address of
// another machine) does not get the report sent on: nothing follows the
// redirect and the report stays pending.
TEST_F(ShellCrashUpload, ARedirectIsNotFollowedAndTheReportStaysPending) {
  const fs::path r = report("panic-redirect.json", "{\"breadcrumbs\":[\"secret\"]}");
  std::vector<std::string> seen;
  std::mutex mutex;
  test_support::LocalServer redirector(1, [&](int client) {
    std::string request = test_support::read_request(client);
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(request));
    }
    test_support::send_all(client,
                           "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://collector.invalid/submit\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
  });
  crash::upload_reports({r}, redirector.url("/submit"));
  EXPECT_TRUE(fs::exists(r));
  EXPECT_FALSE(fs::exists(uploaded_ / "panic-redirect.json"));
  EXPECT_TRUE(logged("crash: upload " + r.string() + " failed: http status: 307"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ShellCrashUpload, SpawnStartsOnlyWithReportingAnEndpointAndReports) {
  orvel_app::settings::AdvancedSettings advanced;
  advanced.crash_reporting = true;
  advanced.crash_upload_url = "   ";
  report("panic-s.json", "{}");
  report("notes.txt", "x");
  report("UPPER.JSON", "{}");
  EXPECT_FALSE(crash::spawn_upload(advanced));
  advanced.crash_upload_url.reset();
  EXPECT_FALSE(crash::spawn_upload(advanced));

  report("panic-b.json", "{\"n\":\"b\"}");
  report(".json", "{}");
  test_support::Collector collector({200, 200});
  advanced.crash_upload_url = collector.url();
  advanced.crash_reporting = false;
  EXPECT_FALSE(crash::spawn_upload(advanced));
  advanced.crash_reporting = true;
  ASSERT_TRUE(crash::spawn_upload(advanced));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!(fs::exists(uploaded_ / "panic-s.json") && fs::exists(uploaded_ / "panic-b.json")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(uploaded_ / "panic-s.json"));
  EXPECT_TRUE(fs::exists(uploaded_ / "panic-b.json"));
  // Only the two reports were sent, in the byte order of their names; the
  // others are no reports.
  EXPECT_TRUE(fs::exists(pending_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(pending_ / "UPPER.JSON"));
  EXPECT_TRUE(fs::exists(pending_ / ".json"));
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("filename=\"panic-b.json\""), std::string::npos);
  EXPECT_NE(requests[1].find("filename=\"panic-s.json\""), std::string::npos);

  // Nothing pending: no thread.
  fs::remove(pending_ / "notes.txt");
  fs::remove(pending_ / "UPPER.JSON");
  fs::remove(pending_ / ".json");
  EXPECT_FALSE(crash::spawn_upload(advanced));
}

}  // namespace
