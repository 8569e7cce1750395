#include "ui/i18n/manager.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/i18n/resources.hpp"

namespace orvel_ui::i18n {
namespace {

// The process's locale. The lock is held only to copy or replace it, never
// while bundles are built or messages formatted.
struct LocaleState {
  std::mutex lock;
  std::optional<std::string> requested = std::string("en-US");
  LanguageId resolved = en_us();
  std::optional<LocaleGlobal> global;
};

LocaleState& state() {
  static LocaleState s;
  return s;
}

// Each thread formats with bundles of its own, built at its first lookup and
// again when it finds the locale changed.
struct BundleCache {
  std::optional<LanguageId> locale;
  std::optional<fluent::Bundle> main;
  std::optional<fluent::Bundle> fallback;  // en-US; absent when main is en-US already
};

BundleCache& cache() {
  thread_local BundleCache c;
  return c;
}

struct Hooks {
  std::mutex lock;
  HookId next = 1;
  std::vector<std::pair<HookId, std::function<void(const LocaleGlobal&)>>> observers;
  std::vector<std::pair<HookId, std::function<void(const std::optional<std::string>&)>>> steps;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

void publish() {
  LocaleGlobal g{requested_locale(), current_locale()};
  {
    std::lock_guard lock(state().lock);
    state().global = g;
  }
  std::vector<std::function<void(const LocaleGlobal&)>> observers;
  {
    std::lock_guard lock(hooks().lock);
    for (const auto& [id, fn] : hooks().observers) observers.push_back(fn);
  }
  for (const auto& fn : observers) fn(g);
}

// Every window re-reads its texts: widgets get LanguageChange (which QWidget
// passes on to its children) and a repaint; bare windows a repaint.
void refresh_windows() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (QWidget* w : app->topLevelWidgets()) {
      QEvent change(QEvent::LanguageChange);
      QCoreApplication::sendEvent(w, &change);
      w->update();
    }
    return;
  }
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    for (QWindow* w : QGuiApplication::topLevelWindows()) w->requestUpdate();
  }
}

// Qt's own texts (the file dialog's sidebar, columns and buttons, the
// standard context menus) come from Qt's catalogues; they follow the
// application's language, and English needs none.
void follow_with_qt_texts(const LanguageId& locale) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  static QTranslator* installed = nullptr;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (locale != zh_cn()) return;
  auto* translator = new QTranslator(app);
  const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // qtbase holds the widgets' texts; the older combined catalogue serves
  // where only that one is installed.
  if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
      translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"), dir)) {
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return;
  }
  delete translator;
}

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::string LanguageId::to_string() const {
  std::string s = language.value_or("und");
  if (script) s += "-" + *script;
  if (region) s += "-" + *region;
  if (variants) s += "-" + *variants;
  return s;
}

LanguageId en_us() { return {"en", std::nullopt, "US", std::nullopt}; }
LanguageId zh_cn() { return {"zh", std::nullopt, "CN", std::nullopt}; }

LanguageId negotiate(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s.size() <= 1) return en_us();
  return s.starts_with("zh") ? zh_cn() : en_us();
}

std::optional<std::string> system_locale() {
  const char* locale = env("LC_ALL");
  if (locale == nullptr) locale = env("LC_MESSAGES");
  if (locale == nullptr) locale = env("LANG");
  const std::string_view l = locale != nullptr ? locale : "";
  const bool plain_c = l == "C" || l == "POSIX" || l.starts_with("C.");
  if (!plain_c) {
    if (const char* language = env("LANGUAGE")) {
      std::string_view list = language;
      while (!list.empty()) {
        std::size_t colon = list.find(':');
        std::string_view first = list.substr(0, colon);
        if (!first.empty()) return std::string(first);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
      }
    }
  }
  if (locale != nullptr) return std::string(locale);
  return std::nullopt;
}

