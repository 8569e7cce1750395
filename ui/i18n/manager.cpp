// Placeholder until the Fluent reader and the catalogue land: every lookup
// answers with the message id, which is the manager's documented last resort.
#include "ui/i18n/manager.hpp"

#include <mutex>

namespace orvel_ui::i18n {
namespace {
std::mutex g_lock;
LanguageId g_locale = en_us();
std::optional<std::string> g_requested = std::string("en-US");
}  // namespace

std::string LanguageId::to_string() const {
  std::string s = language.value_or("und");
  if (script) s += "-" + *script;
  if (region) s += "-" + *region;
  return s;
}

LanguageId en_us() { return {"en", std::nullopt, "US", std::nullopt}; }
LanguageId zh_cn() { return {"zh", std::nullopt, "CN", std::nullopt}; }

LanguageId negotiate(std::string_view text) {
  if (text.size() >= 2 && (text[0] | 0x20) == 'z' && (text[1] | 0x20) == 'h') return zh_cn();
  return en_us();
}

void init(std::optional<std::string> requested) {
  std::lock_guard lock(g_lock);
  g_locale = requested ? negotiate(*requested) : en_us();
  g_requested = std::move(requested);
}
void boot(std::optional<std::string> requested) { init(std::move(requested)); }
void apply(std::optional<std::string> requested) { init(std::move(requested)); }

LanguageId current_locale() {
  std::lock_guard lock(g_lock);
  return g_locale;
}
std::optional<std::string> requested_locale() {
  std::lock_guard lock(g_lock);
  return g_requested;
}

std::string lookup(std::string_view id, const Args&) { return std::string(id); }

QString t(std::string_view id) { return QString::fromStdString(lookup(id)); }
QString t_count(std::string_view id, std::uint64_t) { return t(id); }
QString t_app_name(std::string_view id, std::string_view) { return t(id); }
QString t_arg(std::string_view id, std::string_view, std::string) { return t(id); }
QString t_arg_shared(std::string_view id, std::string_view, const QString&) { return t(id); }
QString t_arg_u32(std::string_view id, std::string_view, std::uint32_t) { return t(id); }
QString t_arg_i32(std::string_view id, std::string_view, std::int32_t) { return t(id); }
QString t_arg2_i32(std::string_view id, std::string_view, std::int32_t, std::string_view,
                   std::int32_t) {
  return t(id);
}
QString t_version_build(std::string_view id, std::string, std::string) { return t(id); }

}  // namespace orvel_ui::i18n
