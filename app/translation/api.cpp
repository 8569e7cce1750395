#include "app/translation/api.hpp"

#ifndef GLIMARA_TRANSLATE_API_BASE
#define GLIMARA_TRANSLATE_API_BASE ""
#endif

namespace orvel_app::translation {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view api_base() {
  std::string_view base = GLIMARA_TRANSLATE_API_BASE;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

bool api_configured() { return !api_base().empty(); }

std::string api_url(std::string_view path) { return api_url_at(api_base(), path); }

std::string api_url_at(std::string_view base, std::string_view path) {
  while (!path.empty() && is_space(path.front())) path.remove_prefix(1);
  while (!path.empty() && is_space(path.back())) path.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  if (!path.empty()) {
    url += '/';
    url += path;
  }
  return url;
}

}  // namespace orvel_app::translation
