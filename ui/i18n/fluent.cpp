#include "ui/i18n/fluent.hpp"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <limits>
#include <set>

namespace orvel_ui::i18n::fluent {
namespace {

struct Failure {
  std::size_t pos;
  std::string message;
};

bool is_id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_id_char(char c) { return is_id_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Pattern pieces before dedenting: indents are the line breaks and leading
// spaces of continuation lines, of which the common indent is dropped.
struct Token {
  enum class Kind { Text, Indent, Placeable } kind;
  std::string text;
  std::shared_ptr<const Expression> placeable;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s), n_(s.size()) {}

  ParsedResource run() {
    ParsedResource out;
    i_ = blank_block_end(0);
    while (i_ < n_) {
      const std::size_t start = i_;
      try {
        const char c = s_[i_];
        if (c == '#') {
          comment();
        } else if (is_id_start(c)) {
          out.messages.push_back(message());
        } else if (c == '-') {
          fail(i_, "terms are not supported");
        } else if (c == ' ') {
          fail(i_, "an entry must start at the beginning of a line");
        } else {
          fail(i_, "expected a message id or a comment");
        }
        expect_line_end();
      } catch (const Failure& f) {
        out.errors.push_back(error_at(f.pos, f.message));
        skip_to_next_entry(start);
      }
      i_ = blank_block_end(i_);
    }
    // Messages come in source order: one walk turns their offsets into lines.
    std::size_t line = 1, p = 0;
    for (auto& m : out.messages) {
      for (; p < m.line; ++p) line += s_[p] == '\n';
      m.line = line;
    }
    return out;
  }

 private:
  [[noreturn]] static void fail(std::size_t pos, std::string message) {
    throw Failure{pos, std::move(message)};
  }

  char at(std::size_t p) const { return p < n_ ? s_[p] : '\0'; }
  bool eof(std::size_t p) const { return p >= n_; }

  ParseError error_at(std::size_t pos, std::string message) const {
    pos = std::min(pos, n_);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + pos, '\n'));
    std::size_t line_start = s_.rfind('\n', pos == 0 ? 0 : pos - 1);
    line_start = (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
    return {line, pos - line_start + 1, std::move(message)};
  }

  std::size_t blank_inline_end(std::size_t p) const {
    while (p < n_ && s_[p] == ' ') ++p;
    return p;
  }

  // Past the blank lines starting at p (a line break at p counts as one);
  // stops at the start of the first line holding anything but spaces.
  std::size_t blank_block_end(std::size_t p, std::size_t* lines = nullptr) const {
    for (;;) {
      std::size_t q = blank_inline_end(p);
      if (q < n_ && s_[q] == '\n') {
        p = q + 1;
        if (lines != nullptr) ++*lines;
        continue;
      }
      return eof(q) ? q : p;
    }
  }

  std::size_t blank_end(std::size_t p) const {
    while (p < n_ && (s_[p] == ' ' || s_[p] == '\n')) ++p;
    return p;
  }

  // Whether the line starting at p continues a pattern: indented text that
  // does not open a variant, an attribute or close a placeable, or a
  // placeable anywhere on the line.
  bool is_value_continuation(std::size_t p) const {
    std::size_t q = blank_inline_end(p);
    if (at(q) == '{') return true;
    if (q == p || eof(q)) return false;
    const char c = s_[q];
    return c != '}' && c != '.' && c != '[' && c != '*' && c != '\n';
  }

  void expect(char c, const char* what) {
    if (at(i_) != c || eof(i_)) fail(i_, std::string("expected ") + what);
    ++i_;
  }

  void expect_line_end() {
    if (eof(i_)) return;
    if (s_[i_] == '\n') {
      ++i_;
      return;
    }
    fail(i_, "expected the end of the line");
  }

  void skip_to_next_entry(std::size_t junk_start) {
    std::size_t last_nl = i_ == 0 ? std::string_view::npos : s_.rfind('\n', std::min(i_, n_ - 1));
    if (last_nl != std::string_view::npos && junk_start < last_nl) i_ = last_nl;
    while (i_ < n_) {
      if (s_[i_] != '\n') {
        ++i_;
        continue;
      }
      ++i_;
      const char c = at(i_);
      if (!eof(i_) && (is_id_start(c) || c == '-' || c == '#')) break;
    }
  }

  void comment() {
    int level = -1;
    for (;;) {
      int hashes = 0;
      const int max = level < 0 ? 3 : level;
      while (hashes < max && at(i_) == '#') {
        ++i_;
        ++hashes;
      }
      if (level < 0) level = hashes;
      if (!eof(i_) && s_[i_] != '\n') {
        if (s_[i_] != ' ') fail(i_, "expected a space after the comment marker");
        while (i_ < n_ && s_[i_] != '\n') ++i_;
      }
      if (next_line_is_comment(level)) {
        ++i_;
        continue;
      }
      return;
    }
  }

