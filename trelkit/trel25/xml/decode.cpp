// The record decoder of the SOAP codec: fills generic values from the tokenizer's tokens, guided
// by the records' field descriptions, and resolves the type of interface-valued elements from
// their XML Schema instance type attribute (the schema primitive names first, then TypeFunc).
//
// Nesting: every value the decoder descends into (a child element, a list item) costs one level,
// also across DecodeElement calls made by own element decoders, and decoding stops with an error
// past MaxDepth levels (kDefaultMaxDepth when the tokenizer's limit is off), so hostile input
// cannot exhaust the stack. Skipping is iterative.
#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <locale.h>

#include "platform/fmt/quote.h"
#include "platform/strings/numbers.h"
#include "platform/strings/strings.h"
#include "trelkit/trel25/xml/textcmp.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::xml {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace strings = ::zt::platform::strings;

namespace {

// ---- Number and boolean text ---------------------------------------------------------------
// Errors name the parse and quote the text: `strconv.ParseInt: parsing "x": invalid syntax`,
// `strconv.ParseUint: parsing "256": value out of range`.

Error numError(std::string_view fn, std::string_view text, bool range) {
  return errors::New(::fmt::format("strconv.{}: parsing {}: {}", fn, gofmt::Quote(text),
                                   range ? "value out of range" : "invalid syntax"));
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Leading and trailing white space (Unicode White_Space) removed.
// ASCII bytes are taken as they are; only the others are decoded.
std::string_view trimUnicodeSpace(std::string_view s) {
  // Most texts begin and end with a printable ASCII character: nothing to remove.
  auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (s.empty() || (printable(s.front()) && printable(s.back()))) return s;
  size_t begin = 0;
  while (begin < s.size()) {
    if (const auto c = static_cast<unsigned char>(s[begin]); c < 0x80) {
      if (!isUnicodeSpace(c)) break;
      ++begin;
      continue;
    }
    auto [r, w] = gofmt::DecodeRune(s.substr(begin));
    if (w == 0 || !isUnicodeSpace(r)) break;
    begin += static_cast<size_t>(w);
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) {
      ++i;
      if (!isUnicodeSpace(c)) end = i;
      continue;
    }
    auto [r, w] = gofmt::DecodeRune(s.substr(i));
    if (w <= 0) break;
    i += static_cast<size_t>(w);
    if (!isUnicodeSpace(r)) end = i;
  }
  return s.substr(begin, end - begin);
}

// Whether s is a whole floating-point literal: optional sign, decimal digits with an optional
// point and "e" exponent, or "0x" hexadecimal digits with an optional point and a required "p"
// exponent; underscores between digits.
bool isFloatLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  char exp_char = 'e';
  if (i + 2 < s.size() && s[i] == '0' && strings::ToLowerASCII(s[i + 1]) == 'x') {
    hex = true;
    exp_char = 'p';
    i += 2;
  }
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      continue;
    }
    if (('0' <= c && c <= '9') || (hex && 'a' <= (c | 0x20) && (c | 0x20) <= 'f')) {
      saw_digits = true;
      continue;
    }
    break;
  }
  if (!saw_digits) return false;
  if (i < s.size() && strings::ToLowerASCII(s[i]) == exp_char) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    for (; i < s.size() && (('0' <= s[i] && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  return !underscores || strings::UnderscoreOK(s);
}

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc != static_cast<locale_t>(nullptr) ? loc : LC_GLOBAL_LOCALE;
}

Result<double> parseFloat(std::string_view s, int bits) {
  // INF, -INF, Infinity and NaN in any letter case.
  {
    std::string_view rest = s;
    double sign = 1;
    bool signed_ = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      sign = rest[0] == '-' ? -1 : 1;
      signed_ = true;
      rest.remove_prefix(1);
    }
    if (strings::EqualFold(rest, "infinity")) return sign * HUGE_VAL;
    if (strings::EqualFold(rest, "inf")) return sign * HUGE_VAL;
    if (!signed_ && strings::EqualFold(rest, "nan")) return std::nan("");
  }
  if (!isFloatLiteral(s)) return errors::Fail(numError("ParseFloat", s, false));
  std::string text;
  text.reserve(s.size());
  for (char c : s) {
    if (c != '_') text.push_back(c);
  }
  errno = 0;
  char* end = nullptr;
  double v;
  if (bits == 32) {
    v = static_cast<double>(strtof_l(text.c_str(), &end, cLocale()));
  } else {
    v = strtod_l(text.c_str(), &end, cLocale());
  }
  if (end != text.c_str() + text.size()) return errors::Fail(numError("ParseFloat", s, false));
  // Only overflow is an error; values too small for the width become the nearest one (or 0).
  if (errno == ERANGE && std::isinf(v)) return errors::Fail(numError("ParseFloat", s, true));
  return v;
}

int bitsOf(Kind k) {
  switch (k) {
    case Kind::kInt8:
    case Kind::kUint8:
      return 8;
    case Kind::kInt16:
    case Kind::kUint16:
      return 16;
    case Kind::kInt32:
    case Kind::kUint32:
    case Kind::kFloat32:
      return 32;
    default:
      return 64;
  }
}

// ---- Primitive values ----------------------------------------------------------------------

