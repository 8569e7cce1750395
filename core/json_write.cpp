// The writer: one layout for every stored file, and the float texts.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json.hpp"

namespace orvel_core::json {

namespace {

// Lays out the shortest round-trip digits the way the common "ryu" printer
// does: plain decimal while the number has at most `max_int_digits` integer
// digits and its leading digit is no further right than
// 10^(min_exponent), scientific ("1e20", "1.5e-7") otherwise, ".0" on whole
// numbers. f64 uses 16 and -5, f32 13 and -6.
template <class F>
size_t format_float(F f, char* out, int max_int_digits, int min_exponent) {
  char* o = out;
  if (std::signbit(f)) *o++ = '-';
  if (f == 0) {
    *o++ = '0', *o++ = '.', *o++ = '0';
    return o - out;
  }
  // "d.ddde-XX": the digits without the point, and the exponent.
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(f), std::chars_format::scientific);
  char digits[24];
  int length = 0;
  const char* q = sci;
  for (; *q != 'e'; ++q) {
    if (*q != '.') digits[length++] = *q;
  }
  int exponent = 0;
  std::from_chars(q[1] == '+' ? q + 2 : q + 1, res.ptr, exponent);
  int kk = exponent + 1;  // 10^(kk-1) <= |f| < 10^kk
  auto put_digits = [&](int from, int to) {
    for (int i = from; i < to; ++i) *o++ = digits[i];
  };
  if (length <= kk && kk <= max_int_digits) {  // 1234e7 -> 12340000000.0
    put_digits(0, length);
    for (int i = length; i < kk; ++i) *o++ = '0';
    *o++ = '.', *o++ = '0';
  } else if (0 < kk && kk <= max_int_digits) {  // 1234e-2 -> 12.34
    put_digits(0, kk);
    *o++ = '.';
    put_digits(kk, length);
  } else if (min_exponent < kk && kk <= 0) {  // 1234e-6 -> 0.001234
    *o++ = '0', *o++ = '.';
    for (int i = kk; i < 0; ++i) *o++ = '0';
    put_digits(0, length);
  } else {  // 1e30, 1.234e33
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put_digits(1, length);
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return o - out;
}

template <class F>
std::string format_any(F f, int max_int_digits, int min_exponent) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char buf[64];
  return std::string(buf, format_float(f, buf, max_int_digits, min_exponent));
}

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the letter of a two-character escape, or 'u'.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

void append_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char e = kEscapes[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      unsigned char c = s[i];
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    } else {
      out += '\\';
      out += e;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace

std::string format_f32(float f) { return format_any(f, 13, -6); }
std::string format_f64(double d) { return format_any(d, 16, -5); }

// ---------------------------------------------------------------------------
// Writer

void Writer::newline_and_indent() {
  out_ += '\n';
  out_.append(2 * stack_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;  // the top-level value
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline_and_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true, true});
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false, true});
}

void Writer::end_object() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline_and_indent();
  out_ += '}';
}

void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline_and_indent();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline_and_indent();
  append_string(out_, k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(uint64_t u) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void Writer::i64(int64_t i) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::f32(float f) {
  if (!std::isfinite(f)) return null();
  before_value();
  char buf[64];
  out_.append(buf, format_float(f, buf, 13, -6));
}

void Writer::f64(double d) {
  if (!std::isfinite(d)) return null();
  before_value();
  char buf[64];
  out_.append(buf, format_float(d, buf, 16, -5));
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return null();
    case Type::Bool:
      return boolean(v.as_bool());
    case Type::Number:
      switch (v.number_kind()) {
        case Value::NumberKind::Unsigned:
          return u64(v.as_unsigned());
        case Value::NumberKind::Negative:
          return i64(v.as_negative());
        case Value::NumberKind::Float:
          return f64(v.as_double());
      }
      return;
    case Type::String:
      return string(v.as_string());
    case Type::Array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      return end_array();
    case Type::Object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
}

}  // namespace orvel_core::json
