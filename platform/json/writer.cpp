#include "platform/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/json/internal.h"

namespace zt::platform::json {

namespace {

// Bytes written as they are: printable ASCII except " and \ (and <, >, & with HTML escaping).
// Bytes from 0x80 go through UTF-8 validation.
constexpr std::array<bool, 256> SafeBytes(bool html) {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = true;
  t['"'] = t['\\'] = false;
  if (html) t['<'] = t['>'] = t['&'] = false;
  return t;
}
constexpr std::array<bool, 256> kSafe = SafeBytes(false);
constexpr std::array<bool, 256> kSafeHtml = SafeBytes(true);

constexpr char kHex[] = "0123456789abcdef";

std::string UnsupportedText(double d) {
  if (std::isnan(d)) return "json: unsupported value: NaN";
  return d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

}  // namespace

Status AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return errors::Fail(errors::New(UnsupportedText(d)));
  if (d == 0) {
    out.append(std::signbit(d) ? "-0" : "0");
    return {};
  }
  // Shortest round-trip digits in scientific form: "-1.2345e+21", "5e-324".
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const std::string_view s(sci, r.ptr - sci);
  const double abs = std::fabs(d);
  if (abs < 1e-6 || abs >= 1e21) {
    // As printed, but a one-digit exponent keeps no leading zero: "1e-07" -> "1e-7".
    const std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      out.append(s.substr(0, n - 2));
      out.push_back(s[n - 1]);
    } else {
      out.append(s);
    }
    return {};
  }
  // Fixed form from the same digits: std::to_chars' fixed form prints the exact binary value's
  // digits for large numbers (123456789012345683968), while the shortest text pads with zeros
  // (123456789012345680000).
  std::size_t i = 0;
  if (s[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e = s.find('e');
  char digits[24];
  std::size_t nd = 0;
  for (std::size_t k = i; k < e; ++k) {
    if (s[k] != '.') digits[nd++] = s[k];
  }
  int exp = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  const std::string_view dv(digits, nd);
  if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (nd <= int_len) {
      out.append(dv);
      out.append(int_len - nd, '0');
    } else {
      out.append(dv.substr(0, int_len));
      out.push_back('.');
      out.append(dv.substr(int_len));
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(dv);
  }
  return {};
}

Result<std::string> FormatDouble(double d) {
  std::string s;
  ZT_CHECK(AppendDouble(s, d));
  return s;
}

void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  const auto& safe = escape_html ? kSafeHtml : kSafe;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out.push_back('"');
  std::size_t start = 0, i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < n) {
    const unsigned char c = p[i];
    if (safe[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:  // other control characters, <, >, &
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    const std::size_t len = detail::Utf8SequenceLength(p + i, n - i);
    if (len == 0) {
      flush();
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      flush();
      out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

std::string Quote(std::string_view s, bool escape_html) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, escape_html);
  return out;
}

Writer::Writer(std::string& out, WriteOptions opts) : out_(out), opts_(opts) {}

void Writer::NewLine(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<std::size_t>(opts_.indent), ' ');
}

void Writer::BeforeValue() {
  if (stack_.empty()) {
    if (done_) throw std::logic_error("json: Writer: more than one top-level value");
    done_ = true;
    return;
  }
  Frame& f = stack_.back();
  if (f.object) {
    if (!f.after_key) throw std::logic_error("json: Writer: object member without Key");
    f.after_key = false;
    return;
  }
  if (f.has_items) out_.push_back(',');
  f.has_items = true;
  if (opts_.indent > 0) NewLine(stack_.size());
}

void Writer::Close(bool object) {
  if (stack_.empty() || stack_.back().object != object) {
    throw std::logic_error(object ? "json: Writer: EndObject outside an object"
                                  : "json: Writer: EndArray outside an array");
  }
  if (stack_.back().after_key) throw std::logic_error("json: Writer: EndObject after Key");
  const bool has_items = stack_.back().has_items;
  stack_.pop_back();
  if (has_items && opts_.indent > 0) NewLine(stack_.size());
  out_.push_back(object ? '}' : ']');
}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back(Frame{true});
  return *this;
}

Writer& Writer::EndObject() {
  Close(true);
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back(Frame{false});
  return *this;
}

Writer& Writer::EndArray() {
  Close(false);
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  if (stack_.empty() || !stack_.back().object) throw std::logic_error("json: Writer: Key outside an object");
  Frame& f = stack_.back();
  if (f.after_key) throw std::logic_error("json: Writer: Key after Key");
  if (f.has_items) out_.push_back(',');
  f.has_items = true;
  f.after_key = true;
  if (opts_.indent > 0) NewLine(stack_.size());
  AppendQuoted(out_, name, opts_.escape_html);
  out_.append(opts_.indent > 0 ? ": " : ":");
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_.append("null");
  return *this;
}

Writer& Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::Int(std::int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::Uint(std::uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Status Writer::Double(double d) {
  if (!std::isfinite(d)) {
    Error e = errors::New(UnsupportedText(d));
    if (!err_) err_ = e;
    return errors::Fail(std::move(e));
  }
  BeforeValue();
  return AppendDouble(out_, d);
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s, opts_.escape_html);
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

Writer& Writer::Write(const Number& n) {
  BeforeValue();
  out_.append(n.Text());
  return *this;
}

Writer& Writer::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return Null();
    case Value::Kind::kBool:
      return Bool(*v.GetBool());
    case Value::Kind::kNumber:
      return Write(*v.GetNumber());
    case Value::Kind::kString:
      return String(*v.GetString());
    case Value::Kind::kArray:
      BeginArray();
      for (const Value& e : *v.GetArray())
        Write(e);
      return EndArray();
    case Value::Kind::kObject: {
      const Value::Object& o = *v.GetObject();
      BeginObject();
      auto by_name = [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; };
      if (std::is_sorted(o.begin(), o.end(), by_name)) {
        for (const auto& [name, value] : o)
          Key(name).Write(value);
      } else {
        std::vector<const Value::Member*> sorted;
        sorted.reserve(o.size());
        for (const auto& m : o)
          sorted.push_back(&m);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
        for (const Value::Member* m : sorted)
          Key(m->first).Write(m->second);
      }
      return EndObject();
    }
  }
  return *this;
}

template <class J>
Status Writer::WriteNlohmann(const J& j) {
  using Type = ::nlohmann::json::value_t;
  switch (j.type()) {
    case Type::null:
      Null();
      return {};
    case Type::boolean:
      Bool(*j.template get_ptr<const typename J::boolean_t*>());
      return {};
    case Type::number_integer:
      Int(*j.template get_ptr<const typename J::number_integer_t*>());
      return {};
    case Type::number_unsigned:
      Uint(*j.template get_ptr<const typename J::number_unsigned_t*>());
      return {};
    case Type::number_float:
      return Double(*j.template get_ptr<const typename J::number_float_t*>());
    case Type::string:
      String(*j.template get_ptr<const typename J::string_t*>());
      return {};
    case Type::array:
      BeginArray();
      for (const J& e : j)
        ZT_CHECK(WriteNlohmann(e));
      EndArray();
      return {};
    case Type::object: {
      BeginObject();
      const auto& o = *j.template get_ptr<const typename J::object_t*>();
      if constexpr (std::is_same_v<J, ::nlohmann::json>) {
        // A std::map ordered by std::less: already in byte order of the names.
        for (const auto& [name, value] : o) {
          Key(name);
          ZT_CHECK(WriteNlohmann(value));
        }
      } else {
        std::vector<const typename J::object_t::value_type*> sorted;
        sorted.reserve(o.size());
        for (const auto& m : o)
          sorted.push_back(&m);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto* a, const auto* b) { return a->first < b->first; });
        for (const auto* m : sorted) {
          Key(m->first);
          ZT_CHECK(WriteNlohmann(m->second));
        }
      }
      EndObject();
      return {};
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  Error e = errors::New(j.type() == Type::binary ? "json: unsupported value: binary"
                                                 : "json: unsupported value: discarded");
  if (!err_) err_ = e;
  return errors::Fail(std::move(e));
}

Status Writer::Write(const ::nlohmann::json& j) {
  return WriteNlohmann(j);
}
Status Writer::Write(const ::nlohmann::ordered_json& j) {
  return WriteNlohmann(j);
}

Status Writer::Finish() const {
  if (err_) return errors::Fail(*err_);
  if (!done_ || !stack_.empty()) throw std::logic_error("json: Writer: value not complete");
  return {};
}

std::string Encode(const Value& v, const WriteOptions& opts) {
  std::string out;
  Writer(out, opts).Write(v);
  return out;
}

Result<std::string> Encode(const ::nlohmann::json& j, const WriteOptions& opts) {
  std::string out;
  Writer w(out, opts);
  ZT_CHECK(w.Write(j));
  return out;
}

Result<std::string> Encode(const ::nlohmann::ordered_json& j, const WriteOptions& opts) {
  std::string out;
  Writer w(out, opts);
  ZT_CHECK(w.Write(j));
  return out;
}

}  // namespace zt::platform::json
