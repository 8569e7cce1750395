// The strict reader: text to a Value tree, with the error texts and positions
// of the serde_json reader the stored files were first written for.
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace orvel_core::json {

std::string Error::text() const {
  if (pos.line == 0) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// ---------------------------------------------------------------------------
// Value

const std::string& Value::no_string() {
  static const std::string empty;
  return empty;
}

const std::vector<Value>& Value::no_items() {
  static const std::vector<Value> empty;
  return empty;
}

const std::vector<Member>& Value::no_members() {
  static const std::vector<Member> empty;
  return empty;
}

void Value::construct_store(Type type) {
  if (type == Type::String) {
    new (&store_.str) std::string();
  } else if (type == Type::Array) {
    new (&store_.items) std::vector<Value>();
  } else if (type == Type::Object) {
    new (&store_.members) std::vector<Member>();
  }
  type_ = type;
}

void Value::destroy_store() noexcept {
  if (type_ == Type::String) {
    store_.str.~basic_string();
  } else if (type_ == Type::Array) {
    store_.items.~vector();
  } else if (type_ == Type::Object) {
    store_.members.~vector();
  }
  type_ = Type::Null;
}

void Value::take_store(Value&& other) noexcept {
  if (other.type_ == Type::String) {
    new (&store_.str) std::string(std::move(other.store_.str));
  } else if (other.type_ == Type::Array) {
    new (&store_.items) std::vector<Value>(std::move(other.store_.items));
  } else if (other.type_ == Type::Object) {
    new (&store_.members) std::vector<Member>(std::move(other.store_.members));
  }
  type_ = other.type_;
  kind_ = other.kind_;
  pos_ = other.pos_;
  num_ = other.num_;
}

Value::Value(const Value& other) : kind_(other.kind_), pos_(other.pos_), num_(other.num_) {
  if (other.type_ == Type::String) {
    new (&store_.str) std::string(other.store_.str);
  } else if (other.type_ == Type::Array) {
    new (&store_.items) std::vector<Value>(other.store_.items);
  } else if (other.type_ == Type::Object) {
    new (&store_.members) std::vector<Member>(other.store_.members);
  }
  type_ = other.type_;
}

Value::Value(Value&& other) noexcept { take_store(std::move(other)); }

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value (a member assigned to its parent):
  // take it out before this value's own storage goes.
  Value taken(std::move(other));
  destroy_store();
  take_store(std::move(taken));
  return *this;
}

Value::~Value() { destroy_store(); }

Value Value::boolean(bool b, Position pos) {
  Value v;
  v.type_ = Type::Bool;
  v.pos_ = pos;
  v.num_.b = b;
  return v;
}

Value Value::unsigned_int(uint64_t u, Position pos) {
  Value v;
  v.type_ = Type::Number;
  v.kind_ = NumberKind::Unsigned;
  v.pos_ = pos;
  v.num_.u = u;
  return v;
}

Value Value::signed_int(int64_t i, Position pos) {
  if (i >= 0) return unsigned_int(static_cast<uint64_t>(i), pos);
  Value v;
  v.type_ = Type::Number;
  v.kind_ = NumberKind::Negative;
  v.pos_ = pos;
  v.num_.i = i;
  return v;
}

Value Value::floating(double d, Position pos) {
  Value v;
  v.type_ = Type::Number;
  v.kind_ = NumberKind::Float;
  v.pos_ = pos;
  v.num_.d = d;
  return v;
}

Value Value::string(std::string s, Position pos) {
  Value v;
  v.pos_ = pos;
  v.construct_store(Type::String);
  v.store_.str = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items, Position pos) {
  Value v;
  v.pos_ = pos;
  v.construct_store(Type::Array);
  v.store_.items = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members, Position pos) {
  Value v;
  v.pos_ = pos;
  v.construct_store(Type::Object);
  v.store_.members = std::move(members);
  return v;
}

double Value::as_double() const {
  switch (kind_) {
    case NumberKind::Unsigned:
      return static_cast<double>(num_.u);
    case NumberKind::Negative:
      return static_cast<double>(num_.i);
    case NumberKind::Float:
      break;
  }
  return num_.d;
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (auto it = store_.members.rbegin(); it != store_.members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string Value::describe() const {
  switch (type_) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return num_.b ? "boolean `true`" : "boolean `false`";
    case Type::Number:
      switch (kind_) {
        case NumberKind::Unsigned:
          return "integer `" + std::to_string(num_.u) + "`";
        case NumberKind::Negative:
          return "integer `" + std::to_string(num_.i) + "`";
        case NumberKind::Float:
          return "floating point `" + format_f64(num_.d) + "`";
      }
      break;
    case Type::String:
      return "string " + orvel_base::text::debug_quoted(store_.str);
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Parser

namespace detail {

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(text.data()),
        max_depth_(options.max_depth),
        max_values_(options.max_values) {}

  Result<Value> run() {
    Value v;
    if (!parse_value(v)) return std::unexpected(std::move(error_));
    if (skip_ws()) {
      fail("trailing characters", p_);
      return std::unexpected(std::move(error_));
    }
    return v;
  }

  // run, with a top-level array's items handed out one by one (parse_items).
  Result<Value> run_items(const std::function<void(Value&&)>& each) {
    if (!skip_ws() || *p_ != '[') return run();
    Value v;
    if (++values_ > max_values_) {
      fail(fmt_too_many(), p_);
      return std::unexpected(std::move(error_));
    }
    v.pos_ = here();
    if (!enter()) return std::unexpected(std::move(error_));
    for (bool first = true;; first = false) {
      if (!skip_ws()) {
        fail("EOF while parsing a list", end_);
        return std::unexpected(std::move(error_));
      }
      bool ok;
      if (!next_entry(first, ']', "expected `,` or `]`", ok)) {
        if (!ok) return std::unexpected(std::move(error_));
        break;
      }
      Value item;
      if (!parse_value(item)) return std::unexpected(std::move(error_));
      each(std::move(item));
    }
    ++p_;
    --depth_;
    v.construct_store(Type::Array);
    if (skip_ws()) {
      fail("trailing characters", p_);
      return std::unexpected(std::move(error_));
    }
    return v;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Skips JSON white space; true when a byte follows. Line breaks only occur
  // here (a raw one inside a string is an error), so this is where lines count.
  bool skip_ws() {
    while (p_ != end_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        return true;
      }
    }
    return false;
  }

  Position here() const { return {line_, static_cast<uint32_t>(p_ - line_start_ + 1)}; }

  // Records an error about the byte at `at` (end_ for end of input). The
  // position is that of the byte just after it, counted back from its line
  // start: the column of the byte itself, column 0 of the next line for a
  // line feed, the last column of the text at its end.
  bool fail(std::string_view message, const char* at) {
    const char* i = std::min(at + 1, end_);
    uint32_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q != i; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_ = Error{std::string(message), {line, static_cast<uint32_t>(i - line_start)}};
    return false;
  }

  bool parse_value(Value& out) {
    if (!skip_ws()) return fail("EOF while parsing a value", end_);
    if (++values_ > max_values_) return fail(fmt_too_many(), p_);
    out.pos_ = here();
    switch (*p_) {
      case 'n':
        out.type_ = Type::Null;
        return ident("null");
      case 't':
        out.type_ = Type::Bool;
        out.num_.b = true;
        return ident("true");
      case 'f':
        out.type_ = Type::Bool;
        out.num_.b = false;
        return ident("false");
      case '"':
        out.construct_store(Type::String);
        return parse_string(out.store_.str);
      case '[':
        return parse_array(out);
      case '{':
        return parse_object(out);
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
        return fail("expected value", p_);
    }
  }

  std::string fmt_too_many() const { return "too many values, more than " + std::to_string(max_values_); }

  bool ident(std::string_view word) {
    ++p_;  // the first letter chose the word
    for (char c : word.substr(1)) {
      if (p_ == end_) return fail("EOF while parsing a value", end_);
      if (*p_ != c) return fail("expected ident", p_);
      ++p_;
    }
    return true;
  }

  bool parse_number(Value& out) {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail("EOF while parsing a value", end_);
    uint64_t significand = 0;
    bool overflow = false;  // the integer part no longer fits 64 bits
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail("invalid number", p_);
    } else if (is_digit(*p_)) {
      for (; p_ != end_ && is_digit(*p_); ++p_) {
        unsigned digit = *p_ - '0';
        if (significand > (UINT64_MAX - digit) / 10) overflow = true;
        significand = significand * 10 + digit;
      }
    } else {
      return fail("invalid number", p_);
    }
    bool is_float = overflow;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      const char* digits = ++p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == digits) return fail(p_ == end_ ? "EOF while parsing a value" : "invalid number", p_);
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      bool negative_exponent = p_[-1] == '-';
      if (p_ == end_) return fail("EOF while parsing a value", end_);
      if (!is_digit(*p_)) return fail("invalid number", p_);
      int32_t exponent = 0;
      for (; p_ != end_ && is_digit(*p_); ++p_) {
        int digit = *p_ - '0';
        if (exponent > (INT32_MAX - digit) / 10) {
          // An exponent beyond 32 bits: a huge number fails at this digit,
          // anything else is a zero.
          if (!negative_exponent && has_nonzero_digit(start, p_)) return fail("number out of range", p_);
          while (p_ != end_ && is_digit(*p_)) ++p_;
          break;
        }
        exponent = exponent * 10 + digit;
      }
    }
    out.type_ = Type::Number;
    // "-0" is a float (-0.0), as in the reader the stored files come from:
    // the sign of a zero survives, and no integer field takes it.
    if (!is_float && (!negative || (significand != 0 && significand <= (uint64_t{1} << 63)))) {
      if (negative) {
        out.kind_ = Value::NumberKind::Negative;
        out.num_.i = static_cast<int64_t>(0 - significand);
      } else {
        out.kind_ = Value::NumberKind::Unsigned;
        out.num_.u = significand;
      }
      return true;
    }
    out.kind_ = Value::NumberKind::Float;
    return parse_float(start, out.num_.d);
  }

  // Whether the significand digits in [p, end) hold anything but zeros.
  static bool has_nonzero_digit(const char* p, const char* end) {
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
      if (*p >= '1' && *p <= '9') return true;
    }
    return false;
  }

  // Correctly rounded; a literal beyond the double range is an error, one
  // below the smallest subnormal reads as a zero of its sign.
  bool parse_float(const char* start, double& d) {
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc() && ptr == p_) return true;
    if (is_overflow(start, p_)) return fail("number out of range", p_ - 1);
    d = *start == '-' ? -0.0 : 0.0;
    return true;
  }

  // For a literal that does not fit a double: whether it is too large (rather
  // than too small), from the decimal exponent of its leading digit.
  static bool is_overflow(const char* q, const char* end) {
    if (*q == '-') ++q;
    const char* int_begin = q;
    while (q != end && is_digit(*q)) ++q;
    const char* int_end = q;
    int64_t exp10 = 0;
    const char* nonzero = std::find_if(int_begin, int_end, [](char c) { return c != '0'; });
    if (nonzero != int_end) {
      exp10 = int_end - nonzero - 1;
    }
    if (q != end && *q == '.') {
      const char* frac = ++q;
      while (q != end && is_digit(*q)) ++q;
      if (nonzero == int_end) {
        exp10 = -(std::find_if(frac, q, [](char c) { return c != '0'; }) - frac) - 1;
      }
    }
    if (q != end && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      int64_t e = 0;
      for (; q != end; ++q) e = std::min<int64_t>(e * 10 + (*q - '0'), 1'000'000'000);
      exp10 += neg ? -e : e;
    }
    return exp10 > 0;
  }

  // Finds the next byte that ends a plain run inside a string: a quote, a
  // backslash or a control character; notes whether the run held non-ASCII.
  const char* scan_string(const char* p, bool& non_ascii) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (end_ - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      uint64_t quote = w ^ (kOnes * '"');
      uint64_t slash = w ^ (kOnes * '\\');
      // A byte is flagged when it is zero after the xor (quote, backslash)
      // or below 0x20; the lowest flagged byte is always a true one.
      uint64_t hits = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
      hits &= kHighs;
      if (hits) {
        size_t offset = __builtin_ctzll(hits) / 8;
        uint64_t before = offset ? (w & (~uint64_t{0} >> (64 - 8 * offset))) : 0;
        if (before & kHighs) non_ascii = true;
        return p + offset;
      }
      if (w & kHighs) non_ascii = true;
      p += 8;
    }
    for (; p != end_; ++p) {
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) return p;
      if (c >= 0x80) non_ascii = true;
    }
    return p;
  }

  // p_ at the opening quote; leaves p_ after the closing one.
  bool parse_string(std::string& out) {
    const char* run = ++p_;
    bool non_ascii = false;
    bool escaped = false;
    for (;;) {
      p_ = scan_string(p_, non_ascii);
      if (p_ == end_) return fail("EOF while parsing a string", end_);
      char c = *p_;
      if (c == '"') {
        if (!escaped) {
          if (non_ascii && !orvel_base::utf8::is_valid({run, p_}))
            return fail("invalid unicode code point", p_);
          out.assign(run, p_);
        } else {
          scratch_.append(run, p_);
          if (non_ascii && !orvel_base::utf8::is_valid(scratch_))
            return fail("invalid unicode code point", p_);
          out = scratch_;
        }
        ++p_;
        return true;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(run, p_);
      ++p_;
      if (!parse_escape()) return false;
      run = p_;
    }
  }

  // p_ after the backslash.
  bool parse_escape() {
    if (p_ == end_) return fail("EOF while parsing a string", end_);
    char c = *p_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        break;
      case 'b':
        c = '\b';
        break;
      case 'f':
        c = '\f';
        break;
      case 'n':
        c = '\n';
        break;
      case 'r':
        c = '\r';
        break;
      case 't':
        c = '\t';
        break;
      case 'u':
        ++p_;
        return parse_unicode_escape();
      default:
        return fail("invalid escape", p_);
    }
    scratch_.push_back(c);
    ++p_;
    return true;
  }

  bool hex4(uint32_t& n) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail("EOF while parsing a string", end_);
    }
    n = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      int digit = is_digit(c)              ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) {
        p_ += 4;
        return fail("invalid escape", p_ - 1);
      }
      n = n * 16 + digit;
    }
    p_ += 4;
    return true;
  }

  // p_ after "\u". A surrogate must come as a leading and a trailing half.
  bool parse_unicode_escape() {
    uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape", p_ - 1);
    if (n >= 0xD800 && n <= 0xDBFF) {
      for (char want : {'\\', 'u'}) {
        if (p_ == end_) return fail("EOF while parsing a string", end_);
        if (*p_ != want) return fail("unexpected end of hex escape", p_);
        ++p_;
      }
      uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", p_ - 1);
      n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(n);
    return true;
  }

  void append_utf8(uint32_t cp) {
    if (cp < 0x80) {
      scratch_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      scratch_.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      scratch_.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      scratch_.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      scratch_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // p_ at the opening bracket or brace.
  bool enter() {
    if (depth_ >= max_depth_) return fail("recursion limit exceeded", p_);
    ++depth_;
    ++p_;
    if (item_stack_.size() < depth_) {
      item_stack_.emplace_back();
      member_stack_.emplace_back();
    }
    return true;
  }

  // After a container's first entry: the comma before the next one, or false
  // with p_ at the closer (or an error recorded).
  bool next_entry(bool first, char closer, const char* comma_or_end, bool& ok) {
    ok = true;
    if (*p_ == closer) return false;
    if (first) return true;
    if (*p_ != ',') return ok = fail(comma_or_end, p_);
    ++p_;
    if (!skip_ws()) return ok = fail("EOF while parsing a value", end_);
    if (*p_ == closer) return ok = fail("trailing comma", p_);
    return true;
  }

  bool parse_array(Value& out) {
    if (!enter()) return false;
    // Entries gather in this depth's scratch list, then move once into an
    // exactly sized vector.
    std::vector<Value>& items = item_stack_[depth_ - 1];
    items.clear();
    for (bool first = true;; first = false) {
      if (!skip_ws()) return fail("EOF while parsing a list", end_);
      bool ok;
      if (!next_entry(first, ']', "expected `,` or `]`", ok)) {
        if (!ok) return false;
        break;
      }
      if (!parse_value(items.emplace_back())) return false;
    }
    ++p_;
    --depth_;
    out.construct_store(Type::Array);
    out.store_.items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return true;
  }

  bool parse_object(Value& out) {
    if (!enter()) return false;
    std::vector<Member>& members = member_stack_[depth_ - 1];
    members.clear();
    for (bool first = true;; first = false) {
      if (!skip_ws()) return fail("EOF while parsing an object", end_);
      bool ok;
      if (!next_entry(first, '}', "expected `,` or `}`", ok)) {
        if (!ok) return false;
        break;
      }
      if (*p_ != '"') return fail("key must be a string", p_);
      Member& m = members.emplace_back();
      m.key_pos = here();
      if (!parse_string(m.key)) return false;
      if (!skip_ws()) return fail("EOF while parsing an object", end_);
      if (*p_ != ':') return fail("expected `:`", p_);
      ++p_;
      if (!parse_value(m.value)) return false;
    }
    ++p_;
    --depth_;
    out.construct_store(Type::Object);
    out.store_.members.assign(std::make_move_iterator(members.begin()),
                              std::make_move_iterator(members.end()));
    members.clear();
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  uint32_t line_ = 1;
  const char* line_start_;  // first byte of the current line
  uint32_t max_depth_;
  uint64_t max_values_;
  uint64_t values_ = 0;  // values begun so far
  uint32_t depth_ = 0;   // containers open around p_
  std::string scratch_;  // a string with escapes, decoded
  // One scratch list per depth; a deque keeps them in place as it grows.
  std::deque<std::vector<Value>> item_stack_;
  std::deque<std::vector<Member>> member_stack_;
  Error error_;
};

}  // namespace detail

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  return detail::Parser(text, options).run();
}

Result<Value> parse_items(std::string_view text, const std::function<void(Value&&)>& item,
                          const ParseOptions& options) {
  return detail::Parser(text, options).run_items(item);
}

}  // namespace orvel_core::json
