// The stored-JSON engine: one strict reader and one exact writer behind every
// file the application keeps (settings, history, presets, packages, session
// files).
//
// Reading is two steps: `parse` turns the text into a `Value` tree that keeps
// every member in file order (duplicates included) with its position; record
// readers then take what they need through `RecordReader` and the typed
// `read_*` helpers, which produce the stored-file error texts:
//   "duplicate field `x`", "missing field `x`",
//   "unknown variant `w`, expected one of `a`, `b`",
//   "invalid type: string \"x\", expected u32", "invalid length 5, expected ...",
// each followed by " at line L column C" when `Error::text` is used.
//
// Writing goes through `Writer`, which lays the text out the one way every
// stored file uses: two-space indentation, "key": value, "[]" and "{}" for
// empty containers, shortest round-trip floats with ".0" on whole numbers,
// non-finite floats as null, and no line break after the last brace.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_core::json {

// 1-based line and column; line 0 means the position is not known.
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string message;
  Position pos;

  // "message at line L column C", or the bare message without a position.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

struct Member;

namespace detail {
class Parser;
}

class Value {
 public:
  // How a number literal was written: an integer literal that fits 64 bits
  // keeps its exact value; anything with a fraction, an exponent or beyond
  // 64 bits is a float.
  enum class NumberKind : uint8_t { Unsigned, Negative, Float };

  Value() = default;  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value boolean(bool b, Position pos = {});
  static Value unsigned_int(uint64_t u, Position pos = {});
  static Value signed_int(int64_t i, Position pos = {});  // Unsigned when i >= 0
  static Value floating(double d, Position pos = {});
  static Value string(std::string s, Position pos = {});
  static Value array(std::vector<Value> items, Position pos = {});
  static Value object(std::vector<Member> members, Position pos = {});

  Type type() const { return type_; }
  Position pos() const { return pos_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  // Accessors; each is valid only for its type (the string and the lists
  // read as empty on a value of another type).
  bool as_bool() const { return num_.b; }
  NumberKind number_kind() const { return kind_; }
  uint64_t as_unsigned() const { return num_.u; }  // NumberKind::Unsigned
  int64_t as_negative() const { return num_.i; }   // NumberKind::Negative
  double as_double() const;                        // any number
  const std::string& as_string() const { return type_ == Type::String ? store_.str : no_string(); }
  const std::vector<Value>& items() const { return type_ == Type::Array ? store_.items : no_items(); }
  const std::vector<Member>& members() const { return type_ == Type::Object ? store_.members : no_members(); }

  // The value of the last member named `key` of an object; nullptr when the
  // object has none or this is not an object.
  const Value* find(std::string_view key) const;

  // serde-style description of this value in error texts: "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"x\"", "null",
  // "sequence", "map".
  std::string describe() const;

 private:
  friend class detail::Parser;  // builds values in place while parsing

  static const std::string& no_string();
  static const std::vector<Value>& no_items();
  static const std::vector<Member>& no_members();
  // Storage of the string or list that type_ names; the others hold none.
  void construct_store(Type type);
  void destroy_store() noexcept;
  void take_store(Value&& other) noexcept;  // construct_store from a moved value

  Type type_ = Type::Null;
  NumberKind kind_ = NumberKind::Unsigned;
  Position pos_;
  union {
    bool b;
    uint64_t u;
    int64_t i;
    double d;
  } num_{.u = 0};
  // One tree node per JSON value keeps large documents compact: a string, an
  // array or an object, whichever type_ says (nothing for the others).
  union Store {
    Store() {}
    ~Store() {}
    std::string str;
    std::vector<Value> items;
    std::vector<Member> members;  // in file order, duplicates kept
  } store_;
};

struct Member {
  std::string key;
  Value value;
  Position key_pos;
};

struct ParseOptions {
  // Arrays and objects may nest this many levels, the top level counting as
  // the first; one more is an error ("recursion limit exceeded").
  uint32_t max_depth = 127;
  // A document may hold this many values (every array, object, member value
  // and item counts); one more is an error ("too many values, more than N").
  // Each value costs about 60 bytes in the tree against 2 in the text, so a
  // small file of "[0,0,0,...]" could otherwise ask for gigabytes; no file
  // the application keeps comes near this.
  uint64_t max_values = 1'000'000;
};

// Standard JSON only: no comments, no trailing commas, no byte-order mark,
// valid UTF-8 strings; nothing but white space after the top-level value.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});
// parse, for a document that is one long list: each item of a top-level
// array goes to `item` as soon as it is read and is not kept, so the whole
// tree is never held at once. The text is checked as parse checks it, with
// the same errors; the array comes back empty (any other top-level value
// whole). A failure found after some items went to `item` still fails.
Result<Value> parse_items(std::string_view text, const std::function<void(Value&& item)>& item,
                          const ParseOptions& options = {});

// ---------------------------------------------------------------------------
// Record reading.

// What an object that names a key twice means to a record reader.
enum class Duplicates : uint8_t {
  Error,     // "duplicate field `x`" (the stored-file rule)
  LastWins,  // the last occurrence counts (settings.json)
};

// Reads one record from an object, or from an array listing its values in
// declaration order. Fields are looked up by name in either form.
class RecordReader {
 public:
  // `fields` in declaration order; `expected` names the record in error texts
  // (for example "struct CaptureRect"). Anything but an object or an array is
  // an invalid-type error; an array longer than `fields` is an invalid-length
  // error. Only keys named in `fields` can be duplicates: other keys are
  // skipped unread, however often they occur.
  static Result<RecordReader> open(const Value& value, std::span<const std::string_view> fields,
                                   std::string_view expected, Duplicates duplicates = Duplicates::Error);

