#include "trelkit/property/filter.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/path/path.h"
#include "platform/strings/numbers.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::property {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
using xml::Kind;
using xml::Value;

// What a value holds: interface values and references followed; null for nothing.
const Value* Held(const Value& v) {
  const Value* at = &v;
  while (at != nullptr && at->IsValid() && (at->kind() == Kind::kInterface || at->kind() == Kind::kPtr)) {
    at = at->Elem();
  }
  return at != nullptr && at->IsValid() ? at : nullptr;
}

bool DeepEqual(const Value& a, const Value& b) {
  if (a.Type() != b.Type()) return false;
  if (!a.IsValid()) return true;
  const Kind k = a.kind();
  if (k == Kind::kBool) return a.Bool() == b.Bool();
  if (xml::IsSignedKind(k)) return a.Int() == b.Int();
  if (xml::IsUnsignedKind(k)) return a.Uint() == b.Uint();
  if (xml::IsFloatKind(k)) return a.Float() == b.Float();
  if (k == Kind::kString || xml::IsBytesType(*a.Type())) return a.Str() == b.Str();
  if (k == Kind::kSlice || k == Kind::kArray) {
    const std::vector<Value>& x = a.Items();
    const std::vector<Value>& y = b.Items();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!DeepEqual(x[i], y[i])) return false;
    }
    return true;
  }
  if (k == Kind::kStruct) {
    if (xml::IsTimeType(*a.Type())) return a.Time() == b.Time();
    for (size_t i = 0; i < a.NumField(); ++i) {
      if (!DeepEqual(a.Field(i), b.Field(i))) return false;
    }
    return true;
  }
  if (k == Kind::kPtr || k == Kind::kInterface) {
    if (a.IsNil() || b.IsNil()) return a.IsNil() && b.IsNil();
    return DeepEqual(*a.Elem(), *b.Elem());
  }
  return false;
}

bool Glob(const std::string& pattern, std::string_view text) {
  if (pattern == "*") return true;
  Result<bool> m = platform::path::Match(pattern, text);
  return m.has_value() && *m;
}

int64_t ReadInt(const std::string& text, int bits) {
  Result<int64_t> n = platform::strings::ParseInt(text, 10, bits);
  if (n) return *n;
  const platform::strings::NumError* e = platform::strings::AsNumError(n.error());
  if (e == nullptr || e->kind != platform::strings::NumError::Kind::kRange) return 0;
  const int64_t max = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  return !text.empty() && text.front() == '-' ? -max - 1 : max;
}

double ReadFloat(const std::string& text, bool single) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (end != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return !s.empty() && s.front() == '-' ? -std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return 0;
  return single ? static_cast<double>(static_cast<float>(d)) : d;
}

int Bits(Kind k) {
  switch (k) {
    case Kind::kInt16:
      return 16;
    case Kind::kInt32:
      return 32;
    case Kind::kInt64:
      return 64;
    default:
      return 0;
  }
}

// Whether the property value v matches the wanted value w (both held values).
bool Matches(const Value& w, const Value& v) {
  if (w.Type() == v.Type() && DeepEqual(w, v)) return true;
  const xml::TypeDescription& vt = *v.Type();
  if (vt.kind == Kind::kStruct && vt.name.starts_with("ArrayOf")) {
    if (v.NumField() == 0) return false;
    for (const Value& item : v.Field(0).Items()) {
      const Value* e = Held(item);
      if (e != nullptr && Matches(w, *e)) return true;
    }
    return false;
  }
  if (w.Type() == v.Type()) return vt.kind == Kind::kString && Glob(w.Str(), v.Str());
  if (w.kind() != Kind::kString) return false;
  const std::string& want = w.Str();
  const Kind k = vt.kind;
  if (k == Kind::kBool) {
    Result<bool> b = platform::strings::ParseBool(want);
    return v.Bool() == (b.has_value() && *b);
  }
  if (int bits = Bits(k); bits != 0) return v.Int() == ReadInt(want, bits);
  if (xml::IsFloatKind(k)) return v.Float() == ReadFloat(want, k == Kind::kFloat32);
  if (&vt == &tdesc::ManagedObjectReference) {
    types::ManagedObjectReference ref = types::ManagedObjectReference::ReadSlots(v);
    return Glob(want, ref.Type + ":" + ref.Value);
  }
  if (&vt == &tdesc::CustomFieldStringValue) {
    const Value* key = v.FieldByName("Key");
    const Value* val = v.FieldByName("Value");
    return Glob(want, fmt::format("{}:{}", key != nullptr ? key->Int() : 0, val != nullptr ? val->Str() : ""));
  }
  if (k == Kind::kString) return Glob(want, v.Str());
  return false;
}

std::vector<MOR> MatchContents(std::span<const Value> contents,
                               const std::function<bool(std::span<const types::DynamicProperty>)>& pass) {
  std::vector<MOR> out;
  for (const Value& c : contents) {
    Result<types::ObjectContent> oc = types::ObjectContent::FromValue(c);
    if (oc && pass(oc->PropSet)) out.push_back(oc->Obj);
  }
  return out;
}

}  // namespace

Filter& Filter::Set(std::string path, xml::Value wanted) {
  entries_.insert_or_assign(std::move(path), std::move(wanted));
  return *this;
}

Filter& Filter::Set(std::string path, std::string_view wanted) {
  return Set(std::move(path), Value::OfStr(xml::stringType, std::string(wanted)));
}

std::vector<std::string> Filter::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [k, _] : entries_) keys.push_back(k);
  return keys;
}

bool Filter::MatchProperty(const types::DynamicProperty& p) const {
  const Value* v = Held(p.Val);
  if (v == nullptr) return false;
  auto it = entries_.find(p.Name);
  if (it == entries_.end()) return false;
  const Value* w = Held(it->second);
  return w != nullptr && Matches(*w, *v);
}

bool Filter::MatchPropertyList(std::span<const types::DynamicProperty> props) const {
  for (const types::DynamicProperty& p : props) {
    if (!MatchProperty(p)) return false;
  }
  return props.size() == entries_.size();
}

bool Filter::MatchAnyPropertyList(std::span<const types::DynamicProperty> props) const {
  for (const types::DynamicProperty& p : props) {
    if (MatchProperty(p)) return true;
  }
  return false;
}

std::vector<MOR> Filter::MatchObjectContent(std::span<const xml::Value> contents) const {
  return MatchContents(contents, [this](std::span<const types::DynamicProperty> ps) { return MatchPropertyList(ps); });
}

std::vector<MOR> Filter::MatchAnyObjectContent(std::span<const xml::Value> contents) const {
  return MatchContents(contents, [this](std::span<const types::DynamicProperty> ps) { return MatchAnyPropertyList(ps); });
}

Status Collector::RetrieveWithFilter(const Context& ctx, std::span<const MOR> objs, std::span<const std::string> ps,
                                     const mo::Destination& dst, const Filter& filter) const {
  if (filter.empty()) return Retrieve(ctx, objs, ps, dst);
  std::vector<xml::Value> contents;
  ZT_CHECK(Retrieve(ctx, objs, filter.Keys(), mo::Destination::Contents(contents)));
  std::vector<MOR> matching = filter.MatchObjectContent(contents);
  if (matching.empty()) return {};
  return Retrieve(ctx, matching, ps, dst);
}

}  // namespace zt::trelkit::property
