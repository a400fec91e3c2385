#include "platform/json/scalar.h"

#include <fmt/format.h>

#include "platform/json/reader.h"

namespace zt::platform::json {

Result<std::int64_t> UnmarshalInt64(std::string_view text) {
  ZT_TRY(auto v, Parse(text));
  if (v.IsNull()) return 0;
  if (const Number* n = v.GetNumber()) {
    auto i = n->Int64();
    if (!i) return errors::Failf("json: cannot unmarshal number {} into a value of type int64", n->Text());
    return *i;
  }
  return errors::Failf("json: cannot unmarshal {} into a value of type int64", KindName(v.kind()));
}

Result<double> UnmarshalDouble(std::string_view text) {
  ZT_TRY(auto v, Parse(text));
  if (v.IsNull()) return 0.0;
  if (const Number* n = v.GetNumber()) {
    auto d = n->Double();
    if (!d) return errors::Failf("json: cannot unmarshal number {} into a value of type float64", n->Text());
    return *d;
  }
  return errors::Failf("json: cannot unmarshal {} into a value of type float64", KindName(v.kind()));
}

Result<bool> UnmarshalBool(std::string_view text) {
  ZT_TRY(auto v, Parse(text));
  if (v.IsNull()) return false;
  if (auto b = v.GetBool()) return *b;
  return errors::Failf("json: cannot unmarshal {} into a value of type bool", KindName(v.kind()));
}

}  // namespace zt::platform::json
