// Small HTTP servers on 127.0.0.1 for the tests of outgoing requests. Each
// answers a bounded number of connections, one at a time, and stops by itself.
// Header-only: only the test binaries that talk HTTP include it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

// Reads until the end of the request headers and, with Content-Length, the
// body. A client that asks to be told to go on ("Expect: 100-continue") is.
inline std::string read_request(int fd) {
  std::string data;
  char buf[65536];
  size_t need = std::string::npos;
  bool continued = false;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // Header names are matched in any case.
    std::string head = data.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (need == std::string::npos) {
      need = end + 4;
      if (const auto cl = head.find("content-length: "); cl != std::string::npos)
        need += std::stoul(head.substr(cl + 16));
    }
    if (!continued && head.find("expect: 100-continue") != std::string::npos && data.size() < need) {
      continued = true;
      const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(fd, go_on.data(), go_on.size(), MSG_NOSIGNAL);
    }
    if (data.size() >= need) break;
  }
  return data;
}

inline void send_all(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

inline std::string http_reply(int status, const std::string& body, const std::string& content_type = "") {
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  return head + "\r\n" + body;
}

// Listens on 127.0.0.1 and runs `serve` for up to `connections` clients.
class LocalServer {
 public:
  LocalServer(int connections, std::function<void(int)> serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections, serve = std::move(serve)] {
      for (int i = 0; i < connections; ++i) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) return;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        serve(client);
        ::close(client);
      }
    });
  }
  ~LocalServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace test_support
