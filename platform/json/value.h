// The JSON value tree of the exact reader and writer.
//
// Numbers keep the literal text they were read or built from, so a caller decides how to use
// them ("2" as an integer, "2.0" as a double, "9223372036854775808" as a double or uint64) and a
// value read and written again keeps its digits. Objects are a vector of members in the order
// they were read or added; the writer sorts them by name. Use nlohmann::json (see convert.h) for
// general manipulation.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::platform::json {

namespace detail {
struct NumberAccess;
}

// A JSON number as its literal text. The text always follows the JSON number grammar: a Number
// is only made by the reader or the factories below, which check or produce it.
class Number {
 public:
  // The number 0.
  Number() : text_("0"), integer_(true) {}

  static Number FromInt(std::int64_t v);
  static Number FromUint(std::uint64_t v);
  // Formats v as the writer does ("2", "1.5", "1e+21"); NaN and ±Inf are refused
  // ("json: unsupported value: NaN").
  static Result<Number> FromDouble(double v);
  // Checks that text is one JSON number ("-1.5e3") and keeps it as given.
  static Result<Number> Parse(std::string_view text);

  // The literal text, as read.
  const std::string& Text() const { return text_; }
  // True when the literal has no fraction and no exponent ("2", "-0"; not "2.0" or "1e3").
  bool IsInteger() const { return integer_; }

  // The value as an int64: fails when the literal is not an integer ("2.0", "1e3") or out of range.
  Result<std::int64_t> Int64() const;
  // The value as a uint64: fails when the literal is not an integer, is negative or out of range.
  Result<std::uint64_t> Uint64() const;
  // The nearest double to the literal, for every literal form. Fails when the magnitude is beyond
  // the double range ("1e400"); values too small for a double become ±0 (as Go's ParseFloat does).
  Result<double> Double() const;

  // Equal when the literal texts are equal ("1.0" and "1" are different numbers here).
  bool operator==(const Number&) const = default;

 private:
  friend struct detail::NumberAccess;
  Number(std::string text, bool integer) : text_(std::move(text)), integer_(integer) {}

  std::string text_;
  bool integer_;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  template <class B>
  requires std::same_as<B, bool> Value(B b) : v_(b) {}
  // Integers of any width (not bool or character types) become integer numbers.
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t> &&
           !std::same_as<I, char16_t> && !std::same_as<I, char32_t> && !std::same_as<I, wchar_t>) Value(I i)
      : v_(std::is_signed_v<I> ? Number::FromInt(static_cast<std::int64_t>(i))
                               : Number::FromUint(static_cast<std::uint64_t>(i))) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // A number formatted from a double; NaN and ±Inf are refused.
  static Result<Value> FromDouble(double d);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Typed access: empty / nullptr when the value is of another kind.
  std::optional<bool> GetBool() const;
  const Number* GetNumber() const { return std::get_if<Number>(&v_); }
  const std::string* GetString() const { return std::get_if<std::string>(&v_); }
  const Array* GetArray() const { return std::get_if<Array>(&v_); }
  Array* GetArray() { return std::get_if<Array>(&v_); }
  const Object* GetObject() const { return std::get_if<Object>(&v_); }
  Object* GetObject() { return std::get_if<Object>(&v_); }

  // The value of the member named key (the last one, should a built object hold the name twice),
  // or nullptr when this is not an object or has no such member.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Replaces the value of the member named key, or appends a member. A null value becomes an
  // empty object first; any other non-object kind is a programming fault (std::logic_error).
  Value& Set(std::string key, Value v);
  // Appends to an array; a null value becomes an empty array first; other kinds throw std::logic_error.
  Value& Push(Value v);

  // Deep equality; object members compare in order, numbers by their text.
  bool operator==(const Value&) const = default;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

// "null", "bool", "number", "string", "array", "object".
std::string_view KindName(Value::Kind k);

}  // namespace zt::platform::json
