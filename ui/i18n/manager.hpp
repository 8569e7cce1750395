// The localisation manager: every text the application shows is looked up
// here by its message id. One process-wide locale (en-US or zh-CN) behind a
// lock; Fluent bundles built lazily per thread; lookups fall back from the
// current locale to en-US and then to the id itself.
//
// Callable from any thread, except boot() and apply(), which touch the UI and
// run on the UI thread.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// The user's language as the system states it: the first entry of LANGUAGE,
// else LC_ALL, LC_MESSAGES or LANG, whichever is set first. LANGUAGE is not
// consulted when that locale is "C" or "POSIX", as gettext does. Nothing when
// none is set.
std::optional<std::string> system_locale();

// Resolves and stores the locale: the requested text, else the system's
// language, else en-US. Drops the calling thread's bundles; other threads
// rebuild theirs at their next lookup.
void init(std::optional<std::string> requested);
// init() at launch, then loads Qt's own texts in that language (dialogs,
// standard menus) and publishes the locale to its observers.
void boot(std::optional<std::string> requested);
// Switches the running application's language: init(), Qt's own texts,
// publish, the steps
// registered with on_apply() (settings saved, key bindings and menus rebuilt)
// in registration order, then every top-level window gets a LanguageChange
// event and a repaint. UI thread only.
void apply(std::optional<std::string> requested);

LanguageId current_locale();
std::optional<std::string> requested_locale();

// What boot() and apply() publish: the requested text as given and the
// resolved locale. Nothing before the first of them.
struct LocaleGlobal {
  std::optional<std::string> requested;
  LanguageId locale;
  friend bool operator==(const LocaleGlobal&, const LocaleGlobal&) = default;
};
std::optional<LocaleGlobal> locale_global();

using HookId = std::uint64_t;
// Called on the UI thread each time boot() or apply() publishes.
HookId observe_locale(std::function<void(const LocaleGlobal&)> observer);
// A step of apply() that belongs to the application shell; it gets the
// requested text (nothing means follow the system).
HookId on_apply(std::function<void(const std::optional<std::string>& requested)> step);
void remove_hook(HookId id);

// The text of a message; the id itself when no locale has it.
std::string lookup(std::string_view id, const Args& args = {});

QString t(std::string_view id);
QString t_count(std::string_view id, std::uint64_t count);
QString t_app_name(std::string_view id, std::string_view app_name);
QString t_arg(std::string_view id, std::string_view name, std::string value);
QString t_arg_shared(std::string_view id, std::string_view name, const QString& value);
QString t_arg_u32(std::string_view id, std::string_view name, std::uint32_t value);
QString t_arg_i32(std::string_view id, std::string_view name, std::int32_t value);
QString t_arg2_i32(std::string_view id, std::string_view name1, std::int32_t value1, std::string_view name2,
                   std::int32_t value2);
QString t_version_build(std::string_view id, std::string version, std::string build);

}  // namespace orvel_ui::i18n
