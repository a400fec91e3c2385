#include "platform/json/canonical.h"

#include <algorithm>
#include <cstdint>

namespace zt::platform::json {

namespace {

Error outOfRange() { return errors::New(std::string("json: number out of range for the canonical form")); }

void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

Status append(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: out += "null"; return {};
    case Value::Kind::kBool: out += *v.GetBool() ? "true" : "false"; return {};
    case Value::Kind::kString: appendString(out, *v.GetString()); return {};
    case Value::Kind::kNumber: {
      auto n = CanonicalNumber(v.GetNumber()->Text());
      if (!n) return std::unexpected(n.error());
      out += *n;
      return {};
    }
    case Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const auto& e : *v.GetArray()) {
        if (!first) out += ',';
        first = false;
        if (auto st = append(out, e); !st) return st;
      }
      out += ']';
      return {};
    }
    case Value::Kind::kObject: {
      std::vector<const Value::Member*> members;
      for (const auto& m : *v.GetObject()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(),
                       [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* m : members) {
        if (!first) out += ',';
        first = false;
        appendString(out, m->first);
        out += ':';
        if (auto st = append(out, m->second); !st) return st;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

Result<std::string> CanonicalNumber(std::string_view lit) {
  std::size_t i = 0;
  bool negative = false;
  if (i < lit.size() && lit[i] == '-') {
    negative = true;
    ++i;
  }
  std::string digits;
  std::int64_t point = 0;  // the decimal point stands after this many digits
  while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') {
    digits += lit[i++];
    ++point;
  }
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') digits += lit[i++];
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) eneg = lit[i++] == '-';
    std::int64_t e = 0;
    while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') {
      if (e > 1'000'000) return std::unexpected(outOfRange());
      e = e * 10 + (lit[i++] - '0');
    }
    point += eneg ? -e : e;
  }
  if (i != lit.size() || digits.empty()) return errors::Failf("json: invalid number \"{}\"", lit);
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  point -= static_cast<std::int64_t>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return std::string("0");
  std::string out = negative ? "-" : "";
  const auto n = static_cast<std::int64_t>(digits.size());
  if (point >= n) {
    if (point > static_cast<std::int64_t>(kCanonicalMaxDigits)) return std::unexpected(outOfRange());
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    return out;
  }
  if (n > static_cast<std::int64_t>(kCanonicalMaxDigits)) return std::unexpected(outOfRange());
  out += digits[0];
  out += '.';
  out += n > 1 ? digits.substr(1) : std::string("0");
  out += 'E';
  out += std::to_string(point - 1);
  return out;
}

Result<std::string> Canonical(const Value& v) {
  std::string out;
  if (auto st = append(out, v); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace zt::platform::json