// Stores text into a primitive target; a reference is followed (an absent one gets a zero value).
// A text that does not parse leaves the target unchanged.
Status copyValue(Value& dst0, std::string_view src) {
  Value* dst = &dst0;
  if (dst->kind() == Kind::kPtr) dst = &dst->Fill();
  const Kind k = dst->kind();
  if (k == Kind::kBool) {
    if (src.empty()) {
      dst->SetBool(false);
      return {};
    }
    ZT_TRY(bool b, strings::ParseBool(trimUnicodeSpace(src)));
    dst->SetBool(b);
    return {};
  }
  if (IsSignedKind(k)) {
    if (src.empty()) {
      dst->SetInt(0);
      return {};
    }
    ZT_TRY(int64_t i, strings::ParseInt(trimUnicodeSpace(src), 10, bitsOf(k)));
    dst->SetInt(i);
    return {};
  }
  if (IsUnsignedKind(k)) {
    if (src.empty()) {
      dst->SetUint(0);
      return {};
    }
    if (src[0] == '-') {
      // A negative number in an unsigned place was written as the two's complement bit pattern.
      ZT_TRY(int64_t i, strings::ParseInt(src, 10, bitsOf(k)));
      dst->SetUint(static_cast<uint64_t>(i));
      return {};
    }
    ZT_TRY(uint64_t u, strings::ParseUint(trimUnicodeSpace(src), 10, bitsOf(k)));
    dst->SetUint(u);
    return {};
  }
  if (IsFloatKind(k)) {
    if (src.empty()) {
      dst->SetFloat(0);
      return {};
    }
    ZT_TRY(double f, parseFloat(trimUnicodeSpace(src), bitsOf(k)));
    dst->SetFloat(f);
    return {};
  }
  if (k == Kind::kString || IsBytesType(*dst->Type())) {
    // Byte lists hold the text as written: no Base64 decoding.
    dst->AssignStr(src);
    return {};
  }
  return errors::Failf("cannot unmarshal into {}", dst0.Type()->display);
}

// ---- Hooks ---------------------------------------------------------------------------------

// The type whose hook `member` (flag `flag`) serves a value of type t: t itself, else the
// reference type to t. Both are called with the value itself.
template <class Fn>
const TypeDescription* hookOwner(const TypeDescription& t, unsigned flag, Fn TypeHooks::*member) {
  // Most types offer no hook, neither themselves nor through their reference type.
  if (((t.hooks | (t.pointer != nullptr ? t.pointer->hooks : 0)) & flag) == 0) return nullptr;
  auto offers = [&](const TypeDescription* d) {
    return d != nullptr && (d->hooks & flag) != 0 && d->hook_fns != nullptr && d->hook_fns->*member != nullptr;
  };
  if (offers(&t)) return &t;
  if (offers(t.pointer)) return t.pointer;
  return nullptr;
}

// The type's name in messages: its display name, in parentheses for an unnamed type.
std::string receiverType(const TypeDescription& t) {
  std::string out;
  if (!t.name.empty()) return out.assign(t.display);
  out.reserve(t.display.size() + 2);
  out.push_back('(');
  out.append(t.display);
  out.push_back(')');
  return out;
}

// Stores the collected text of an element into its text target: the text-form parser of the
// target (through a reference too), else the primitive rules; a text or byte-list target takes
// the collected text itself.
Status storeText(Value& target, std::string&& text) {
  Value* v = &target;
  if (v->kind() == Kind::kPtr) v = &v->Fill();
  if (const TypeDescription* owner = hookOwner(*v->Type(), kTextUnmarshaler, &TypeHooks::UnmarshalText)) {
    return owner->hook_fns->UnmarshalText(*v, text);
  }
  if (v->kind() == Kind::kString || IsBytesType(*v->Type())) {
    v->SetStr(std::move(text));
    return {};
  }
  return copyValue(target, text);
}

// storeText of a text read in one piece: a text target takes a copy made in place, in one
// allocation of the text's size. (Kept out of line: inlined into the decoder's large functions
// its result is built by a slow block store.)
[[gnu::noinline]] Status storeText(Value& target, std::string_view text) {
  Value* v = &target;
  if (v->kind() == Kind::kPtr) v = &v->Fill();
  if (const TypeDescription* owner = hookOwner(*v->Type(), kTextUnmarshaler, &TypeHooks::UnmarshalText)) {
    return owner->hook_fns->UnmarshalText(*v, text);
  }
  if (v->kind() == Kind::kString || IsBytesType(*v->Type())) {
    v->AssignStr(text);
    return {};
  }
  return copyValue(target, text);
}

// Texts and byte lists receive bytes; other targets nothing.
void storeBytes(Value& target, std::string_view bytes) {
  if (target.kind() == Kind::kString || IsBytesType(*target.Type())) target.AssignStr(bytes);
}

void setName(Value& v, const NameView& n) {
  v.Field(0).AssignStr(n.Space);
  v.Field(1).AssignStr(n.Local);
}

// The type attribute, with its prefix resolved or not.
bool isTypeAttr(const NameView& n) {
  if (!text::Same(n.Local, "type")) return false;
  static const std::string_view resolved = xmlSchemaInstance().Space;
  static const std::string_view unresolved = xsiType().Space;
  return text::Same(n.Space, resolved) || text::Same(n.Space, unresolved);
}

bool isTextKind(const TypeDescription& t) {
  const Kind k = t.kind;
  return k == Kind::kBool || IsSignedKind(k) || IsUnsignedKind(k) || IsFloatKind(k) || k == Kind::kString ||
         IsBytesType(t);
}

// What one element's content goes to: the record and its description (none for text kinds
// and Name), the fields that take text, comments, unclaimed children and raw inner XML, and the
// collected texts. A raw capture that this element opened is stopped when the element ends,
// also on error.
struct elementState {
  explicit elementState(Decoder& d) : dec(d) {}
  ~elementState() {
    if (opened_capture && dec.Capturing()) dec.StopCapture();
  }
  elementState(const elementState&) = delete;
  elementState& operator=(const elementState&) = delete;

