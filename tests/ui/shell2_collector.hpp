// A crash-report collector on 127.0.0.1 for the upload tests: it answers
// each request with the next status of its list and keeps what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Reads one request whole: headers, then Content-Length bytes of body. Says
// "100 Continue" when the client waits for it.
inline std::string read_request(int fd) {
  std::string data;
  char buf[8192];
  size_t need = std::string::npos;
  bool continued = false;
  while (data.size() < need) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    const size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos || need != std::string::npos) continue;
    std::string head = data.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    need = end + 4;
    if (size_t cl = head.find("content-length: "); cl != std::string::npos) need += std::stoul(head.substr(cl + 16));
    if (!continued && head.find("expect: 100-continue") != std::string::npos) {
      continued = true;
      const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(fd, cont.data(), cont.size(), MSG_NOSIGNAL);
    }
  }
  return data;
}

// A collector on 127.0.0.1 that answers each request with the next status of
// its list and keeps what it was sent. It stops after the list is used up or
// after 30 s without a client.
class Collector {
 public:
  explicit Collector(std::vector<int> statuses) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, statuses = std::move(statuses)] {
      for (int status : statuses) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) return;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::string request = read_request(client);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(request));
        }
        // The body never decides: only the status does.
        const std::string body = status == 200 ? "{\"error\":\"rejected\"}" : "no";
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~Collector() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/submit"; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace test_support
