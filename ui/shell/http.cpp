#include "ui/shell/http.hpp"

#include <mutex>

namespace orvel_ui::http {

namespace {

struct Slot {
  std::mutex mutex;
  std::optional<std::string> uri;
};

Slot& slot() {
  static Slot* s = new Slot;  // never destroyed: agents may be built during exit
  return *s;
}

}  // namespace

void apply_proxy(const orvel_app::settings::ProxySettings& proxy) { set_proxy_uri(proxy.uri()); }

void set_proxy_uri(std::optional<std::string> uri) {
  if (uri && uri->empty()) uri.reset();
  std::lock_guard lock(slot().mutex);
  slot().uri = std::move(uri);
}

std::optional<std::string> proxy_uri() {
  std::lock_guard lock(slot().mutex);
  return slot().uri;
}

}  // namespace orvel_ui::http