  bool next_line_is_comment(int level) const {
    if (at(i_) != '\n' || eof(i_)) return false;
    std::size_t p = i_ + 1;
    for (int k = 0; k < level; ++k, ++p) {
      if (at(p) != '#' || eof(p)) return false;
    }
    return eof(p) || s_[p] == ' ' || s_[p] == '\n';
  }

  std::string identifier() {
    if (!is_id_start(at(i_)) || eof(i_)) fail(i_, "expected an identifier");
    std::size_t start = i_;
    while (i_ < n_ && is_id_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  Message message() {
    Message m;
    const std::size_t id_pos = i_;
    m.line = id_pos;  // made a line number once the whole source is read
    m.id = identifier();
    i_ = blank_inline_end(i_);
    if (at(i_) != '=' || eof(i_)) fail(i_, "expected \"=\" after the message id \"" + m.id + "\"");
    ++i_;
    std::optional<Pattern> value = maybe_pattern();
    std::size_t after = blank_end(i_);
    if (at(after) == '.' && !eof(after)) fail(after, "attributes are not supported");
    if (!value) fail(i_, "the message \"" + m.id + "\" has no value");
    m.value = std::move(*value);
    return m;
  }

  std::optional<Pattern> maybe_pattern() {
    std::size_t p = blank_inline_end(i_);
    if (!eof(p) && s_[p] != '\n') {
      i_ = p;
      return pattern(false);
    }
    std::size_t q = blank_block_end(p);
    if (!eof(q) && is_value_continuation(q)) {
      i_ = q;
      return pattern(true);
    }
    return std::nullopt;
  }

  Pattern pattern(bool block) {
    std::vector<Token> tokens;
    std::size_t common = std::numeric_limits<std::size_t>::max();
    if (block) {
      std::size_t q = blank_inline_end(i_);
      common = q - i_;
      tokens.push_back({Token::Kind::Indent, std::string(common, ' '), nullptr});
      i_ = q;
    }
    while (i_ < n_) {
      const char c = s_[i_];
      if (c == '\n') {
        std::size_t lines = 0;
        std::size_t q = blank_block_end(i_, &lines);
        if (!eof(q) && is_value_continuation(q)) {
          std::size_t r = blank_inline_end(q);
          common = std::min(common, r - q);
          tokens.push_back(
              {Token::Kind::Indent, std::string(lines, '\n') + std::string(r - q, ' '), nullptr});
          i_ = r;
          continue;
        }
        break;
      }
      if (c == '{') {
        tokens.push_back({Token::Kind::Placeable, {}, placeable()});
        continue;
      }
      if (c == '}') fail(i_, "unbalanced \"}\" in text");
      std::size_t start = i_;
      while (i_ < n_ && s_[i_] != '{' && s_[i_] != '}' && s_[i_] != '\n') ++i_;
      tokens.push_back({Token::Kind::Text, std::string(s_.substr(start, i_ - start)), nullptr});
    }
    return dedent(std::move(tokens), common);
  }

  static Pattern dedent(std::vector<Token> tokens, std::size_t common) {
    Pattern out;
    bool last_is_text = false;
    for (auto& t : tokens) {
      if (t.kind == Token::Kind::Placeable) {
        out.push_back({{}, std::move(t.placeable)});
        last_is_text = false;
        continue;
      }
      if (t.kind == Token::Kind::Indent) {
        t.text.resize(t.text.size() - std::min(common, t.text.size()));
        if (t.text.empty()) continue;
      }
      if (last_is_text) {
        out.back().text += t.text;
      } else {
        out.push_back({std::move(t.text), nullptr});
        last_is_text = true;
      }
    }
    if (last_is_text) {
      std::string& s = out.back().text;
      std::size_t end = s.find_last_not_of(" \n\r");
      s.resize(end == std::string::npos ? 0 : end + 1);
      if (s.empty()) out.pop_back();
    }
    return out;
  }

  std::shared_ptr<const Expression> placeable() {
    expect('{', "\"{\"");
    i_ = blank_end(i_);
    auto expr = expression();
    expect('}', "\"}\" to close the placeable");
    return expr;
  }

  std::shared_ptr<const Expression> expression() {
    const std::size_t sel_pos = i_;
    const bool nested = at(i_) == '{';
    auto selector = inline_expression();
    i_ = blank_end(i_);
    if (at(i_) == '-' && at(i_ + 1) == '>' && i_ + 1 < n_) {
      if (nested) fail(sel_pos, "a placeable cannot be a selector");
      i_ += 2;
      i_ = blank_inline_end(i_);
      if (eof(i_) || s_[i_] != '\n') fail(i_, "the variants of a select start on a new line");
      ++i_;
      auto select = std::make_shared<Expression>();
      select->kind = Expression::Kind::Select;
      select->selector = std::move(selector);
      select->variants = variants();
      return select;
    }
    return selector;
  }

  std::vector<Variant> variants() {
    std::vector<Variant> out;
    bool has_default = false;
    i_ = blank_end(i_);
    while (at(i_) == '[' || (at(i_) == '*' && at(i_ + 1) == '[')) {
      Variant v;
      if (s_[i_] == '*') {
        if (has_default) fail(i_, "a select has only one default variant");
        v.is_default = has_default = true;
        ++i_;
      }
      ++i_;  // '['
      i_ = blank_end(i_);
      if (is_digit(at(i_)) || at(i_) == '-') {
        v.key = number();
        v.numeric_key = true;
      } else {
        v.key = identifier();
      }
      i_ = blank_end(i_);
      expect(']', "\"]\" after the variant key");
      auto value = maybe_pattern();
      if (!value) fail(i_, "the variant [" + v.key + "] has no value");
      v.value = std::move(*value);
      out.push_back(std::move(v));
      expect_line_end();
      i_ = blank_end(i_);
    }
    if (out.empty()) fail(i_, "a select needs at least one variant");
    if (!has_default) fail(i_, "a select needs a default variant marked with \"*\"");
    return out;
  }

  std::string number() {
    std::size_t start = i_;
    if (at(i_) == '-') ++i_;
    if (!is_digit(at(i_)) || eof(i_)) fail(i_, "expected a digit");
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
    if (at(i_) == '.' && !eof(i_)) {
      ++i_;
      if (!is_digit(at(i_)) || eof(i_)) fail(i_, "expected a digit after the decimal point");
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    return std::string(s_.substr(start, i_ - start));
  }

  std::shared_ptr<const Expression> inline_expression() {
    auto e = std::make_shared<Expression>();
    const char c = at(i_);
    if (eof(i_)) fail(i_, "expected an expression");
    if (c == '"') {
      e->kind = Expression::Kind::String;
      e->value = string_literal();
    } else if (is_digit(c) || (c == '-' && is_digit(at(i_ + 1)))) {
      e->kind = Expression::Kind::Number;
      e->value = number();
    } else if (c == '-') {
      fail(i_, "terms are not supported");
    } else if (c == '$') {
      ++i_;
      e->kind = Expression::Kind::Variable;
      e->value = identifier();
    } else if (c == '{') {
      return placeable();
    } else if (is_id_start(c)) {
      std::size_t pos = i_;
      identifier();
      if (at(i_) == '(') fail(pos, "functions are not supported");
      fail(pos, "message references are not supported");
    } else {
      fail(i_, "expected an expression");
    }
    return e;
  }

  std::string string_literal() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (eof(i_) || s_[i_] == '\n') fail(i_, "unterminated string literal");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      const char e = at(i_ + 1);
      if (e == '\\' || e == '"') {
        out += e;
        i_ += 2;
      } else if (e == 'u' || e == 'U') {
        const std::size_t digits = e == 'u' ? 4 : 6;
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const char h = at(i_ + 2 + k);
          int v = (h >= '0' && h <= '9')   ? h - '0'
                  : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                  : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                           : -1;
          if (v < 0 || eof(i_ + 2 + k)) fail(i_, "invalid Unicode escape sequence");
          cp = cp * 16 + static_cast<std::uint32_t>(v);
        }
        append_utf8(out, cp);
        i_ += 2 + digits;
      } else {
        fail(i_, "unknown escape sequence");
      }
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t i_ = 0;
};

void collect(const Pattern& p, std::set<std::string>& names);

void collect(const Expression& e, std::set<std::string>& names) {
  if (e.kind == Expression::Kind::Variable) names.insert(e.value);
  if (e.selector) collect(*e.selector, names);
  for (const auto& v : e.variants) collect(v.value, names);
}

void collect(const Pattern& p, std::set<std::string>& names) {
  for (const auto& el : p) {
    if (el.placeable) collect(*el.placeable, names);
  }
}

// An integer written plainly ("-12", "5"), the only text a selector treats as
// a number.
std::optional<long long> as_integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> as_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string ParseError::to_string() const {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

ParsedResource parse(std::string_view source) {
  if (source.find('\r') == std::string_view::npos) return Parser(source).run();
  std::string normalised;
  normalised.reserve(source.size());
  for (std::size_t k = 0; k < source.size(); ++k) {
    if (source[k] == '\r' && k + 1 < source.size() && source[k + 1] == '\n') continue;
    normalised += source[k];
  }
  return Parser(normalised).run();
}

std::string describe(const std::vector<ParseError>& errors) {
  std::vector<std::string> texts;
  texts.reserve(errors.size());
  for (const auto& e : errors) texts.push_back(e.to_string());
  return describe(texts);
}

std::string describe(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t k = 0; k < errors.size(); ++k) {
    if (k > 0) out += "; ";
    out += errors[k];
  }
  return out + "]";
}

std::vector<std::string> variables(const Message& message) {
  std::set<std::string> names;
  collect(message.value, names);
  return {names.begin(), names.end()};
}

struct Bundle::Plurals {  // NOLINT
  std::unique_ptr<icu::PluralRules> rules;

  explicit Plurals(const LanguageId& locale) {
    icu::Locale loc(locale.language.value_or("und").c_str(),
                    locale.region ? locale.region->c_str() : nullptr);
    UErrorCode status = U_ZERO_ERROR;
    rules.reset(icu::PluralRules::forLocale(loc, status));
    if (U_FAILURE(status)) rules.reset();
  }

  std::string select(double n) const {
    if (!rules) return "other";
    icu::UnicodeString category =
        (n == static_cast<double>(static_cast<int32_t>(n)) && n >= INT32_MIN && n <= INT32_MAX)
            ? rules->select(static_cast<int32_t>(n))
            : rules->select(n);
    std::string out;
    category.toUTF8String(out);
    return out;
  }
};

std::string plural_category(const LanguageId& locale, double number) {
  return Bundle::Plurals(locale).select(number);
}

Bundle::Bundle(LanguageId locale)
    : locale_(std::move(locale)), plurals_(std::make_unique<Plurals>(locale_)) {}
Bundle::~Bundle() = default;
Bundle::Bundle(Bundle&&) noexcept = default;
Bundle& Bundle::operator=(Bundle&&) noexcept = default;

std::vector<std::string> Bundle::add(ParsedResource resource) {
  std::vector<std::string> errors;
  messages_.reserve(messages_.size() + resource.messages.size());
  for (auto& m : resource.messages) {
    std::string id = m.id;
    if (!messages_.try_emplace(std::move(id), std::move(m)).second) {
      errors.push_back("the message id \"" + m.id + "\" is already defined");
    }
  }
  return errors;
}

bool Bundle::has(std::string_view id) const { return messages_.find(id) != messages_.end(); }

const Message* Bundle::message(std::string_view id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::format(std::string_view id, const Args& args,
                                          std::vector<std::string>* errors) const {
  const Message* m = message(id);
  if (m == nullptr) return std::nullopt;
  std::string out;
  resolve(m->value, args, out, errors);
  return out;
}

void Bundle::resolve(const Pattern& pattern, const Args& args, std::string& out,
                     std::vector<std::string>* errors) const {
  for (const auto& el : pattern) {
    if (el.placeable) {
      resolve(*el.placeable, args, out, errors);
    } else {
      out += el.text;
    }
  }
}

void Bundle::resolve(const Expression& expr, const Args& args, std::string& out,
                     std::vector<std::string>* errors) const {
  switch (expr.kind) {
    case Expression::Kind::String:
    case Expression::Kind::Number:
      out += expr.value;
      return;
    case Expression::Kind::Variable: {
      auto it = args.find(expr.value);
      if (it != args.end()) {
        out += it->second;
      } else {
        out += "{$" + expr.value + "}";
        if (errors != nullptr) errors->push_back("unknown variable $" + expr.value);
      }
      return;
    }
    case Expression::Kind::Select:
      resolve(choose(expr, args, errors).value, args, out, errors);
      return;
  }
}

// A number (a number literal, or an argument whose text is a plain integer)
// matches an equal numeric key first and otherwise the key named by its
// plural category in this bundle's locale; any other text matches the key it
// spells. Without a match the default variant is taken.
const Variant& Bundle::choose(const Expression& select, const Args& args,
                              std::vector<std::string>* errors) const {
  std::optional<std::string> text;
  std::optional<double> number;
  const Expression& sel = *select.selector;
  if (sel.kind == Expression::Kind::Variable) {
    auto it = args.find(sel.value);
    if (it != args.end()) {
      text = it->second;
      if (auto n = as_integer(it->second)) number = static_cast<double>(*n);
    } else if (errors != nullptr) {
      errors->push_back("unknown variable $" + sel.value);
    }
  } else if (sel.kind == Expression::Kind::Number) {
    number = as_number(sel.value);
  } else if (sel.kind == Expression::Kind::String) {
    text = sel.value;
  }
  const Variant* fallback = &select.variants.front();
  std::optional<std::string> category;
  for (const auto& v : select.variants) {
    if (v.is_default) fallback = &v;
    if (number) {
      if (v.numeric_key) {
        if (as_number(v.key) == number) return v;
      } else {
        if (!category) category = plurals_->select(*number);
        if (v.key == *category) return v;
      }
    } else if (text && !v.numeric_key && v.key == *text) {
      return v;
    }
  }
  return *fallback;
}

}  // namespace orvel_ui::i18n::fluent