  Decoder& dec;
  Value* record = nullptr;
  const typeInfo* tinfo = nullptr;
  uint64_t direct = 0;    // the record's fields that a child may be matched to alone (fieldsOf)
  uint64_t plain = 0;     // and those that hold one text value of their own (fieldsOf)
  bool text_only = false;  // the record takes no child elements, comments or inner XML (fieldsOf)
  size_t next_field = 0;  // the field the last child went to: where the next one is looked for first
  Value* data = nullptr;
  Value* comment = nullptr;
  Value* any = nullptr;
  Value* inner = nullptr;
  size_t inner_begin = 0;
  bool opened_capture = false;
  std::string data_text;
  std::string comment_text;
  std::string inner_text;
};

// ---- One DecodeElement call ----------------------------------------------------------------

// The own element decoders running on this task, innermost first, with the nesting depth at
// which each was called: a DecodeElement call made from one continues that count, so hooks that
// decode their children cannot nest without bound either.
struct hookFrame {
  const Decoder* d;
  int depth;
  const hookFrame* outer;
};
thread_local const hookFrame* tHooks = nullptr;

class hookScope {
 public:
  hookScope(const Decoder& d, int depth) : frame_{&d, depth, tHooks} { tHooks = &frame_; }
  ~hookScope() { tHooks = frame_.outer; }
  hookScope(const hookScope&) = delete;
  hookScope& operator=(const hookScope&) = delete;

 private:
  hookFrame frame_;
};

// The depth at which a DecodeElement call on d starts.
int startDepth(const Decoder& d) {
  for (const hookFrame* f = tHooks; f != nullptr; f = f->outer) {
    if (f->d == &d) return f->depth + 1;
  }
  return 0;
}

// Lists being filled inside one record's content. A repeated element's items are built in a
// scratch vector (kept per thread with its capacity) and moved into the list, in one block of
// exactly their number, when the record's content ends: decoded lists do not grow step by step
// through the heap. Lists whose items are lists are filled directly (their items must not move
// while they are being filled).
class listBuilders {
 public:
  listBuilders() = default;
  ~listBuilders() { flush(0); }
  listBuilders(const listBuilders&) = delete;
  listBuilders& operator=(const listBuilders&) = delete;

  // The number of open lists: the mark of a record content that starts now.
  size_t mark() const { return open_.size(); }

  // The scratch items of the list, opened for the record content that began at `from`, by
  // their place (items(at)). Opening a list moves the scratch vectors of the lists already open
  // but not their items.
  size_t itemsOf(Value& list, size_t from) {
    for (size_t i = open_.size(); i-- > from;) {
      if (open_[i].list == &list) return i;
    }
    std::vector<Value> items = take();
    if (!list.Items().empty()) {
      auto& held = list.MutableItems();
      for (Value& v : held) items.push_back(std::move(v));
      held.clear();
    }
    if (open_.capacity() == 0) open_.reserve(8);
    open_.push_back(open{&list, std::move(items)});
    return open_.size() - 1;
  }
  std::vector<Value>& items(size_t at) { return open_[at].items; }

  // Moves the items of the lists opened from `from` on into their lists.
  void flush(size_t from) noexcept {
    while (open_.size() > from) {
      open& o = open_.back();
      std::vector<Value> exact;
      exact.reserve(o.items.size());
      for (Value& v : o.items) exact.push_back(std::move(v));
      o.list->MutableItems() = std::move(exact);
      o.items.clear();
      give(std::move(o.items));
      open_.pop_back();
    }
  }

  static bool suits(const TypeDescription& list) {
    const TypeDescription* e = list.elem;
    return e != nullptr && !(e->kind == Kind::kSlice && !IsBytesType(*e)) && e->kind != Kind::kArray;
  }

 private:
  struct open {
    Value* list;
    std::vector<Value> items;
  };
  static constexpr size_t kKeptItems = size_t{1} << 16;  // larger scratch vectors are not kept
  static std::vector<std::vector<Value>>& pool() {
    thread_local std::vector<std::vector<Value>> p;
    return p;
  }
  static std::vector<Value> take() {
    auto& p = pool();
    if (p.empty()) return {};
    std::vector<Value> v = std::move(p.back());
    p.pop_back();
    return v;
  }
  static void give(std::vector<Value>&& v) noexcept {
    auto& p = pool();
    if (v.capacity() == 0 || v.capacity() > kKeptItems || p.size() >= 64) return;
    try {
      p.push_back(std::move(v));
    } catch (...) {
    }
  }
  std::vector<open> open_;
};

// A record content's span of open lists, flushed when the content ends (also on error).
class listScope {
 public:
  listScope(listBuilders& b, size_t& from) : b_(b), from_(from), outer_(from) { from_ = b.mark(); }
  ~listScope() {
    b_.flush(from_);
    from_ = outer_;
  }
  listScope(const listScope&) = delete;
  listScope& operator=(const listScope&) = delete;

 private:
  listBuilders& b_;
  size_t& from_;
  size_t outer_;
};

// The XML description of a record type as the decoder uses it, kept per task in a small table
// in front of getTypeInfo: `direct` marks the fields (of the first 64) that a child element of
// the field's name, matched without parents, may go to at once. Those are element fields
// without parents that no earlier element field could take in their place (no earlier one has
// that name, or its first parent has it), so the field is the one that the walk over all
// fields in order would choose too. `plain` marks the fields (of the first 64), reached in one
// step, of a text kind or a reference to one, without own decoders (neither the text type nor
// its reference type): a plain text in their element is stored as it is.
// `text_only`: the record takes its character data and attributes only (no element, catch-all
// element, comment or inner XML field), as object references do.
struct recordFields {
  const TypeDescription* type = nullptr;
  const typeInfo* info = nullptr;
  uint64_t direct = 0;
  uint64_t plain = 0;
  bool text_only = false;
};

