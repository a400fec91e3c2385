#include "platform/json/record.h"

#include <optional>

#include <fmt/format.h>

#include "platform/json/internal.h"
#include "platform/timex/rfc3339.h"

namespace zt::platform::json {

Error TypeErrorOf(std::string_view got, Where where, std::string_view type) {
  if (where.field.empty()) return errors::Errorf("json: cannot unmarshal {} into value of type {}", got, type);
  return errors::Errorf("json: cannot unmarshal {} into field {}.{} of type {}", got, where.record, where.field, type);
}

Error TypeError(const Value& v, Where where, std::string_view type) {
  return TypeErrorOf(KindName(v.kind()), where, type);
}

std::string FoldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      ++i;
      continue;
    }
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("\xC5\xBF")) {  // U+017F long s
      out += 'S';
      i += 2;
    } else if (rest.starts_with("\xE2\x84\xAA")) {  // U+212A Kelvin sign
      out += 'K';
      i += 3;
    } else if (rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1")) {  // U+0130, U+0131
      out += 'I';
      i += 2;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

bool NameFoldEquals(std::string_view key, std::string_view name) {
  return FoldName(key) == FoldName(name);
}

namespace detail {

namespace {

// The number a value holds: the value itself, or with quoted the literal inside a JSON string.
// nullptr with st set when the value is of another kind; nullptr and st untouched for null.
const Number* NumberOf(const Value& v, Where where, bool quoted, std::string_view type, Number& holder,
                       Status& st) {
  if (v.IsNull()) return nullptr;
  if (!quoted) {
    const Number* n = v.GetNumber();
    if (n == nullptr) st = errors::Fail(TypeError(v, where, type));
    return n;
  }
  const std::string* s = v.GetString();
  if (s == nullptr) {
    st = errors::Fail(TypeError(v, where, type));
    return nullptr;
  }
  auto n = Number::Parse(*s);
  if (!n) {
    st = errors::Fail(TypeErrorOf(fmt::format("string {}", Quote(*s, false)), where, type));
    return nullptr;
  }
  holder = std::move(*n);
  return &holder;
}

Error NumberError(const Number& n, Where where, std::string_view type) {
  return TypeErrorOf("number " + ShortText(n.Text()), where, type);
}

}  // namespace

Status DecodeString(const Value& v, Where where, std::string& out) {
  if (v.IsNull()) return {};
  const std::string* s = v.GetString();
  if (s == nullptr) return errors::Fail(TypeError(v, where, "string"));
  out = *s;
  return {};
}

Status DecodeBool(const Value& v, Where where, bool quoted, bool& out) {
  if (v.IsNull()) return {};
  if (quoted) {
    const std::string* s = v.GetString();
    if (s != nullptr && (*s == "true" || *s == "false")) {
      out = *s == "true";
      return {};
    }
    if (s != nullptr) return errors::Fail(TypeErrorOf(fmt::format("string {}", Quote(*s, false)), where, "bool"));
    return errors::Fail(TypeError(v, where, "bool"));
  }
  auto b = v.GetBool();
  if (!b) return errors::Fail(TypeError(v, where, "bool"));
  out = *b;
  return {};
}

Status DecodeInt(const Value& v, Where where, bool quoted, std::int64_t min, std::int64_t max,
                 std::string_view type, std::int64_t& out) {
  Number holder;
  Status st;
  const Number* n = NumberOf(v, where, quoted, type, holder, st);
  if (n == nullptr) return st;
  auto i = n->Int64();
  if (!i || *i < min || *i > max) return errors::Fail(NumberError(*n, where, type));
  out = *i;
  return {};
}

Status DecodeUint(const Value& v, Where where, bool quoted, std::uint64_t max, std::string_view type,
                  std::uint64_t& out) {
  Number holder;
  Status st;
  const Number* n = NumberOf(v, where, quoted, type, holder, st);
  if (n == nullptr) return st;
  auto u = n->Uint64();
  if (!u || *u > max) return errors::Fail(NumberError(*n, where, type));
  out = *u;
  return {};
}

Status DecodeDouble(const Value& v, Where where, bool quoted, std::string_view type, double& out) {
  Number holder;
  Status st;
  const Number* n = NumberOf(v, where, quoted, type, holder, st);
  if (n == nullptr) return st;
  auto d = n->Double();
  if (!d) return errors::Fail(NumberError(*n, where, type));
  out = *d;
  return {};
}

Result<bool> DecodeTime(const Value& v, Where where, SysSeconds lo, SysSeconds hi, SysSeconds& secs,
                        std::int32_t& nanos) {
  if (v.IsNull()) return false;
  const std::string* s = v.GetString();
  if (s == nullptr) return errors::Fail(TypeError(v, where, "date-time"));
  auto t = timex::ParseRFC3339(*s);
  std::optional<Error> err;
  if (!t) {
    err = t.error();
  } else if (t->seconds < lo || t->seconds > hi) {
    err = errors::Errorf("parsing time {}: time out of the clock's range", Quote(*s, false));
  }
  if (err) {
    if (where.field.empty()) return errors::Fail(*err);
    return errors::Fail(errors::Wrapf(*err, "json: field {}.{}", where.record, where.field));
  }
  secs = t->seconds;
  nanos = t->nanos;
  return true;
}

int FindField(const std::string_view* names, std::size_t n, std::string_view key, bool fold) {
  for (std::size_t i = 0; i < n; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  if (!fold) return -1;
  const std::string folded = FoldName(key);
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldName(names[i]) == folded) return static_cast<int>(i);
  }
  return -1;
}

Error MissingField(std::string_view record, std::string_view field) {
  return errors::Errorf("json: missing field {}.{}", record, field);
}

Status EncodeDouble(Writer& w, double d, bool quoted) {
  if (!quoted) return w.Double(d);
  ZT_TRY(std::string text, FormatDouble(d));
  w.String(text);
  return {};
}

void EncodeTime(Writer& w, SysSeconds secs, std::int32_t nanos) {
  w.String(timex::FormatRFC3339Nano(timex::ZonedTime(secs, nanos, 0)));
}

}  // namespace detail

}  // namespace zt::platform::json
