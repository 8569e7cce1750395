// The message resources compiled into the program: for each locale the ten
// Fluent sources, in the order a bundle adds them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "ui/i18n/fluent.hpp"

namespace orvel_ui::i18n {

inline constexpr std::size_t kResourceCount = 10;

struct Resource {
  std::string_view name;  // "common", "menu", ...
  std::string_view text;  // the .ftl source, UTF-8
};

// The zh-CN table when the locale is exactly zh-CN, the en-US table for any
// other locale.
std::span<const Resource> resources(const LanguageId& locale);

// A bundle of the locale's ten resources, added in table order. Syntax errors
// and ids defined twice are written to standard error ("i18n parse <name>:
// [...]", "i18n add <name>: [...]"); the entries that did parse still count.
fluent::Bundle build_bundle(const LanguageId& locale);
// The same from a given table.
fluent::Bundle build_bundle(const LanguageId& locale, std::span<const Resource> table);

// The lookup order: the locale's bundle, then the en-US one (when given),
// nothing when neither has the id.
std::optional<std::string> format_in(const fluent::Bundle& main, const fluent::Bundle* fallback,
                                     std::string_view id, const Args& args);

namespace embedded {
std::span<const Resource> table(bool zh);
}  // namespace embedded

}  // namespace orvel_ui::i18n
