#include "platform/json/reader.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/json/internal.h"
#include "platform/json/writer.h"

namespace zt::platform::json {

namespace {

// Members beyond which an object being read gets a name index for the duplicate check.
constexpr std::size_t kIndexFrom = 16;

// Bytes copied as they are inside a string: printable ASCII except " and \.
constexpr std::array<bool, 256> PlainStringBytes() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = true;
  t['"'] = t['\\'] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = PlainStringBytes();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string CharText(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  return ::fmt::format("'\\x{:02x}'", c);
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Parser {
 public:
  Parser(std::string_view in, const ReadOptions& opts)
      : in_(in), p_(reinterpret_cast<const unsigned char*>(in.data())), n_(in.size()), opts_(opts) {}

  Result<Value> Run();

 private:
  struct Frame {
    bool object = false;
    Value::Array array;
    Value::Object members;
    std::string key;  // name of the member being read
    std::size_t key_offset = 0;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  std::unexpected<Error> Syntax(std::size_t offset, std::string_view what) const {
    return errors::Fail(
        errors::New(::fmt::format("json: syntax error at offset {}: {}", offset, what), SyntaxError{offset}));
  }
  // "invalid character 'x' <where>", or the end of input when offset is past it.
  std::unexpected<Error> Invalid(std::size_t offset, std::string_view where) const {
    if (offset >= n_) return Syntax(n_, "unexpected end of JSON input");
    return Syntax(offset, ::fmt::format("invalid character {} {}", CharText(p_[offset]), where));
  }

  void SkipSpace() {
    while (pos_ < n_ && (p_[pos_] == ' ' || p_[pos_] == '\n' || p_[pos_] == '\r' || p_[pos_] == '\t'))
      ++pos_;
  }

  // The value of the \uXXXX escape at offset i, or -1.
  int Hex4At(std::size_t i) const {
    if (i + 6 > n_ || p_[i] != '\\' || p_[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const int d = HexDigit(p_[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  Status ParseString(std::string& out);
  Status ParseKey(Frame& f);
  Status AddMember(Frame& f, Value v);
  Status ParseLiteral(std::string_view word);
  Result<Value> ParseNumber();

  std::string_view in_;
  const unsigned char* p_;
  std::size_t n_;
  const ReadOptions& opts_;
  std::size_t pos_ = 0;
};

Status Parser::ParseString(std::string& out) {
  std::size_t i = pos_ + 1, start = i;
  for (;;) {
    while (i < n_ && kPlain[p_[i]])
      ++i;
    if (i >= n_) return Invalid(n_, "");
    const unsigned char c = p_[i];
    if (c == '"') {
      out.append(in_.data() + start, i - start);
      pos_ = i + 1;
      return {};
    }
    if (c == '\\') {
      out.append(in_.data() + start, i - start);
      if (i + 1 >= n_) return Invalid(n_, "");
      const unsigned char e = p_[i + 1];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(static_cast<char>(e));
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const int cp = Hex4At(i);
          if (cp < 0) {
            std::size_t k = i + 2;
            while (k < n_ && k < i + 6 && HexDigit(p_[k]) >= 0)
              ++k;
            return Invalid(k, "in \\u hexadecimal character escape");
          }
          i += 4;  // with the common += 2 below: past the escape
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate with a low one after it is a pair; any other surrogate is U+FFFD.
            const int lo = cp < 0xDC00 ? Hex4At(i + 2) : -1;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              AppendUtf8(out, 0x10000 + ((static_cast<unsigned>(cp) - 0xD800) << 10) +
                                  (static_cast<unsigned>(lo) - 0xDC00));
              i += 6;
            } else {
              out.append(kReplacement);
            }
          } else {
            AppendUtf8(out, static_cast<unsigned>(cp));
          }
          break;
        }
        default:
          return Invalid(i + 1, "in string escape code");
      }
      i += 2;
      start = i;
      continue;
    }
    if (c < 0x20) return Invalid(i, "in string literal");
    const std::size_t len = detail::Utf8SequenceLength(p_ + i, n_ - i);
    if (len == 0) {
      out.append(in_.data() + start, i - start);
      out.append(kReplacement);
      start = ++i;
    } else {
      i += len;
    }
  }
}

Status Parser::ParseKey(Frame& f) {
  SkipSpace();
  if (pos_ >= n_ || p_[pos_] != '"') return Invalid(pos_, "looking for beginning of object key string");
  f.key_offset = pos_;
  f.key.clear();
  ZT_CHECK(ParseString(f.key));
  SkipSpace();
  if (pos_ >= n_ || p_[pos_] != ':') return Invalid(pos_, "after object key");
  ++pos_;
  return {};
}

Status Parser::AddMember(Frame& f, Value v) {
  Value::Object& m = f.members;
  Value* old = nullptr;
  if (f.index == nullptr) {
    for (auto& [name, value] : m) {
      if (name == f.key) {
        old = &value;
        break;
      }
    }
  } else if (auto it = f.index->find(f.key); it != f.index->end()) {
    old = &m[it->second].second;
  }
  if (old != nullptr) {
    if (opts_.duplicates == DuplicateMembers::kError) {
      return Syntax(f.key_offset,
                    ::fmt::format("duplicate object member {}", Quote(detail::ShortText(f.key))));
    }
    *old = std::move(v);
    return {};
  }
  if (f.index != nullptr) f.index->emplace(f.key, m.size());
  m.emplace_back(std::move(f.key), std::move(v));
  if (f.index == nullptr && m.size() >= kIndexFrom) {
    f.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    f.index->reserve(m.size() * 2);
    for (std::size_t k = 0; k < m.size(); ++k)
      f.index->emplace(m[k].first, k);
  }
  return {};
}

Status Parser::ParseLiteral(std::string_view word) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ + k >= n_) return Invalid(n_, "");
    if (p_[pos_ + k] != static_cast<unsigned char>(word[k])) {
      return Invalid(pos_ + k, ::fmt::format("in literal {} (expecting '{}')", word, word[k]));
    }
  }
  pos_ += word.size();
  return {};
}

Result<Value> Parser::ParseNumber() {
  const detail::NumberScanResult r = detail::ScanNumber(in_, pos_);
  switch (r.status) {
    case detail::NumberScan::kOk:
      break;
    case detail::NumberScan::kEnd:
      return Invalid(n_, "");
    case detail::NumberScan::kBadDigit:
      return Invalid(r.end, "in numeric literal");
    case detail::NumberScan::kBadFraction:
      return Invalid(r.end, "after decimal point in numeric literal");
    case detail::NumberScan::kBadExponent:
      return Invalid(r.end, "in exponent of numeric literal");
  }
  Number n = detail::NumberAccess::Make(std::string(in_.substr(pos_, r.end - pos_)), r.integer);
  pos_ = r.end;
  return Value(std::move(n));
}

Result<Value> Parser::Run() {
  if (n_ > opts_.max_bytes) {
    return errors::Failf("json: input of {} bytes exceeds the limit of {} bytes", n_, opts_.max_bytes);
  }
  std::vector<Frame> stack;
  for (;;) {
    // A value starts here.
    SkipSpace();
    if (pos_ >= n_) return Invalid(n_, "");
    Value v;
    const unsigned char c = p_[pos_];
    switch (c) {
      case '{':
      case '[': {
        if (stack.size() >= opts_.max_depth) {
          return Syntax(pos_, ::fmt::format("exceeded max depth {}", opts_.max_depth));
        }
        const bool object = c == '{';
        ++pos_;
        SkipSpace();
        if (pos_ < n_ && p_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          v = object ? Value(Value::Object{}) : Value(Value::Array{});
          break;
        }
        Frame& f = stack.emplace_back();
        f.object = object;
        if (object) ZT_CHECK(ParseKey(f));
        continue;  // the first element
      }
      case '"': {
        std::string s;
        ZT_CHECK(ParseString(s));
        v = Value(std::move(s));
        break;
      }
      case 't':
        ZT_CHECK(ParseLiteral("true"));
        v = Value(true);
        break;
      case 'f':
        ZT_CHECK(ParseLiteral("false"));
        v = Value(false);
        break;
      case 'n':
        ZT_CHECK(ParseLiteral("null"));
        break;
      default: {
        if (c != '-' && (c < '0' || c > '9')) return Invalid(pos_, "looking for beginning of value");
        ZT_TRY(v, ParseNumber());
      }
    }
    // A value is complete: add it to the enclosing containers, closing those that end here.
    for (;;) {
      SkipSpace();
      if (stack.empty()) {
        if (pos_ < n_) return Invalid(pos_, "after top-level value");
        return v;
      }
      Frame& f = stack.back();
      if (!f.object) {
        f.array.push_back(std::move(v));
        if (pos_ < n_ && p_[pos_] == ',') {
          ++pos_;
          break;
        }
        if (pos_ < n_ && p_[pos_] == ']') {
          ++pos_;
          v = Value(std::move(f.array));
          stack.pop_back();
          continue;
        }
        return Invalid(pos_, "after array element");
      }
      ZT_CHECK(AddMember(f, std::move(v)));
      if (pos_ < n_ && p_[pos_] == ',') {
        ++pos_;
        ZT_CHECK(ParseKey(f));
        break;
      }
      if (pos_ < n_ && p_[pos_] == '}') {
        ++pos_;
        v = Value(std::move(f.members));
        stack.pop_back();
        continue;
      }
      return Invalid(pos_, "after object key:value pair");
    }
  }
}

}  // namespace

Result<Value> Parse(std::string_view text, const ReadOptions& opts) {
  return Parser(text, opts).Run();
}

}  // namespace zt::platform::json