bool textOnly(const typeInfo& tinfo) {
  for (const fieldInfo& f : tinfo.fields) {
    const fieldFlags mode = f.flags & fMode;
    if (mode != fAttr && mode != (fAny | fAttr) && mode != fCharData && mode != fCDATA) return false;
  }
  return true;
}

// A text kind without own element or text decoder (neither the type nor its reference type).
bool plainText(const TypeDescription& t) {
  const unsigned hooks = t.hooks | (t.pointer != nullptr ? t.pointer->hooks : 0);
  return isTextKind(t) && (hooks & (kUnmarshaler | kTextUnmarshaler)) == 0;
}

// Stores a plain text read whole into a value of a plain text type, as storeText does (out of
// line, as storeText).
[[gnu::noinline]] Status storePlain(Value& v, std::string_view text) {
  if (v.kind() == Kind::kString || IsBytesType(*v.Type())) {
    v.AssignStr(text);
    return {};
  }
  return copyValue(v, text);
}

uint64_t plainFields(const TypeDescription& record, const typeInfo& tinfo) {
  uint64_t plain = 0;
  const size_t n = std::min<size_t>(tinfo.fields.size(), 64);
  for (size_t i = 0; i < n; ++i) {
    const fieldInfo& f = tinfo.fields[i];
    if ((f.flags & fElement) == 0 || f.idx.size() != 1 || f.idx[0] < 0 ||
        static_cast<size_t>(f.idx[0]) >= record.fields.size() || record.fields[f.idx[0]].type == nullptr) {
      continue;
    }
    const TypeDescription* ft = record.fields[f.idx[0]].type;
    if (ft->kind == Kind::kPtr && ft->elem != nullptr) ft = ft->elem;
    if (plainText(*ft)) plain |= uint64_t{1} << i;
  }
  return plain;
}

uint64_t directFields(const typeInfo& tinfo) {
  uint64_t direct = 0;
  const size_t n = std::min<size_t>(tinfo.fields.size(), 64);
  for (size_t i = 0; i < n; ++i) {
    const fieldInfo& f = tinfo.fields[i];
    if ((f.flags & fElement) == 0 || !f.parents.empty()) continue;
    bool first = true;
    for (size_t j = 0; j < i && first; ++j) {
      const fieldInfo& g = tinfo.fields[j];
      if ((g.flags & fElement) == 0) continue;
      first = (g.parents.empty() ? g.name : g.parents.front()) != f.name;
    }
    if (first) direct |= uint64_t{1} << i;
  }
  return direct;
}

// Descriptions are never changed or removed once stored (getTypeInfo), so the table holds them
// for the task's life; a slot is taken over by the next type that maps to it.
Result<const recordFields*> fieldsOf(const TypeDescription& t) {
  static constexpr size_t kSlots = 128;
  thread_local std::array<recordFields, kSlots> table{};
  const auto key = reinterpret_cast<uintptr_t>(&t);
  recordFields& slot = table[((key >> 4) ^ (key >> 11)) & (kSlots - 1)];
  if (slot.type != &t) {
    ZT_TRY(const typeInfo* info, getTypeInfo(t));
    slot = recordFields{&t, info, directFields(*info), plainFields(t, *info), textOnly(*info)};
  }
  return &slot;
}

// The schema primitive types (stringToTypeMap's rows) by name, without a tree search.
const TypeDescription* primitiveType(std::string_view name) {
  struct row {
    std::string_view name;
    const TypeDescription* type;
  };
  static const std::vector<row> rows = [] {
    std::vector<row> out;
    for (const auto& [n, t] : stringToTypeMap()) out.push_back(row{n, t});
    return out;
  }();
  for (const row& r : rows) {
    if (r.name.size() == name.size() && text::Same(r.name, name)) return r.type;
  }
  return nullptr;
}

class decodeRun {
 public:
  explicit decodeRun(Decoder& d) : d_(d), limit_(d.MaxDepth > 0 ? d.MaxDepth : kDefaultMaxDepth) {}

  Status unmarshal(Value& val, const TokenView& start, int depth);

 private:
  Status tooDeep() const { return errors::Failf("xml: values nested deeper than {} levels", limit_); }
  const TypeDescription* typeForElement(const Value& val, const TokenView& start) const;
  Status unmarshalNew(Value& place, const TypeDescription& typ, const TokenView& start, int depth);
  Status unmarshalInterface(const TypeDescription& owner, Value& v, const TokenView& start, int depth);
  Status unmarshalTextInterface(const TypeDescription& owner, Value& v);
  Status unmarshalItem(Value& list, const TokenView& start, int depth);
  Status prepareRecord(Value& val, const TokenView& start, int depth, elementState& st);
  Status unmarshalContent(elementState& st, int depth);
  Status unmarshalChild(elementState& st, const TokenView& child, int depth);
  Result<bool> unmarshalPath(const typeInfo& tinfo, Value& sv, std::span<const std::string> parents,
                             const TokenView& start, int depth, elementState* hint = nullptr);
  const TypeDescription* lookupType(std::string_view name) const;
  Status intoField(Value& sv, const fieldInfo& f, bool plain, const TokenView& start, int depth);
  Status unmarshalIntermediate(const typeInfo& tinfo, Value& sv, std::span<const std::string> parents, int depth);
  Status unmarshalAttr(Value& val, const AttrView& attr, int depth);

