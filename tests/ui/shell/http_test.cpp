// The HTTP agent against small servers on 127.0.0.1 made here: a plain HTTP
// server, an HTTP proxy and a SOCKS5 proxy, both with a login. Each server
// answers a bounded number of connections and stops by itself.
#include "ui/shell/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_http.hpp"
#include "support/sandbox.hpp"
#include "ui/dlog.hpp"

namespace {

namespace http = orvel_ui::http;

using test_support::LocalServer;
using test_support::read_request;
using test_support::send_all;

std::string reply(int status, const std::string& body) { return test_support::http_reply(status, body); }

class ShellHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    http::set_proxy_uri(std::nullopt);
  }
  void TearDown() override { http::set_proxy_uri(std::nullopt); }
  test_support::EnvGuard env_{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                              "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
};

TEST_F(ShellHttp, GetAndErrorStatuses) {
  std::vector<std::string> requests;
  LocalServer server(3, [&](int fd) {
    std::string req = read_request(fd);
    requests.push_back(req);
    send_all(fd, req.find("GET /missing") == 0 ? reply(404, "nope") : reply(200, "hello"));
  });
  auto ok = http::agent(30, true).get(server.url("/hi"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->headers["content-length"], "5");

  auto failed = http::agent(30, true).get(server.url("/missing"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("404"), std::string::npos) << failed.error();

  auto returned = http::agent(45, false).get(server.url("/missing"));
  ASSERT_TRUE(returned) << returned.error();
  EXPECT_EQ(returned->status, 404);
  EXPECT_EQ(returned->body, "nope");
}

TEST_F(ShellHttp, UnusableUrlsFail) {
  for (const char* url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    auto r = http::agent(5, true).get(url);
    EXPECT_FALSE(r) << url;
  }
}

TEST_F(ShellHttp, MultipartFormCarriesTheFilePart) {
  std::string request;
  LocalServer server(1, [&](int fd) {
    request = read_request(fd);
    send_all(fd, reply(200, "ok"));
  });
  const std::string json = "{\n  \"event_id\": \"18c-42\"\n}";
  auto r = http::agent(30, true).post_multipart(
      server.url("/upload"), {{"upload_file_minidump", "panic-18c-42.json", "application/json", json}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(request.rfind("POST /upload HTTP/1.1", 0), 0u) << request;
  EXPECT_NE(request.find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_NE(request.find("name=\"upload_file_minidump\"; filename=\"panic-18c-42.json\""), std::string::npos)
      << request;
  EXPECT_NE(request.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(request.find(json), std::string::npos);
}

TEST_F(ShellHttp, HttpProxyWithLogin) {
  std::string request;
  LocalServer proxy(1, [&](int fd) {
    request = read_request(fd);
    send_all(fd, reply(200, "via proxy"));
  });
  // "us er" / "p@ss:w" percent-encoded, as the settings make the address.
  http::set_proxy_uri("http://us%20er:p%40ss%3Aw@127.0.0.1:" + std::to_string(proxy.port()));
  auto r = http::agent(30, true).get("http://example.invalid/path");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_EQ(request.rfind("GET http://example.invalid/path HTTP/1.1", 0), 0u) << request;
  // base64("us er:p@ss:w")
  EXPECT_NE(request.find("Proxy-Authorization: Basic dXMgZXI6cEBzczp3"), std::string::npos) << request;
}

TEST_F(ShellHttp, Socks5ProxyWithLogin) {
  std::string login, target, request;
  LocalServer proxy(1, [&](int fd) {
    auto read_n = [&](size_t n) {
      std::string s;
      char c;
      while (s.size() < n && ::recv(fd, &c, 1, 0) == 1) s += c;
      return s;
    };
    std::string greet = read_n(2);
    read_n(static_cast<unsigned char>(greet[1]));
    send_all(fd, std::string("\x05\x02", 2));  // user and password
    std::string head = read_n(2);
    std::string user = read_n(static_cast<unsigned char>(head[1]));
    std::string plen = read_n(1);
    std::string pass = read_n(static_cast<unsigned char>(plen[0]));
    login = user + ":" + pass;
    send_all(fd, std::string("\x01\x00", 2));
    std::string req = read_n(4);
    if (req[3] == 3) {
      std::string len = read_n(1);
      target = read_n(static_cast<unsigned char>(len[0]));
    } else if (req[3] == 1) {
      std::string ip = read_n(4);
      target = std::to_string(static_cast<unsigned char>(ip[0])) + "." +
               std::to_string(static_cast<unsigned char>(ip[1])) + "." +
               std::to_string(static_cast<unsigned char>(ip[2])) + "." +
               std::to_string(static_cast<unsigned char>(ip[3]));
    }
    read_n(2);  // port
    send_all(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
    // The tunnel ends here: this server plays the target too.
    request = read_request(fd);
    send_all(fd, reply(200, "through socks"));
  });
  http::set_proxy_uri("socks5://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  auto r = http::agent(30, true).get("http://127.0.0.2/over");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "through socks");
  EXPECT_EQ(login, "alice:s3cret");
  EXPECT_EQ(target, "127.0.0.2");
  EXPECT_EQ(request.rfind("GET /over HTTP/1.1", 0), 0u) << request;
}

// An address that does not parse is logged without its password, and the
// request goes out directly.
TEST_F(ShellHttp, InvalidProxyIsLoggedWithoutPasswordAndIgnored) {
  LocalServer server(1, [&](int fd) {
    read_request(fd);
    send_all(fd, reply(200, "direct"));
  });
  http::set_proxy_uri("http://bob:hunter2@[::1");
  auto a = http::agent(30, true);
  EXPECT_FALSE(a.proxy());
  auto crumbs = orvel_ui::dlog::breadcrumbs();
  ASSERT_FALSE(crumbs.empty());
  const std::string& last = crumbs.back();
  EXPECT_NE(last.find("http: ignoring invalid proxy http://bob:***@[::1: "), std::string::npos) << last;
  EXPECT_EQ(last.find("hunter2"), std::string::npos) << last;
  auto r = a.get(server.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "direct");
  // One line for every agent built from the slot.
  auto mentions = [] {
    size_t n = 0;
    for (const std::string& line : orvel_ui::dlog::breadcrumbs())
      n += line.find("http: ignoring invalid proxy http://bob:***@[::1") != std::string::npos;
    return n;
  };
  const size_t before = mentions();
  (void)http::agent(30, true);
  (void)http::agent(45, false);
  EXPECT_EQ(mentions(), before + 2);
}

// An agent keeps the proxy it was built with; the next agent takes the new
// one.
TEST_F(ShellHttp, ProxyChangeAppliesToTheNextAgentOnly) {
  std::vector<std::string> seen;
  std::mutex m;
  auto proxy_named = [&](const std::string& name) {
    return [&, name](int fd) {
      read_request(fd);
      std::lock_guard lock(m);
      seen.push_back(name);
      send_all(fd, reply(200, name));
    };
  };
  LocalServer first(1, proxy_named("first"));
  LocalServer second(1, proxy_named("second"));
  http::set_proxy_uri("http://127.0.0.1:" + std::to_string(first.port()));
  const auto built_before = http::agent(30, true);
  http::set_proxy_uri("http://127.0.0.1:" + std::to_string(second.port()));
  auto a = built_before.get("http://example.invalid/a");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->body, "first");
  auto b = http::agent(30, true).get("http://example.invalid/b");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->body, "second");
}

TEST_F(ShellHttp, SilentServerTimesOut) {
  std::atomic<bool> done{false};
  LocalServer server(1, [&](int fd) {
    read_request(fd);
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  auto r = http::agent(1, true).get(server.url("/slow"));
  done = true;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();
}

TEST(ShellHttpAddress, ParseAndRedact) {
  struct Case {
    const char* uri;
    bool ok;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", true, "127.0.0.1", 8080, "", ""},
      {"socks5://u:p%40w@proxy.lan:1080", true, "proxy.lan", 1080, "u", "p@w"},
      {"http://[::1]:3128", true, "::1", 3128, "", ""},
      {"http://host", true, "host", 8080, "", ""},
      {"ftp://host:21", false, "", 0, "", ""},
      {"http://host:99999", false, "", 0, "", ""},
      {"http://[::1", false, "", 0, "", ""},
      {"http://ho st:1", false, "", 0, "", ""},
      {"host:1", false, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    auto p = http::parse_proxy(c.uri);
    ASSERT_EQ(p.has_value(), c.ok) << c.uri;
    if (!p) continue;
    EXPECT_EQ(p->host, c.host) << c.uri;
    EXPECT_EQ(p->port, c.port) << c.uri;
    EXPECT_EQ(p->user, c.user) << c.uri;
    EXPECT_EQ(p->password, c.password) << c.uri;
  }
  EXPECT_EQ(http::redact_uri("http://user:secret@host:1"), "http://user:***@host:1");
  EXPECT_EQ(http::redact_uri("socks5://host:1"), "socks5://host:1");
  EXPECT_EQ(http::redact_uri("http://user@host:1"), "http://user@host:1");
}

TEST(ShellHttpAddress, ApplyProxyFromSettings) {
  orvel_app::settings::ProxySettings p;
  p.kind = orvel_app::settings::ProxyKind::Socks5;
  p.host = "10.0.0.9";
  p.port = 9050;
  http::apply_proxy(p);
  EXPECT_EQ(http::proxy_uri(), "socks5://10.0.0.9:9050");
  p.kind = orvel_app::settings::ProxyKind::Off;
  http::apply_proxy(p);
  EXPECT_FALSE(http::proxy_uri());
}

}  // namespace
