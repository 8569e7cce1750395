// Our reader and formatter for the part of Fluent the message catalogue is
// written in: messages (no terms, attributes, message references or
// functions), comments at three levels, multi-line patterns, variables
// `{ $name }`, string and number literals, and selects on a variable or a
// literal with identifier or number keys and one `*` default.
//
// A syntax error never stops the reader: the entry that holds it is skipped up
// to the next line that can start an entry, the error is collected, and every
// other message still comes out.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/i18n/manager.hpp"

namespace orvel_ui::i18n::fluent {

struct Expression;

// A piece of a pattern: literal text, or a placeable when `placeable` is set.
struct Element {
  std::string text;
  std::shared_ptr<const Expression> placeable;
};
using Pattern = std::vector<Element>;

struct Variant {
  std::string key;  // the identifier, or the number as written
  bool numeric_key = false;
  bool is_default = false;
  Pattern value;
};

struct Expression {
  enum class Kind { String, Number, Variable, Select };
  Kind kind = Kind::String;
  std::string value;  // String: the unescaped text; Number: as written; Variable: the name
  std::shared_ptr<const Expression> selector;  // Select only
  std::vector<Variant> variants;               // Select only
};

struct Message {
  std::string id;
  Pattern value;
  std::size_t line = 0;  // 1-based line of the id
};

struct ParseError {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  std::string message;
  std::string to_string() const;  // "line 3, column 7: expected \"=\" after the message id"
};

struct ParsedResource {
  std::vector<Message> messages;
  std::vector<ParseError> errors;
};

ParsedResource parse(std::string_view source);

// "[a, b]" for error lists on the diagnostics line.
std::string describe(const std::vector<ParseError>& errors);
std::string describe(const std::vector<std::string>& errors);

// The variable names a message uses anywhere (selectors and every variant),
// sorted, each once.
std::vector<std::string> variables(const Message& message);

// The CLDR plural category ("one", "few", "other", ...) of a number in a
// locale, from ICU's rules; "other" when ICU has none.
std::string plural_category(const LanguageId& locale, double number);

// Messages of one locale, ready to format. Not shared between threads.
class Bundle {
 public:
  struct Plurals;  // the locale's plural rules
  explicit Bundle(LanguageId locale);
  ~Bundle();
  Bundle(Bundle&&) noexcept;
  Bundle& operator=(Bundle&&) noexcept;

  // Adds every message; an id that is already present keeps its first
  // definition and is reported in the returned list.
  std::vector<std::string> add(ParsedResource resource);

  bool has(std::string_view id) const;
  const Message* message(std::string_view id) const;
  std::size_t size() const { return messages_.size(); }
  const LanguageId& locale() const { return locale_; }

  // The message's text with the arguments, or nothing when the bundle has no
  // such message. A missing argument shows as "{$name}" and is reported in
  // `errors` when given; the rest of the text still comes out.
  std::optional<std::string> format(std::string_view id, const Args& args,
                                    std::vector<std::string>* errors = nullptr) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void resolve(const Pattern& pattern, const Args& args, std::string& out,
               std::vector<std::string>* errors) const;
  void resolve(const Expression& expr, const Args& args, std::string& out,
               std::vector<std::string>* errors) const;
  const Variant& choose(const Expression& select, const Args& args, std::vector<std::string>* errors) const;

  LanguageId locale_;
  std::unordered_map<std::string, Message, Hash, std::equal_to<>> messages_;
  std::unique_ptr<Plurals> plurals_;
};

}  // namespace orvel_ui::i18n::fluent
