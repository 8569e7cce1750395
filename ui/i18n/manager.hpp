// The localisation manager: every text the application shows is looked up
// here by its message id. One process-wide locale (en-US or zh-CN) behind a
// lock; Fluent bundles built lazily per thread; lookups fall back from the
// current locale to en-US and then to the id itself.
//
// Callable from any thread, except boot() and apply(), which touch the UI and
// run on the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QtCore/QString>

namespace orvel_ui::i18n {

// A BCP 47 language identifier; the manager only ever resolves to en-US or
// zh-CN.
struct LanguageId {
  std::optional<std::string> language;
  std::optional<std::string> script;
  std::optional<std::string> region;
  std::optional<std::string> variants;
  friend bool operator==(const LanguageId&, const LanguageId&) = default;
  std::string to_string() const;  // "en-US", "zh-CN"
};

LanguageId en_us();
LanguageId zh_cn();

// Text to locale: anything starting with "zh" (case and "_" ignored) is zh-CN,
// everything else en-US.
LanguageId negotiate(std::string_view text);

// Message arguments: name to value, every value already text.
using Args = std::map<std::string, std::string, std::less<>>;

// Resolves and stores the locale: the requested text, else the system's
// languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else en-US.
void init(std::optional<std::string> requested);
// init() at launch, then tells the UI that the locale is known.
void boot(std::optional<std::string> requested);
// Switches the running application's language (settings saved, key bindings,
// menus and every window re-rendered).
void apply(std::optional<std::string> requested);

LanguageId current_locale();
std::optional<std::string> requested_locale();

// The text of a message; the id itself when no locale has it.
std::string lookup(std::string_view id, const Args& args = {});

QString t(std::string_view id);
QString t_count(std::string_view id, std::uint64_t count);
QString t_app_name(std::string_view id, std::string_view app_name);
QString t_arg(std::string_view id, std::string_view name, std::string value);
QString t_arg_shared(std::string_view id, std::string_view name, const QString& value);
QString t_arg_u32(std::string_view id, std::string_view name, std::uint32_t value);
QString t_arg_i32(std::string_view id, std::string_view name, std::int32_t value);
QString t_arg2_i32(std::string_view id, std::string_view name1, std::int32_t value1,
                   std::string_view name2, std::int32_t value2);
QString t_version_build(std::string_view id, std::string version, std::string build);

}  // namespace orvel_ui::i18n