  Decoder& d_;
  const int limit_;
  listBuilders lists_;
  // The mark of the innermost record content, or none (items then go into lists directly).
  size_t lists_from_ = kNoRecord;
  static constexpr size_t kNoRecord = static_cast<size_t>(-1);
  // The types TypeFunc found in this run, by name: an answer names the same few types again and
  // again. Replaced in turn once full.
  static constexpr size_t kFoundName = 48;  // longer names are not kept
  struct foundType {
    std::array<char, kFoundName> name;
    size_t len;
    const TypeDescription* type;
  };
  static constexpr size_t kFoundTypes = 8;
  mutable std::array<foundType, kFoundTypes> found_;
  mutable size_t found_n_ = 0;
  // The token views of the element contents being read, one per open content, kept for the
  // run in blocks of kViewBlock (whose addresses stay): a view is not made afresh per element.
  static constexpr size_t kViewBlock = 16;
  std::vector<std::unique_ptr<TokenView[]>> views_;
  size_t views_used_ = 0;
  class viewScope {
   public:
    explicit viewScope(decodeRun& r) : r_(r) {
      if (r.views_used_ == r.views_.size() * kViewBlock) r.views_.push_back(std::make_unique<TokenView[]>(kViewBlock));
      view_ = &r.views_[r.views_used_ / kViewBlock][r.views_used_ % kViewBlock];
      ++r.views_used_;
    }
    ~viewScope() { --r_.views_used_; }
    viewScope(const viewScope&) = delete;
    viewScope& operator=(const viewScope&) = delete;
    TokenView& view() { return *view_; }

   private:
    decodeRun& r_;
    TokenView* view_;
  };
  // The namespace name of the type attribute as the tokenizer holds it (its namespace names
  // last as long as the decoder), once met.
  mutable const char* xsi_space_ = nullptr;
  bool typeAttr(const NameView& n) const {
    if (n.Space.data() == xsi_space_ && n.Space.size() == xmlSchemaInstance().Space.size() &&
        text::Same(n.Local, "type")) {
      return true;
    }
    if (!isTypeAttr(n)) return false;
    if (text::Same(n.Space, xmlSchemaInstance().Space)) xsi_space_ = n.Space.data();
    return true;
  }
};

// TypeFunc's answer for name, asked once per name and run while the memo has room.
const TypeDescription* decodeRun::lookupType(std::string_view name) const {
  const size_t held = std::min(found_n_, kFoundTypes);
  for (size_t i = 0; i < held; ++i) {
    if (text::Same(std::string_view(found_[i].name.data(), found_[i].len), name)) return found_[i].type;
  }
  auto [typ, found] = d_.TypeFunc(name);
  if (!found || typ == nullptr) return nullptr;
  if (name.size() <= kFoundName) {
    foundType& slot = found_[found_n_++ % kFoundTypes];
    std::copy(name.begin(), name.end(), slot.name.begin());
    slot.len = name.size();
    slot.type = typ;
  }
  return typ;
}

// The type named by the element's type attribute (exactly as written; empty counts as absent),
// else by the place's own interface type name: a schema primitive name first, then TypeFunc.
const TypeDescription* decodeRun::typeForElement(const Value& val, const TokenView& start) const {
  std::string_view name;
  for (const AttrView& a : start.Attr) {
    if (typeAttr(a.Name)) {
      name = a.Value;
      break;
    }
  }
  if (name.empty()) name = val.Type()->name;
  if (name.empty()) return nullptr;
  // Every schema primitive name (stringToTypeMap's keys) begins so.
  if (name.size() > 4 && text::Same(name.substr(0, 4), "xsd:")) {
    if (const TypeDescription* typ = primitiveType(name)) return typ;
  }
  if (d_.TypeFunc) return lookupType(name);
  return nullptr;
}

// Decodes the child element into the record field f; a plain field (recordFields) whose
// element holds one plain text takes it at once, as unmarshal would.
Status decodeRun::intoField(Value& sv, const fieldInfo& f, bool plain, const TokenView& start, int depth) {
  Value& fv = f.idx.size() == 1 ? sv.Field(static_cast<size_t>(f.idx[0])) : *fieldValue(sv, f);
  if (plain) {
    if (depth >= limit_) return tooDeep();
    // A reference is followed (an absent one gets a new zero value) as unmarshal does.
    Value& target = fv.kind() == Kind::kPtr ? fv.Fill() : fv;
    if (std::string_view text; d_.TextThroughEnd(text)) return storePlain(target, text);
  }
  return unmarshal(fv, start, depth);
}

// Decodes the element into a new value of typ and stores it in the empty interface place: the
// value itself when typ satisfies the interface, else a reference to it when that does. A type
// that satisfies it neither way (a record of another family) and an interface type (which has
// no values of its own) leave the place empty; the element is consumed either way.
Status decodeRun::unmarshalNew(Value& place, const TypeDescription& typ, const TokenView& start, int depth) {
  const TypeDescription& iface = *place.Type();
  if (typ.kind == Kind::kInterface) return d_.Skip();
  const bool direct = Implements(iface, typ);
  const TypeDescription* ref = typ.pointer;
  const bool by_ref = !direct && ref != nullptr && ref->kind == Kind::kPtr && ref->elem == &typ &&
                      Implements(iface, *ref);
  if (!direct && !by_ref) return d_.Skip();
  // The new value is decoded where it is stored, and taken out again when it fails.
  place.SetElem(Value::Zero(direct ? typ : *ref));
  Value& fresh = direct ? *place.Elem() : place.Elem()->Fill();
  if (plainText(typ)) {
    // Most typed values hold one plain text: stored at once, as unmarshal would.
    if (depth >= limit_) {
      place.SetNil();
      return tooDeep();
    }
    if (std::string_view text; d_.TextThroughEnd(text)) {
      Status st = storePlain(fresh, text);
      if (!st) place.SetNil();
      return st;
    }
  }
  // A list in it is filled directly, not by the open lists of the enclosing record.
  const size_t from = std::exchange(lists_from_, kNoRecord);
  Status st = unmarshal(fresh, start, depth);
  lists_from_ = from;
  if (!st) place.SetNil();
  return st;
}