void init(std::optional<std::string> requested) {
  LanguageId resolved = en_us();
  if (requested) {
    resolved = negotiate(*requested);
  } else if (auto system = system_locale()) {
    resolved = negotiate(*system);
  }
  {
    std::lock_guard lock(state().lock);
    state().requested = std::move(requested);
    state().resolved = resolved;
  }
  cache() = BundleCache{};
}

void boot(std::optional<std::string> requested) {
  init(std::move(requested));
  follow_with_qt_texts(current_locale());
  publish();
}

void apply(std::optional<std::string> requested) {
  init(requested);
  follow_with_qt_texts(current_locale());
  publish();
  std::vector<std::function<void(const std::optional<std::string>&)>> steps;
  {
    std::lock_guard lock(hooks().lock);
    for (const auto& [id, fn] : hooks().steps) steps.push_back(fn);
  }
  for (const auto& fn : steps) fn(requested);
  refresh_windows();
}

LanguageId current_locale() {
  std::lock_guard lock(state().lock);
  return state().resolved;
}

std::optional<std::string> requested_locale() {
  std::lock_guard lock(state().lock);
  return state().requested;
}

std::optional<LocaleGlobal> locale_global() {
  std::lock_guard lock(state().lock);
  return state().global;
}

HookId observe_locale(std::function<void(const LocaleGlobal&)> observer) {
  std::lock_guard lock(hooks().lock);
  HookId id = hooks().next++;
  hooks().observers.emplace_back(id, std::move(observer));
  return id;
}

HookId on_apply(std::function<void(const std::optional<std::string>& requested)> step) {
  std::lock_guard lock(hooks().lock);
  HookId id = hooks().next++;
  hooks().steps.emplace_back(id, std::move(step));
  return id;
}

void remove_hook(HookId id) {
  std::lock_guard lock(hooks().lock);
  std::erase_if(hooks().observers, [id](const auto& e) { return e.first == id; });
  std::erase_if(hooks().steps, [id](const auto& e) { return e.first == id; });
}

std::string lookup(std::string_view id, const Args& args) {
  const LanguageId locale = current_locale();
  BundleCache& c = cache();
  if (!c.locale || *c.locale != locale) {
    c = BundleCache{};
    c.main = build_bundle(locale);
    if (locale != en_us()) c.fallback = build_bundle(en_us());
    c.locale = locale;
  }
  if (auto text = format_in(*c.main, c.fallback ? &*c.fallback : nullptr, id, args)) return std::move(*text);
  return std::string(id);
}

QString t(std::string_view id) { return q(lookup(id)); }

QString t_count(std::string_view id, std::uint64_t count) {
  return q(lookup(id, Args{{"count", std::to_string(count)}}));
}

QString t_app_name(std::string_view id, std::string_view app_name) {
  return q(lookup(id, Args{{"app_name", std::string(app_name)}}));
}

QString t_arg(std::string_view id, std::string_view name, std::string value) {
  Args args;
  args.emplace(std::string(name), std::move(value));
  return q(lookup(id, args));
}

QString t_arg_shared(std::string_view id, std::string_view name, const QString& value) {
  return t_arg(id, name, value.toStdString());
}

QString t_arg_u32(std::string_view id, std::string_view name, std::uint32_t value) {
  return t_arg(id, name, std::to_string(value));
}

QString t_arg_i32(std::string_view id, std::string_view name, std::int32_t value) {
  return t_arg(id, name, std::to_string(value));
}

QString t_arg2_i32(std::string_view id, std::string_view name1, std::int32_t value1, std::string_view name2,
                   std::int32_t value2) {
  Args args;
  args.emplace(std::string(name1), std::to_string(value1));
  args.emplace(std::string(name2), std::to_string(value2));
  return q(lookup(id, args));
}

QString t_version_build(std::string_view id, std::string version, std::string build) {
  return q(lookup(id, Args{{"version", std::move(version)}, {"build", std::move(build)}}));
}

}  // namespace orvel_ui::i18n