  // The value of `field`, or nullptr when absent (an array too short to hold it).
  const Value* get(std::string_view field) const;

  // The error for a required field that `get` did not find: "missing field `x`"
  // for the object form, "invalid length N, expected ..." for the array form.
  Error missing(std::string_view field) const;

  const Value& value() const { return *value_; }
  bool is_array_form() const { return value_->is_array(); }

 private:
  const Value* value_ = nullptr;
  std::span<const std::string_view> fields_;  // the caller's list, which outlives the reader
  std::string expected_;                      // "struct X", for invalid-length texts
};

// Error builders with the stored-file texts, positioned at `pos`.
Error invalid_type(const Value& got, std::string_view expected);
Error invalid_value(const Value& got, std::string_view expected);
Error invalid_length(size_t length, std::string_view expected, Position pos);
Error missing_field(std::string_view field, Position pos);
Error duplicate_field(std::string_view field, Position pos);
Error unknown_variant(std::string_view word, std::span<const std::string_view> words, Position pos);

// Typed readers. Integers refuse fractions, exponents, negatives for unsigned
// types and values beyond the type's range; floats take any number; null is
// refused everywhere (callers of optional values test is_null first).
Result<bool> read_bool(const Value& v);
Result<uint8_t> read_u8(const Value& v);
Result<uint16_t> read_u16(const Value& v);
Result<uint32_t> read_u32(const Value& v);
Result<uint64_t> read_u64(const Value& v);
Result<int32_t> read_i32(const Value& v);
Result<int64_t> read_i64(const Value& v);
Result<float> read_f32(const Value& v);
Result<double> read_f64(const Value& v);
Result<std::string> read_string(const Value& v);

// An enumeration value: a JSON string holding the word, or an object whose
// only key is the word and whose value is null (the unit-variant form). Words
// are spelled exactly. Other values: invalid type, expecting "string or map";
// an object of another size: invalid value, expecting "map with a single key";
// a non-null content: invalid type, expecting "unit variant". Gives the word's
// index in `words`.
Result<uint8_t> read_word(const Value& v, std::span<const std::string_view> words);

// The same with a reader's own list of accepted words (extra spellings
// included), in the order the unknown-variant error lists them.
struct WordIndex {
  std::string_view word;
  uint8_t index;
};
Result<uint8_t> read_word(const Value& v, std::span<const WordIndex> accepted);

// ---------------------------------------------------------------------------
// Writing.

// Shortest decimal text that reads back to the same value, with ".0" on whole
// numbers ("1.0", "0.22", "1e20", "1.5e-7"); callers write non-finite values
// as null (Writer does).
std::string format_f32(float f);
std::string format_f64(double d);

class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // Inside an object: the next value's key.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(uint64_t u);
  void i64(int64_t i);
  void f32(float f);   // null when not finite
  void f64(double d);  // null when not finite
  void string(std::string_view s);
  void value(const Value& v);  // a parsed tree, written in this layout

  // The text so far; complete once every container is closed.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  void newline_and_indent();

  struct Level {
    bool is_object;
    bool empty;  // nothing written inside yet, so the closer stays on the opener's line
  };
  std::string out_;
  std::vector<Level> stack_;  // open containers, innermost last
  bool after_key_ = false;    // a key was written and its value is next
};

}  // namespace orvel_core::json
