#include "ui/i18n/resources.hpp"

#include <cstdio>
#include <string>

namespace orvel_ui::i18n {

std::span<const Resource> resources(const LanguageId& locale) { return embedded::table(locale == zh_cn()); }

fluent::Bundle build_bundle(const LanguageId& locale) { return build_bundle(locale, resources(locale)); }

fluent::Bundle build_bundle(const LanguageId& locale, std::span<const Resource> table) {
  fluent::Bundle bundle(locale);
  for (const Resource& r : table) {
    fluent::ParsedResource parsed = fluent::parse(r.text);
    if (!parsed.errors.empty()) {
      std::string line = "i18n parse " + std::string(r.name) + ": " + fluent::describe(parsed.errors) + "\n";
      std::fputs(line.c_str(), stderr);
      bundle.add(std::move(parsed));  // what this add reports goes unsaid: the parse errors already spoke
      continue;
    }
    std::vector<std::string> dupes = bundle.add(std::move(parsed));
    if (!dupes.empty()) {
      std::string line = "i18n add " + std::string(r.name) + ": " + fluent::describe(dupes) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  return bundle;
}

std::optional<std::string> format_in(const fluent::Bundle& main, const fluent::Bundle* fallback,
                                     std::string_view id, const Args& args) {
  // Resolution errors (a missing argument) are not reported: the text with
  // its placeholder is still the best thing to show.
  if (auto text = main.format(id, args)) return text;
  if (fallback != nullptr) return fallback->format(id, args);
  return std::nullopt;
}

}  // namespace orvel_ui::i18n