// The value's own element decoder, confined to the element: the tokenizer reports end of input
// at the element's end tag, and RawToken is refused meanwhile.
Status decodeRun::unmarshalInterface(const TypeDescription& owner, Value& v, const TokenView& start,
                                     int depth) {
  // The hook reads on, which ends the views of start: it gets its own copy.
  const StartElement owned = start.OwnedStart();
  d_.PushEOF();
  d_.EnterUnmarshal();
  Status st;
  {
    hookScope scope(d_, depth);
    st = owner.hook_fns->UnmarshalXML(v, d_, owned);
  }
  d_.LeaveUnmarshal();
  if (!st) {
    d_.PopEOF();
    return st;
  }
  if (!d_.PopEOF()) {
    return errors::Failf("xml: {}.UnmarshalXML did not consume entire <{}> element", receiverType(owner),
                         owned.Name.Local);
  }
  return {};
}

// Collects the character data directly inside the element (not that of nested elements),
// through its end tag, and hands it to the value's text-form parser untrimmed.
Status decodeRun::unmarshalTextInterface(const TypeDescription& owner, Value& v) {
  std::string text;
  int64_t depth = 1;
  while (depth > 0) {
    ZT_TRY(TokenView tok, d_.ViewToken());
    if (tok.Kind == TokenKind::kCharData) {
      if (depth == 1) text.append(tok.Data);
    } else if (tok.Kind == TokenKind::kStartElement) {
      ++depth;
    } else if (tok.Kind == TokenKind::kEndElement) {
      --depth;
    }
  }
  return owner.hook_fns->UnmarshalText(v, text);
}

Status decodeRun::unmarshal(Value& val0, const TokenView& start, int depth) {
  if (depth >= limit_) return tooDeep();
  Value* val = &val0;

  // An empty interface place takes a new value of the type the element names.
  if (val->kind() == Kind::kInterface && val->IsNil()) {
    if (const TypeDescription* typ = typeForElement(*val, start)) return unmarshalNew(*val, *typ, start, depth);
  }
  // An interface place that holds a reference: decode into what it refers to.
  if (val->kind() == Kind::kInterface && !val->IsNil()) {
    Value* held = val->Elem();
    if (held->IsValid() && held->kind() == Kind::kPtr && !held->IsNil()) val = held;
  }
  // One level of reference is followed; an absent one gets a new zero value.
  if (val->kind() == Kind::kPtr) val = &val->Fill();

  const TypeDescription& t = *val->Type();
  // Most types have neither decoder, nor has their reference type.
  if (((t.hooks | (t.pointer != nullptr ? t.pointer->hooks : 0)) & (kUnmarshaler | kTextUnmarshaler)) != 0) {
    if (const TypeDescription* owner = hookOwner(t, kUnmarshaler, &TypeHooks::UnmarshalXML)) {
      return unmarshalInterface(*owner, *val, start, depth);
    }
    if (const TypeDescription* owner = hookOwner(t, kTextUnmarshaler, &TypeHooks::UnmarshalText)) {
      return unmarshalTextInterface(*owner, *val);
    }
  }

  if (t.kind == Kind::kInterface) return d_.Skip();  // unresolved, or holding a value in place
  if (t.kind == Kind::kSlice && !IsBytesType(t)) return unmarshalItem(*val, start, depth);
  const bool text_kind = isTextKind(t);
  if (!text_kind && t.kind != Kind::kStruct) return errors::Failf("unknown type {}", t.display);

  if (text_kind) {
    // Most elements of a text kind hold one plain text: read with their end tag at once.
    if (std::string_view text; d_.TextThroughEnd(text)) return storeText(*val, text);
  }
  elementState st(d_);
  if (text_kind) {
    st.data = val;
  } else if (&t == &nameType) {
    setName(*val, start.Name);
  } else {
    ZT_CHECK(prepareRecord(*val, start, depth, st));
    // A record of character data and attributes (an object reference) whose element holds one
    // plain text: read with its end tag at once.
    if (st.text_only && st.data != nullptr && plainText(*st.data->Type())) {
      if (std::string_view text; d_.TextThroughEnd(text)) return storePlain(*st.data, text);
    }
  }
  return unmarshalContent(st, depth);
}

// Each occurrence of a repeated element adds one item; a failed item is removed again.
Status decodeRun::unmarshalItem(Value& list, const TokenView& start, int depth) {
  if (lists_from_ != kNoRecord && listBuilders::suits(*list.Type())) {
    const size_t at = lists_.itemsOf(list, lists_from_);
    std::vector<Value>& items = lists_.items(at);
    const size_t n = items.size();
    items.push_back(Value::Zero(*list.Type()->elem));
    // Lists opened while the item is decoded move this scratch vector, not the item.
    Status st = unmarshal(items.back(), start, depth + 1);
    if (!st) {
      std::vector<Value>& now = lists_.items(at);
      now.erase(now.begin() + static_cast<std::ptrdiff_t>(n), now.end());
    }
    return st;
  }
  const size_t n = list.Items().size();
  Value& item = list.AppendZero();
  Status st = unmarshal(item, start, depth + 1);
  if (!st) {
    auto& items = list.MutableItems();
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
  }
  return st;
}

