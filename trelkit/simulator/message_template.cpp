#include "trelkit/simulator/message_template.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace {

bool memberChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The member of record rec named name, or (with its first letter upper-cased) its member name.
const xml::Value* member(const xml::Value& rec, const std::string& name) {
  if (const xml::Value* f = rec.FieldByName(name)) return f;
  std::string upper = name;
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  return rec.FieldByName(upper);
}

// Appends the text of a scalar value; false for records, lists and other unprintable values.
bool print(const xml::Value& v, std::string& out) {
  switch (v.kind()) {
    case xml::Kind::kBool:
      out += v.Bool() ? "true" : "false";
      return true;
    case xml::Kind::kInt8:
    case xml::Kind::kInt16:
    case xml::Kind::kInt32:
    case xml::Kind::kInt64:
    case xml::Kind::kInt:
      out += std::to_string(v.Int());
      return true;
    case xml::Kind::kUint8:
    case xml::Kind::kUint16:
    case xml::Kind::kUint32:
    case xml::Kind::kUint64:
    case xml::Kind::kUint:
    case xml::Kind::kUintptr:
      out += std::to_string(v.Uint());
      return true;
    case xml::Kind::kFloat32:
    case xml::Kind::kFloat64:
      out += fmt::format("{}", v.Float());
      return true;
    case xml::Kind::kString:
      out += v.Str();
      return true;
    case xml::Kind::kStruct:
      if (v.Type() == &xml::timeType) {
        if (v.Time()) out += platform::timex::FormatRFC3339(*v.Time());
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

Result<MessageTemplate> MessageTemplate::Parse(std::string name, std::string_view text) {
  MessageTemplate t;
  t.name_ = std::move(name);
  std::string literal;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 4, "{{{{") == 0) {
      literal += "{{";
      i += 4;
      continue;
    }
    if (text.compare(i, 2, "{{") != 0) {
      literal.push_back(text[i++]);
      continue;
    }
    size_t start = i;
    size_t end = text.find("}}", i + 2);
    if (end == std::string_view::npos) {
      return std::unexpected(
          platform::errors::New(fmt::format("template {}: unclosed action at {}", t.name_, start)));
    }
    std::string_view action = text.substr(i + 2, end - i - 2);
    while (!action.empty() && action.front() == ' ')
      action.remove_prefix(1);
    while (!action.empty() && action.back() == ' ')
      action.remove_suffix(1);
    if (action.empty() || action.front() != '.') {
      return std::unexpected(platform::errors::New(
          fmt::format("template {}: action at {} is no member path: {{{{{}}}}}", t.name_, start, action)));
    }
    Piece p;
    size_t j = 1;
    while (j <= action.size()) {
      size_t dot = action.find('.', j);
      if (dot == std::string_view::npos) dot = action.size();
      std::string_view elem = action.substr(j, dot - j);
      if (elem.empty() || !std::all_of(elem.begin(), elem.end(), memberChar)) {
        return std::unexpected(platform::errors::New(
            fmt::format("template {}: action at {} is no member path: {{{{{}}}}}", t.name_, start, action)));
      }
      p.path.emplace_back(elem);
      j = dot + 1;
    }
    if (!literal.empty()) t.pieces_.push_back(Piece{std::move(literal), {}});
    literal.clear();
    t.pieces_.push_back(std::move(p));
    i = end + 2;
  }
  if (!literal.empty()) t.pieces_.push_back(Piece{std::move(literal), {}});
  return t;
}

Status MessageTemplate::Execute(const xml::Value& data, std::string& out) const {
  for (const Piece& p : pieces_) {
    if (p.path.empty()) {
      out += p.literal;
      continue;
    }
    const xml::Value* cur = &data;
    for (const std::string& elem : p.path) {
      cur = Held(*cur);
      if (cur == nullptr) break;
      if (cur->kind() != xml::Kind::kStruct || cur->Type() == &xml::timeType) {
        return std::unexpected(platform::errors::New(fmt::format(
            "template {}: {} is no record, so it has no member {}", name_, cur->Type()->display, elem)));
      }
      const xml::Value* next = member(*cur, elem);
      if (next == nullptr) {
        return std::unexpected(platform::errors::New(
            fmt::format("template {}: {} has no member {}", name_, cur->Type()->display, elem)));
      }
      cur = next;
    }
    if (cur != nullptr) cur = Held(*cur);
    if (cur == nullptr) continue;  // a reference or any value that holds nothing
    if (!print(*cur, out)) {
      return std::unexpected(platform::errors::New(fmt::format(
          "template {}: cannot print {} of path .{}", name_, cur->Type()->display, fmt::join(p.path, "."))));
    }
  }
  return {};
}

}  // namespace zt::trelkit::simulator
