#include "platform/json/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/json/internal.h"
#include "platform/json/writer.h"

namespace zt::platform::json {

namespace detail {

NumberScanResult ScanNumber(std::string_view in, std::size_t pos) {
  const std::size_t n = in.size();
  auto digit = [&](std::size_t i) { return i < n && in[i] >= '0' && in[i] <= '9'; };
  auto fail = [&](std::size_t i, NumberScan bad) {
    return NumberScanResult{i >= n ? NumberScan::kEnd : bad, i, false};
  };
  std::size_t i = pos;
  if (in[i] == '-') ++i;
  if (!digit(i)) return fail(i, NumberScan::kBadDigit);
  if (in[i] == '0') {
    ++i;
  } else {
    while (digit(i))
      ++i;
  }
  bool integer = true;
  if (i < n && in[i] == '.') {
    integer = false;
    ++i;
    if (!digit(i)) return fail(i, NumberScan::kBadFraction);
    while (digit(i))
      ++i;
  }
  if (i < n && (in[i] == 'e' || in[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (in[i] == '+' || in[i] == '-')) ++i;
    if (!digit(i)) return fail(i, NumberScan::kBadExponent);
    while (digit(i))
      ++i;
  }
  return {NumberScan::kOk, i, integer};
}

std::string ShortText(std::string_view s) {
  constexpr std::size_t kMax = 64;
  if (s.size() <= kMax) return std::string(s);
  std::string r(s.substr(0, kMax));
  r += "...";
  return r;
}

}  // namespace detail

namespace {

// Power of ten of the leading digit of a valid literal with a nonzero digit: "123" -> 2,
// "0.05" -> -2, "1e400" -> 400. Saturates far beyond the double range.
long long DecimalMagnitude(std::string_view t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  long long int_digits = 0, digits = 0, first_nonzero = -1;
  bool fraction = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      fraction = true;
      continue;
    }
    if (first_nonzero < 0 && t[i] != '0') first_nonzero = digits;
    ++digits;
    if (!fraction) ++int_digits;
  }
  long long exp = 0;
  if (i < t.size()) {  // exponent
    ++i;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    constexpr long long kCap = 1'000'000'000'000;
    for (; i < t.size(); ++i) {
      if (exp < kCap) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return int_digits - 1 - first_nonzero + exp;
}

}  // namespace

Number Number::FromInt(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Number(std::string(buf, r.ptr), true);
}

Number Number::FromUint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Number(std::string(buf, r.ptr), true);
}

Result<Number> Number::FromDouble(double v) {
  std::string text;
  ZT_CHECK(AppendDouble(text, v));
  const bool integer = text.find_first_of(".e") == std::string::npos;
  return Number(std::move(text), integer);
}

Result<Number> Number::Parse(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) {
    auto r = detail::ScanNumber(text, 0);
    if (r.status == detail::NumberScan::kOk && r.end == text.size())
      return Number(std::string(text), r.integer);
  }
  return errors::Failf("json: invalid number literal \"{}\"", detail::ShortText(text));
}

Result<std::int64_t> Number::Int64() const {
  if (!integer_) return errors::Failf("json: number {} is not an integer", detail::ShortText(text_));
  std::int64_t v = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (r.ec != std::errc() || r.ptr != text_.data() + text_.size()) {
    return errors::Failf("json: number {} out of range of int64", detail::ShortText(text_));
  }
  return v;
}

Result<std::uint64_t> Number::Uint64() const {
  if (!integer_) return errors::Failf("json: number {} is not an integer", detail::ShortText(text_));
  std::uint64_t v = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (r.ec != std::errc() || r.ptr != text_.data() + text_.size()) {
    return errors::Failf("json: number {} out of range of uint64", detail::ShortText(text_));
  }
  return v;
}

Result<double> Number::Double() const {
  double v = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (r.ec == std::errc() && r.ptr == text_.data() + text_.size()) return v;
  if (r.ec == std::errc::result_out_of_range && DecimalMagnitude(text_) < 0) {
    return text_[0] == '-' ? -0.0 : 0.0;  // underflow: rounds to zero
  }
  return errors::Failf("json: number {} out of range of double", detail::ShortText(text_));
}

Result<Value> Value::FromDouble(double d) {
  ZT_TRY(Number n, Number::FromDouble(d));
  return Value(std::move(n));
}

std::optional<bool> Value::GetBool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

const Value* Value::Find(std::string_view key) const {
  const Object* o = GetObject();
  if (o == nullptr) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).Find(key));
}

Value& Value::Set(std::string key, Value v) {
  if (IsNull()) v_ = Object{};
  Object* o = GetObject();
  if (o == nullptr) throw std::logic_error("json: Value::Set on a " + std::string(KindName(kind())));
  if (Value* old = Find(key)) {
    *old = std::move(v);
    return *old;
  }
  return o->emplace_back(std::move(key), std::move(v)).second;
}

Value& Value::Push(Value v) {
  if (IsNull()) v_ = Array{};
  Array* a = GetArray();
  if (a == nullptr) throw std::logic_error("json: Value::Push on a " + std::string(KindName(kind())));
  return a->emplace_back(std::move(v));
}

std::string_view KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "unknown";
}

}  // namespace zt::platform::json