// A record's element name, its attributes, and the fields that take its text, comments,
// unclaimed children and raw inner XML.
Status decodeRun::prepareRecord(Value& val, const TokenView& start, int depth, elementState& st) {
  ZT_TRY(const recordFields* rf, fieldsOf(*val.Type()));
  const typeInfo* tinfo = rf->info;
  st.record = &val;
  st.tinfo = tinfo;
  st.direct = rf->direct;
  st.plain = rf->plain;
  st.text_only = rf->text_only;

  if (tinfo->xmlname) {
    const fieldInfo& f = *tinfo->xmlname;
    if (!f.name.empty() && f.name != start.Name.Local) {
      std::string msg = "expected element type <" + f.name + "> but have <" + std::string(start.Name.Local) + ">";
      return errors::Fail(errors::New(msg, UnmarshalError{msg}));
    }
    if (!f.xmlns.empty() && f.xmlns != start.Name.Space) {
      std::string msg = "expected element <" + f.name + "> in name space " + f.xmlns + " but have " +
                        (start.Name.Space.empty() ? std::string("no name space") : std::string(start.Name.Space));
      return errors::Fail(errors::New(msg, UnmarshalError{msg}));
    }
    Value* fv = fieldValue(val, f);
    if (fv->Type() == &nameType) setName(*fv, start.Name);
  }

  for (const AttrView& a : start.Attr) {
    bool handled = false;
    const fieldInfo* any = nullptr;
    for (const fieldInfo& f : tinfo->fields) {
      const fieldFlags mode = f.flags & fMode;
      if (mode == fAttr) {
        if (text::Same(a.Name.Local, f.name) && (f.xmlns.empty() || text::Same(f.xmlns, a.Name.Space))) {
          handled = true;
          // The type attribute belongs to the element's own type, not to a same-named field.
          if (!typeAttr(a.Name) || (f.flags & fTypeAttr) != 0) {
            ZT_CHECK(unmarshalAttr(*fieldValue(val, f), a, depth));
          }
        }
      } else if (mode == (fAny | fAttr) && any == nullptr) {
        any = &f;
      }
    }
    if (!handled && any != nullptr) ZT_CHECK(unmarshalAttr(*fieldValue(val, *any), a, depth));
  }

  for (const fieldInfo& f : tinfo->fields) {
    switch (f.flags & fMode) {
      case fCDATA:
      case fCharData:
        if (st.data == nullptr) st.data = fieldValue(val, f);
        break;
      case fComment:
        if (st.comment == nullptr) st.comment = fieldValue(val, f);
        break;
      case fAny:
      case fAny | fElement:
        if (st.any == nullptr) st.any = fieldValue(val, f);
        break;
      case fInnerXML:
        if (st.inner == nullptr) {
          st.inner = fieldValue(val, f);
          if (!d_.Capturing()) {
            d_.StartCapture();
            st.opened_capture = true;
            st.inner_begin = 0;
          } else {
            st.inner_begin = d_.CaptureOffset();
          }
        }
        break;
      default:
        break;
    }
  }
  return {};
}

// The element's content through its end tag, then the collected texts into their targets.
Status decodeRun::unmarshalContent(elementState& st, int depth) {
  std::optional<listScope> lists;
  if (st.record != nullptr) lists.emplace(lists_, lists_from_);
  // One view for every token: the tokenizer sets what each kind carries.
  viewScope scope(*this);
  TokenView& tok = scope.view();
  for (;;) {
    const size_t before = st.inner != nullptr ? d_.CaptureOffset() : 0;
    if (!d_.NextView(tok)) return errors::Fail(d_.LastError());
    if (tok.Kind == TokenKind::kStartElement) {
      ZT_CHECK(unmarshalChild(st, tok, depth));
    } else if (tok.Kind == TokenKind::kEndElement) {
      if (st.inner != nullptr) {
        const std::string& captured = d_.Captured();
        const size_t end = std::min(before, captured.size());
        if (st.inner_begin < end) st.inner_text.assign(captured, st.inner_begin, end - st.inner_begin);
        if (st.opened_capture) {
          d_.StopCapture();
          st.opened_capture = false;
        }
      }
      break;
    } else if (tok.Kind == TokenKind::kCharData) {
      if (st.data != nullptr) st.data_text.append(tok.Data);
    } else if (tok.Kind == TokenKind::kComment) {
      if (st.comment != nullptr) st.comment_text.append(tok.Data);
    }
  }

  if (st.data != nullptr) ZT_CHECK(storeText(*st.data, std::move(st.data_text)));
  if (st.comment != nullptr) storeBytes(*st.comment, st.comment_text);
  if (st.inner != nullptr) storeBytes(*st.inner, st.inner_text);
  return {};
}

// A child element: into the record's fields, else into the catch-all field, else skipped. The
// field the previous child went to and the one after it are tried first, where that gives the
// field that unmarshalPath would choose (recordFields::direct).
Status decodeRun::unmarshalChild(elementState& st, const TokenView& child, int depth) {
  if (st.record != nullptr) {
    const auto& fields = st.tinfo->fields;
    for (size_t i = st.next_field, end = std::min(i + 2, fields.size()); i < end; ++i) {
      if (i >= 64 || ((st.direct >> i) & 1) == 0) continue;
      const fieldInfo& f = fields[i];
      if (text::Same(f.name, child.Name.Local) && (f.xmlns.empty() || text::Same(f.xmlns, child.Name.Space))) {
        st.next_field = i;
        return intoField(*st.record, f, ((st.plain >> i) & 1) != 0, child, depth + 1);
      }
    }
    ZT_TRY(bool consumed, unmarshalPath(*st.tinfo, *st.record, {}, child, depth, &st));
    if (consumed) return {};
    if (st.any != nullptr) return unmarshal(*st.any, child, depth + 1);
  }
  return d_.Skip();
}

