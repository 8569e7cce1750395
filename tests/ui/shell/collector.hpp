// A crash-report collector on 127.0.0.1 for the upload tests: it answers
// each request with the next status of its list and keeps what it was sent.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/local_http.hpp"

namespace test_support {

// A collector on 127.0.0.1 that answers each request with the next status of
// its list and keeps what it was sent. It stops after the list is used up or
// after 30 s without a client.
class Collector {
 public:
  explicit Collector(std::vector<int> statuses)
      : statuses_(std::move(statuses)), server_(static_cast<int>(statuses_.size()), [this](int client) {
          std::string request = read_request(client);
          int status = 0;
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
            status = statuses_[requests_.size() - 1];
          }
          // The body never decides: only the status does.
          send_all(client, http_reply(status, status == 200 ? "{\"error\":\"rejected\"}" : "no"));
        }) {}
  std::string url() const { return server_.url("/submit"); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Declared before the server, whose thread uses them from its start and
  // stops before they go.
  const std::vector<int> statuses_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  LocalServer server_;
};

}  // namespace test_support
