#include "rellumrt/data/values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "rellumrt/log/log.h"

namespace zt::rellumrt::data {

namespace errors = ::zt::platform::errors;

namespace {

constexpr std::string_view kUnknownField = "rellum.data.structure.getfield.unknown ";
constexpr std::string_view kMismatch = "rellum.data.structure.getfield.mismatch";

std::string Concat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a).append(b);
  return s;
}

}  // namespace

std::string_view TypeName(const DataValuePtr& v) {
  if (v == nullptr) return "nil";
  return String(v->Type());
}

std::string IntegerValue::String() const {
  return std::to_string(value_);
}

std::string DoubleValue::String() const {
  if (std::isnan(value_)) return "NaN";
  if (std::isinf(value_)) return value_ > 0 ? "+Inf" : "-Inf";

  // The shortest round-trip digits in scientific form: "-1.2345e+05".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value_, std::chars_format::scientific);
  if (ec != std::errc()) return {};  // cannot happen: 64 bytes hold every double
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int abs_exp = std::abs(exp);
    if (abs_exp < 10) out.push_back('0');
    out.append(std::to_string(abs_exp));
    return out;
  }
  if (exp < 0) {
    out.append("0.").append(static_cast<std::size_t>(-exp - 1), '0').append(digits);
    return out;
  }
  const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out.append(digits).append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len).append(".").append(digits, int_len);
  }
  return out;
}

Result<std::string> OptionalValue::String() const {
  if (value_ == nullptr) return errors::Fail(errors::New("rellum.data.optional.getvalue.unset"));
  auto s = As<StringValue>(value_);
  if (s == nullptr) return errors::Fail(errors::New("rellum.data.optional.getvalue.mismatch"));
  return s->Value();
}

Result<StructValuePtr> OptionalValue::Struct() const {
  if (value_ == nullptr) return errors::Fail(errors::New("rellum.data.optional.getvalue.unset"));
  auto s = As<StructValue>(value_);
  if (s == nullptr) return errors::Fail(errors::New("rellum.data.optional.getvalue.mismatch"));
  return s;
}

StructValue::StructValue(std::string name, FieldMapPtr fields)
    : name_(std::move(name)), fields_(fields ? std::move(fields) : std::make_shared<FieldMap>()) {}

Result<DataValuePtr> StructValue::Field(std::string_view name) const {
  auto it = fields_->find(name);
  if (it == fields_->end()) return errors::Fail(errors::New(Concat(kUnknownField, name)));
  return it->second;
}

std::vector<std::string> StructValue::FieldNames() const {
  std::vector<std::string> names;
  names.reserve(fields_->size());
  for (const auto& [name, value] : *fields_)
    names.push_back(name);
  return names;
}

bool StructValue::HasField(std::string_view name) const {
  return fields_->contains(name);
}

void StructValue::SetField(std::string name, DataValuePtr v) {
  (*fields_)[std::move(name)] = std::move(v);
}

void StructValue::SetStringField(std::string name, std::string text) {
  SetField(std::move(name), NewStringValue(std::move(text)));
}

Result<ListValuePtr> StructValue::List(std::string_view name) const {
  auto field = Field(name);
  if (!field) {
    log::Errorf("Error getting list for %s", name);
    return errors::Fail(std::move(field).error());
  }
  auto list = As<ListValue>(*field);
  if (list == nullptr) return errors::Fail(errors::New(::fmt::format("{} {}", kMismatch, name)));
  return list;
}

Result<StructValuePtr> StructValue::Struct(std::string_view name) const {
  auto field = Field(name);
  if (!field) {
    log::Errorf("Error getting struct for %s", name);
    return errors::Fail(std::move(field).error());
  }
  auto s = As<StructValue>(*field);
  if (s == nullptr) return errors::Fail(errors::New(::fmt::format("{} {}", kMismatch, name)));
  return s;
}

Result<std::string> StructValue::String(std::string_view name) const {
  ZT_TRY(auto field, Field(name));
  auto s = As<StringValue>(field);
  if (s == nullptr) {
    return errors::Fail(
        errors::New(::fmt::format("{}. Expected string but got {}", kMismatch, TypeName(field))));
  }
  return s->Value();
}

Result<ErrorValuePtr> StructValue::Error(std::string_view name) const {
  ZT_TRY(auto field, Field(name));
  auto e = As<ErrorValue>(field);
  if (e == nullptr) {
    return errors::Fail(
        errors::New(::fmt::format("{}. Expected Error but got {}", kMismatch, TypeName(field))));
  }
  return e;
}

Result<OptionalValuePtr> StructValue::Optional(std::string_view name) const {
  ZT_TRY(auto field, Field(name));
  auto o = As<OptionalValue>(field);
  if (o == nullptr) {
    return errors::Fail(errors::New(::fmt::format("{} {}Optional{}", kMismatch, name, TypeName(field))));
  }
  return o;
}

std::shared_ptr<StringValue> NewStringValue(std::string v) {
  return std::make_shared<StringValue>(std::move(v));
}
std::shared_ptr<SecretValue> NewSecretValue(std::string v) {
  return std::make_shared<SecretValue>(std::move(v));
}
std::shared_ptr<IntegerValue> NewIntegerValue(std::int64_t v) {
  return std::make_shared<IntegerValue>(v);
}
std::shared_ptr<DoubleValue> NewDoubleValue(double v) {
  return std::make_shared<DoubleValue>(v);
}
std::shared_ptr<BooleanValue> NewBooleanValue(bool v) {
  return std::make_shared<BooleanValue>(v);
}
std::shared_ptr<BlobValue> NewBlobValue(Bytes v) {
  return std::make_shared<BlobValue>(std::move(v));
}
OptionalValuePtr NewOptionalValue(DataValuePtr v) {
  return std::make_shared<OptionalValue>(std::move(v));
}
ListValuePtr NewListValue() {
  return std::make_shared<ListValue>();
}
StructValuePtr NewStructValue(std::string name, FieldMapPtr fields) {
  return std::make_shared<StructValue>(std::move(name), std::move(fields));
}
ErrorValuePtr NewErrorValue(std::string name, FieldMapPtr fields) {
  return std::make_shared<ErrorValue>(std::move(name), std::move(fields));
}

}  // namespace zt::rellumrt::data