// Offers child element `start` to the record's element fields below the parent chain `parents`:
// an exact match decodes it into the field; a field whose chain continues with the child's name
// makes the child an intermediate element whose own children are matched in turn. Returns
// whether the child was taken. `hint`: the state of the record whose own child this is, which
// learns the field taken.
Result<bool> decodeRun::unmarshalPath(const typeInfo& tinfo, Value& sv, std::span<const std::string> parents,
                                      const TokenView& start, int depth, elementState* hint) {
  bool recurse = false;
  for (size_t i = 0; i < tinfo.fields.size(); ++i) {
    const fieldInfo& f = tinfo.fields[i];
    if ((f.flags & fElement) == 0 || f.parents.size() < parents.size() ||
        (!f.xmlns.empty() && !text::Same(f.xmlns, start.Name.Space))) {
      continue;
    }
    if (!std::equal(parents.begin(), parents.end(), f.parents.begin())) continue;
    if (f.parents.size() == parents.size() && text::Same(f.name, start.Name.Local)) {
      const bool plain = hint != nullptr && i < 64 && ((hint->plain >> i) & 1) != 0;
      if (hint != nullptr) hint->next_field = i;
      ZT_CHECK(intoField(sv, f, plain, start, depth + 1));
      return true;
    }
    if (f.parents.size() > parents.size() && text::Same(f.parents[parents.size()], start.Name.Local)) {
      // Field chains never make one field's path the prefix of another's (the tag conflict
      // rules), so the first such field decides.
      recurse = true;
      parents = std::span<const std::string>(f.parents).first(parents.size() + 1);
      break;
    }
  }
  if (!recurse) return false;
  ZT_CHECK(unmarshalIntermediate(tinfo, sv, parents, depth));
  return true;
}

// The children of an intermediate element, matched below the extended parent chain, through
// the intermediate element's end tag.
Status decodeRun::unmarshalIntermediate(const typeInfo& tinfo, Value& sv, std::span<const std::string> parents,
                                        int depth) {
  TokenView tok;
  for (;;) {
    if (!d_.NextView(tok)) return errors::Fail(d_.LastError());
    if (tok.Kind == TokenKind::kStartElement) {
      ZT_TRY(bool taken, unmarshalPath(tinfo, sv, parents, tok, depth));
      if (!taken) ZT_CHECK(d_.Skip());
    } else if (tok.Kind == TokenKind::kEndElement) {
      return {};
    }
  }
}

Status decodeRun::unmarshalAttr(Value& val0, const AttrView& attr, int depth) {
  if (depth >= limit_) return tooDeep();
  Value* val = &val0;
  if (val->kind() == Kind::kPtr) val = &val->Fill();
  const TypeDescription& t = *val->Type();
  if (const TypeDescription* owner = hookOwner(t, kUnmarshalerAttr, &TypeHooks::UnmarshalXMLAttr)) {
    return owner->hook_fns->UnmarshalXMLAttr(*val, Attr{attr.Name.Owned(), std::string(attr.Value)});
  }
  if (const TypeDescription* owner = hookOwner(t, kTextUnmarshaler, &TypeHooks::UnmarshalText)) {
    return owner->hook_fns->UnmarshalText(*val, attr.Value);
  }
  if (t.kind == Kind::kSlice && !IsBytesType(t)) {
    const size_t n = val->Items().size();
    Value& item = val->AppendZero();
    Status st = unmarshalAttr(item, attr, depth + 1);
    if (!st) {
      auto& items = val->MutableItems();
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
      return st;
    }
    return {};
  }
  if (&t == &attrType) {
    setName(val->Field(0), attr.Name);
    val->Field(1).AssignStr(attr.Value);
    return {};
  }
  return copyValue(*val, attr.Value);
}

Status nonPointer() { return errors::Failf("non-pointer passed to Unmarshal"); }

bool isPresentReference(const Value& ref) {
  return ref.IsValid() && ref.kind() == Kind::kPtr && !ref.IsNil() && ref.Elem()->IsValid();
}

}  // namespace

// ---- Entry points --------------------------------------------------------------------------

Status Decoder::Decode(Value& ref) { return DecodeElement(ref, nullptr); }

Status Decoder::DecodeElement(Value& ref, const StartElement* start) {
  if (!isPresentReference(ref)) return nonPointer();
  TokenView first;
  std::vector<AttrView> attrs;
  if (start == nullptr) {
    for (;;) {
      ZT_TRY(first, ViewToken());
      if (first.Kind == TokenKind::kStartElement) break;
    }
  } else {
    first.Kind = TokenKind::kStartElement;
    first.Name = NameView{start->Name.Space, start->Name.Local};
    attrs.reserve(start->Attr.size());
    for (const Attr& a : start->Attr) attrs.push_back(AttrView{NameView{a.Name.Space, a.Name.Local}, a.Value});
    first.Attr = attrs;
  }
  decodeRun run(*this);
  return run.unmarshal(*ref.Elem(), first, startDepth(*this));
}

Status Decoder::Skip() {
  int64_t depth = 0;
  TokenView tok;
  for (;;) {
    if (!NextView(tok)) return errors::Fail(LastError());
    if (tok.Kind == TokenKind::kStartElement) {
      ++depth;
    } else if (tok.Kind == TokenKind::kEndElement) {
      if (depth == 0) return {};
      --depth;
    }
  }
}

Status Unmarshal(std::string_view data, Value& ref) {
  if (!isPresentReference(ref)) return nonPointer();
  Decoder d(data);
  return d.DecodeElement(ref, nullptr);
}

}  // namespace zt::trelkit::trel25::xml
