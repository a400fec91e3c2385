#include "trelkit/trel25/xml/encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "trelkit/trel25/xml/textcmp.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::xml {

namespace errors = ::zt::platform::errors;

namespace {

constexpr size_t kBufferSize = 4096;
constexpr size_t kScratchSize = 64;
constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXMLPrefix = "xml";

using Scratch = std::array<char, kScratchSize>;

// Output buffer in front of the sink. The first failure of the sink sticks: every later write and
// flush returns it and writes nothing.
class BufferedWriter final : public Writer {
 public:
  explicit BufferedWriter(Writer& sink) : sink_(sink) {}

  // The common write: a short text that fits in the buffer.
  [[gnu::always_inline]] void Put(std::string_view s) {
    if (!err_ && s.size() <= 16 && s.size() <= kBufferSize - n_) {
      char* out = buf_.data() + n_;
      for (size_t i = 0; i < s.size(); ++i) out[i] = s[i];
      n_ += s.size();
      return;
    }
    (void)Write(s);
  }

  Status Write(std::string_view s) override {
    if (err_) return errors::Fail(*err_);
    while (s.size() > kBufferSize - n_) {
      if (n_ == 0) {
        // Nothing buffered: a large write goes to the sink directly.
        return toSink(s);
      }
      const size_t k = kBufferSize - n_;
      std::memcpy(buf_.data() + n_, s.data(), k);
      n_ += k;
      s.remove_prefix(k);
      ZT_CHECK(Flush());
    }
    if (!s.empty()) {
      std::memcpy(buf_.data() + n_, s.data(), s.size());
      n_ += s.size();
    }
    return {};
  }

  Status Flush() {
    if (err_) return errors::Fail(*err_);
    if (n_ == 0) return {};
    ZT_CHECK(toSink(std::string_view(buf_.data(), n_)));
    n_ = 0;
    return {};
  }

  size_t Buffered() const { return n_; }

  Status Err() const {
    if (err_) return errors::Fail(*err_);
    return {};
  }

 private:
  Status toSink(std::string_view s) {
    Status st = sink_.Write(s);
    if (!st) err_ = st.error();
    return st;
  }

  Writer& sink_;
  std::array<char, kBufferSize> buf_;
  size_t n_ = 0;
  std::optional<Error> err_;
};

bool hasByteElems(const TypeDescription& t) {
  return t.elem != nullptr && t.elem->kind == Kind::kUint8;
}

bool isByteList(const TypeDescription& t) {
  return t.kind == Kind::kSlice && hasByteElems(t);
}

bool isRefKind(Kind k) {
  return k == Kind::kPtr || k == Kind::kInterface;
}

Error mismatchError(const Value& v) {
  return errors::New(fmt::format("xml: value of type {} does not match its description", v.Type()->display));
}

Error unsupportedType(const TypeDescription& t) {
  return errors::New("xml: unsupported type: " + std::string(t.display), UnsupportedTypeError{&t});
}

// The schema type name of the type attribute; kinds without one are an error here, not a fault.
Result<std::string_view> schemaTypeName(const TypeDescription& t) {
  if (const std::optional<std::string_view> text = schemaTypeText(t)) return *text;
  return errors::Fail(errors::New("don't know what to do for type: " + std::string(t.display)));
}

// The hook implementations of t, when t declares the hook and provides the function.
template <class Fn>
Fn hookOf(const TypeDescription& t, unsigned flag, Fn TypeHooks::*member) {
  if ((t.hooks & flag) == 0 || t.hook_fns == nullptr) return nullptr;
  return t.hook_fns->*member;
}

using MarshalXMLFn = decltype(TypeHooks::MarshalXML);
using MarshalXMLAttrFn = decltype(TypeHooks::MarshalXMLAttr);
using MarshalTextFn = decltype(TypeHooks::MarshalText);

MarshalXMLFn marshalerOf(const TypeDescription& t) {
  return hookOf(t, kMarshaler, &TypeHooks::MarshalXML);
}
MarshalXMLAttrFn attrMarshalerOf(const TypeDescription& t) {
  return hookOf(t, kMarshalerAttr, &TypeHooks::MarshalXMLAttr);
}
MarshalTextFn textMarshalerOf(const TypeDescription& t) {
  return hookOf(t, kTextMarshaler, &TypeHooks::MarshalText);
}

// The value that provides a hook: v itself, else the value a present reference v refers to.
template <class Fn>
std::pair<const Value*, Fn> hookTarget(const Value& v, Fn (*find)(const TypeDescription&)) {
  if (Fn fn = find(*v.Type())) return {&v, fn};
  if (v.kind() == Kind::kPtr && !v.IsNil()) {
    const Value* e = v.Elem();
    if (e->IsValid() && e->Consistent()) {
      if (Fn fn = find(*e->Type())) return {e, fn};
    }
  }
  return {nullptr, nullptr};
}

// Follows references and interface values to the value they hold; null when one is absent or
// holds nothing. val itself is valid and consistent (the caller checked it); what it refers to
// is checked here.
Result<const Value*> follow(const Value& val) {
  const Value* v = &val;
  for (;;) {
    if (!isRefKind(v->kind())) return v;
    if (v->IsNil()) return nullptr;
    v = v->Elem();
    if (!v->IsValid()) return nullptr;
    if (!v->Consistent()) return errors::Fail(mismatchError(*v));
  }
}

// Follows references and interface values while they hold something; gives the last value reached
// (possibly an absent reference).
Result<const Value*> indirect(const Value& val) {
  const Value* v = &val;
  while (v->IsValid()) {
    if (!v->Consistent()) return errors::Fail(mismatchError(*v));
    if (!isRefKind(v->kind()) || v->IsNil()) break;
    v = v->Elem();
  }
  return v;
}

// The test of "omitempty"; v is valid and consistent.
bool isEmptyValue(const Value& v) {
  const Kind k = v.kind();
  if (k == Kind::kBool) return !v.Bool();
  if (IsSignedKind(k)) return v.Int() == 0;
  if (IsUnsignedKind(k)) return v.Uint() == 0;
  if (IsFloatKind(k)) return v.Float() == 0;
  switch (k) {
    case Kind::kString:
      return v.Str().empty();
    case Kind::kSlice:
    case Kind::kArray:
      return hasByteElems(*v.Type()) ? v.Str().empty() : v.Items().empty();
    case Kind::kMap:
      return true;  // maps carry no entries in this codec
    case Kind::kPtr:
    case Kind::kInterface:
      return v.IsNil();
    default:
      return false;
  }
}

// The shortest decimal that reads back to f at the given width, in the exponent form when the
// decimal exponent is below -4 or above 5 ("1e+06", "1e-05", "123456", "0.0001").
std::string_view formatFloat(Scratch& out, double f, bool bits32) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  Scratch sci;
  const auto r = bits32 ? std::to_chars(sci.data(), sci.data() + sci.size(), static_cast<float>(f),
                                        std::chars_format::scientific)
                        : std::to_chars(sci.data(), sci.data() + sci.size(), f, std::chars_format::scientific);
  const std::string_view s(sci.data(), static_cast<size_t>(r.ptr - sci.data()));

  // s is [-]d[.ddd]e(+|-)dd[d]
  size_t i = 0;
  const bool neg = s[0] == '-';
  if (neg) ++i;
  std::array<char, 32> digits;
  int nd = 0;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') digits[static_cast<size_t>(nd++)] = s[i];
  }
  int exp = 0;
  std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);

  char* o = out.data();
  if (neg) *o++ = '-';
  if (exp < -4 || exp > 5) {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      for (int j = 1; j < nd; ++j) *o++ = digits[static_cast<size_t>(j)];
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    int e = std::abs(exp);
    if (e < 10) *o++ = '0';
    o = std::to_chars(o, out.data() + out.size(), e).ptr;
  } else {
    const int dp = exp + 1;  // digits before the decimal point
    if (dp > 0) {
      for (int j = 0; j < dp; ++j) *o++ = j < nd ? digits[static_cast<size_t>(j)] : '0';
    } else {
      *o++ = '0';
    }
    if (nd > dp) {
      *o++ = '.';
      for (int j = dp; j < nd; ++j) *o++ = j >= 0 ? digits[static_cast<size_t>(j)] : '0';
    }
  }
  return std::string_view(out.data(), static_cast<size_t>(o - out.data()));
}

std::string_view formatInt(Scratch& out, int64_t i) {
  auto r = std::to_chars(out.data(), out.data() + out.size(), i);
  return std::string_view(out.data(), static_cast<size_t>(r.ptr - out.data()));
}

std::string_view formatUint(Scratch& out, uint64_t u) {
  auto r = std::to_chars(out.data(), out.data() + out.size(), u);
  return std::string_view(out.data(), static_cast<size_t>(r.ptr - out.data()));
}

// The text of a primitive value (numbers formatted into out); v is valid and consistent.
Result<std::string_view> marshalSimple(const Value& v, Scratch& out) {
  const TypeDescription& t = *v.Type();
  const Kind k = t.kind;
  if (k == Kind::kBool) return v.Bool() ? std::string_view("true") : std::string_view("false");
  if (IsSignedKind(k)) return formatInt(out, v.Int());
  if (IsUnsignedKind(k)) return formatUint(out, v.Uint());
  if (IsFloatKind(k)) return formatFloat(out, v.Float(), k == Kind::kFloat32);
  if (k == Kind::kString) return std::string_view(v.Str());
  if ((k == Kind::kSlice || k == Kind::kArray) && hasByteElems(t)) return std::string_view(v.Str());
  return errors::Fail(unsupportedType(t));
}

// The texts of a value of the Name record, as views into it; false when v is not one.
bool readNameView(const Value& v, std::string_view& space, std::string_view& local) {
  if (v.Type() != &nameType || !v.Consistent()) return false;
  const Value& s = v.Field(0);
  const Value& l = v.Field(1);
  if (!s.Consistent() || !l.Consistent() || s.kind() != Kind::kString || l.kind() != Kind::kString) return false;
  space = s.Str();
  local = l.Str();
  return true;
}

// Whether a directive's angle brackets balance outside quoted strings and comments.
bool isValidDirective(std::string_view dir) {
  int depth = 0;
  char inquote = 0;
  bool incomment = false;
  for (size_t i = 0; i < dir.size(); ++i) {
    const char c = dir[i];
    if (incomment) {
      if (c == '>' && i + 1 >= 3 && dir.substr(i + 1 - 3, 3) == "-->") incomment = false;
    } else if (inquote != 0) {
      if (c == inquote) inquote = 0;
    } else if (c == '\'' || c == '"') {
      inquote = c;
    } else if (c == '<') {
      if (i + 4 < dir.size() && dir.substr(i, 4) == "<!--") {
        incomment = true;
      } else {
        ++depth;
      }
    } else if (c == '>') {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0 && inquote == 0 && !incomment;
}

}  // namespace

// ---- The printer ---------------------------------------------------------------------------

struct Encoder::Printer {
  Printer(Writer& sink, Encoder& owner) : w(sink), encoder(&owner) {}

  BufferedWriter w;
  Encoder* encoder;
  int seq = 0;
  std::string indent;
  std::string prefix;
  int depth = 0;
  bool indentedIn = false;
  bool putNewline = false;
  // The attribute prefixes bound now, in the order declared: {prefix, namespace}. Prefixes are
  // unique among them; a namespace has at most one.
  struct Binding {
    std::string_view prefix;
    std::string_view url;
  };
  std::vector<Binding> bindings;
  // Per open element an empty marker, then the prefixes its start tag declared.
  std::vector<std::string_view> prefixes;
  // The texts of bindings, kept for the encoder's life (an element declares the same few again
  // and again).
  std::set<std::string, std::less<>> texts;
  std::string prefix_scratch;
  std::optional<std::string> candidate_url;  // the last namespace name given a prefix
  std::string candidate;                      // and the prefix derived from it

  // The kept texts of the candidate's binding and its declaration as written, made once per
  // candidate: the declaration every typed element repeats.
  std::string_view candidate_prefix_kept, candidate_url_kept;
  std::string candidate_decl;

  std::string_view keep(std::string_view s) {
    auto it = texts.find(s);
    if (it == texts.end()) it = texts.emplace(s).first;
    return *it;
  }
  const Binding* boundPrefix(std::string_view prefix) const {
    for (const Binding& b : bindings) {
      if (b.prefix == prefix) return &b;
    }
    return nullptr;
  }
  // The open elements, the first n_tags of tags; an empty name marks the start of a hook's
  // scope. Names are views where they outlive the element (the value, its descriptions, the
  // template), else copies in the entry's own strings (reused; a deque keeps their addresses).
  struct Tag {
    std::string_view space, local;
    std::string own_space, own_local;
  };
  std::deque<Tag> tags;
  size_t n_tags = 0;
  void pushTag(std::string_view space, std::string_view local, bool copy) {
    if (n_tags == tags.size()) tags.emplace_back();
    Tag& t = tags[n_tags++];
    if (copy) {
      t.space = t.own_space.assign(space);
      t.local = t.own_local.assign(local);
    } else {
      t.space = space;
      t.local = local;
    }
  }
  const Tag& topTag() const { return tags[n_tags - 1]; }

  // The attributes of the start tags being prepared, innermost last; their texts are views into
  // the value, its descriptions, a template, or `made` (texts formed for them, reused: a deque
  // keeps their addresses as it grows).
  struct OutAttr {
    std::string_view space, local, value;
  };
  std::vector<OutAttr> attrs;
  std::deque<std::string> made;
  size_t made_used = 0;
  std::string& nextMade() {
    if (made_used == made.size()) made.emplace_back();
    return made[made_used++];
  }
  std::string_view own(std::string_view t) { return nextMade().assign(t); }
  std::string_view own(std::string&& t) { return nextMade() = std::move(t); }
  // The attributes and texts added from here on are dropped when the scope ends.
  struct AttrScope {
    Printer& p;
    size_t first;
    size_t made_from;
    explicit AttrScope(Printer& pr) : p(pr), first(pr.attrs.size()), made_from(pr.made_used) {}
    ~AttrScope() {
      p.attrs.resize(first);
      p.made_used = made_from;
    }
    AttrScope(const AttrScope&) = delete;
    AttrScope& operator=(const AttrScope&) = delete;
  };

  // Writes go into the buffer; a failure of the sink sticks there and is reported by w.Err().
  void put(std::string_view s) { w.Put(s); }
  void escapeString(std::string_view s) {
    // Most texts need no escape at all: written in one piece.
    if (PlainPrefix(s) == s.size()) {
      put(s);
      return;
    }
    (void)EscapeText(w, s);
  }

  // The parent elements opened for the record being written.
  struct ParentStack {
    Printer& p;
    std::vector<std::string_view> stack;

    // Closes the open parents down to the common prefix with parents.
    Status trim(std::span<const std::string> parents) {
      size_t split = 0;
      while (split < parents.size() && split < stack.size() && parents[split] == stack[split]) ++split;
      for (size_t i = stack.size(); i-- > split;) ZT_CHECK(p.writeEnd("", stack[i]));
      stack.resize(split);
      return {};
    }

    // Opens parents from the first one not yet open.
    Status push(std::span<const std::string> parents) {
      for (size_t i = stack.size(); i < parents.size(); ++i) {
        ZT_CHECK(p.writeStartTag({}, parents[i], p.attrs.size()));
        stack.push_back(parents[i]);
      }
      return {};
    }
  };

  void writeIndent(int delta) {
    if (prefix.empty() && indent.empty()) return;
    if (delta < 0) {
      --depth;
      if (indentedIn) {
        indentedIn = false;
        return;
      }
      indentedIn = false;
    }
    if (putNewline) {
      put("\n");
    } else {
      putNewline = true;
    }
    if (!prefix.empty()) put(prefix);
    if (!indent.empty()) {
      for (int i = 0; i < depth; ++i) put(indent);
    }
    if (delta > 0) {
      ++depth;
      indentedIn = true;
    }
  }

  // The prefix bound to url, declaring a new one inside the open start tag when none is.
  std::string_view createAttrPrefix(std::string_view url) {
    for (const Binding& b : bindings) {
      if (text::Same(b.url, url)) return b.prefix;
    }
    if (url == kXMLNamespace) return kXMLPrefix;

    std::string& name = prefix_scratch;  // reused: its storage stays
    if (!candidate_url || !text::Same(*candidate_url, url)) {
      // The candidate depends on the namespace name alone: kept for the next element that
      // declares the same one (every typed element does, once its parent's binding has ended).
      std::string_view last = url;
      while (!last.empty() && last.back() == '/') last.remove_suffix(1);
      if (size_t i = last.rfind('/'); i != std::string_view::npos) last.remove_prefix(i + 1);
      if (last.empty() || !IsName(last) || last.find(':') != std::string_view::npos) {
        candidate.assign("_");
      } else {
        candidate.assign(last);
      }
      if (candidate.starts_with("xml")) candidate.insert(0, "_");
      candidate_url.emplace(url);
      candidate_prefix_kept = keep(candidate);
      candidate_url_kept = keep(url);
      candidate_decl.assign("xmlns:").append(candidate).append("=\"");
      AppendEscaped(candidate_decl, url);
      candidate_decl.append("\" ");
    }
    if (boundPrefix(candidate) == nullptr) {
      // The candidate is free: its binding and declaration as made before.
      bindings.push_back(Binding{candidate_prefix_kept, candidate_url_kept});
      put(candidate_decl);
      prefixes.push_back(candidate_prefix_kept);
      return candidate_prefix_kept;
    }
    name.assign(candidate);
    if (boundPrefix(name) != nullptr) {
      for (++seq;; ++seq) {
        std::string id = name + "_" + std::to_string(seq);
        if (boundPrefix(id) == nullptr) {
          name = std::move(id);
          break;
        }
      }
    }
    const Binding b{keep(name), keep(url)};
    bindings.push_back(b);
    put("xmlns:");
    put(name);
    put("=\"");
    escapeString(url);
    put("\" ");
    prefixes.push_back(b.prefix);
    return b.prefix;
  }

  void popPrefix() {
    while (!prefixes.empty()) {
      const std::string_view name = prefixes.back();
      prefixes.pop_back();
      if (name.empty()) break;
      for (size_t i = bindings.size(); i-- > 0;) {
        if (bindings[i].prefix == name) {
          bindings.erase(bindings.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    }
  }

  Status writeStart(const StartElement& start) {
    AttrScope scope(*this);
    for (const Attr& a : start.Attr) attrs.push_back(OutAttr{a.Name.Space, a.Name.Local, a.Value});
    // Tokens and hooks' start elements may end before their element: the name is copied.
    return writeStartTag(start.Name.Space, start.Name.Local, scope.first, true);
  }

  // The start tag of that name with the attributes from attrs[first] on; the name is kept as a
  // view unless copy_name.
  Status writeStartTag(std::string_view space, std::string_view local, size_t first, bool copy_name = false) {
    if (local.empty()) return errors::Failf("xml: start tag with no name");
    pushTag(space, local, copy_name);
    prefixes.emplace_back();
    writeIndent(1);
    put("<");
    put(local);
    if (!space.empty()) {
      put(" xmlns=\"");
      escapeString(space);
      put("\"");
    }
    for (size_t i = first; i < attrs.size(); ++i) {
      const OutAttr& a = attrs[i];
      if (a.local.empty()) continue;
      put(" ");
      if (!a.space.empty()) {
        put(createAttrPrefix(a.space));
        put(":");
      }
      put(a.local);
      put("=\"");
      escapeString(a.value);
      put("\"");
    }
    put(">");
    return {};
  }

  Status writeEnd(std::string_view space, std::string_view local) {
    if (local.empty()) return errors::Failf("xml: end tag with no name");
    if (n_tags == 0 || topTag().local.empty()) {
      return errors::Failf("xml: end tag </{}> without start tag", local);
    }
    const Tag& top = topTag();
    if (!text::Same(top.local, local)) {
      return errors::Failf("xml: end tag </{}> does not match start tag <{}>", local, top.local);
    }
    if (!text::Same(top.space, space)) {
      return errors::Failf("xml: end tag </{}> in namespace {} does not match start tag <{}> in namespace {}",
                           local, space, top.local, top.space);
    }
    --n_tags;
    writeIndent(-1);
    put("</");
    put(local);
    put(">");
    popPrefix();
    return {};
  }

  Status writeEnd(const Name& name) { return writeEnd(name.Space, name.Local); }

  // The start element handed to a value's own hooks.
  static Result<StartElement> defaultStart(const TypeDescription& typ, const fieldInfo* finfo,
                                           const StartElement* tmpl) {
    StartElement start;
    if (tmpl != nullptr) {
      start.Name = tmpl->Name;
      start.Attr = tmpl->Attr;
    } else if (finfo != nullptr && !finfo->name.empty()) {
      start.Name.Space = finfo->xmlns;
      start.Name.Local = finfo->name;
    } else if (!typ.name.empty()) {
      start.Name.Local = typ.name;
    } else if (typ.kind == Kind::kPtr && typ.elem != nullptr) {
      start.Name.Local = typ.elem->name;
    }
    if (finfo != nullptr && (finfo->flags & fTypeAttr) != 0) {
      ZT_TRY(std::string_view tn, schemaTypeName(typ));
      start.Attr.push_back(Attr{xmlSchemaInstance(), std::string(tn)});
    }
    return start;
  }

  Status marshalInterface(const Value& v, MarshalXMLFn fn, const StartElement& start) {
    // The mark keeps the hook from closing elements it did not open.
    pushTag({}, {}, false);
    const size_t n = n_tags;
    ZT_CHECK(fn(v, *encoder, start));
    if (n_tags > n) {
      const TypeDescription& t = *v.Type();
      std::string recv = t.name.empty() ? "(" + std::string(t.display) + ")" : std::string(t.display);
      return errors::Failf("xml: {}.MarshalXML wrote invalid XML: <{}> not closed", recv, topTag().local);
    }
    --n_tags;
    return {};
  }

  Status marshalTextInterface(const Value& v, MarshalTextFn fn, const StartElement& start) {
    ZT_CHECK(writeStart(start));
    ZT_TRY(std::string text, fn(v));
    escapeString(text);
    return writeEnd(start.Name);
  }

  // Writes val as elements. list_item: val is an item of a list, which is written even when
  // empty ("omitempty" leaves only whole empty lists out). checked: the caller found val valid
  // and consistent.
  Status marshalValue(const Value& val, const fieldInfo* finfo, const StartElement* tmpl,
                      bool list_item = false, bool checked = false) {
    if (tmpl != nullptr && tmpl->Name.Local.empty()) {
      return errors::Failf("xml: EncodeElement of StartElement with missing name");
    }
    if (!checked) {
      if (!val.IsValid()) return {};
      if (!val.Consistent()) return errors::Fail(mismatchError(val));
    }
    if (finfo != nullptr && (finfo->flags & fOmitEmpty) != 0 && !list_item && isEmptyValue(val)) return {};

    ZT_TRY(const Value* v, follow(val));
    if (v == nullptr) return {};
    const TypeDescription& typ = *v->Type();

    if (MarshalXMLFn fn = marshalerOf(typ)) {
      ZT_TRY(StartElement start, defaultStart(typ, finfo, tmpl));
      return marshalInterface(*v, fn, start);
    }
    if (MarshalTextFn fn = textMarshalerOf(typ)) {
      ZT_TRY(StartElement start, defaultStart(typ, finfo, tmpl));
      return marshalTextInterface(*v, fn, start);
    }

    if ((typ.kind == Kind::kSlice || typ.kind == Kind::kArray) && !hasByteElems(typ)) {
      for (const Value& item : v->Items()) ZT_CHECK(marshalValue(item, finfo, tmpl, true));
      return {};
    }

    const typeInfo* tinfo = nullptr;
    if (typ.kind == Kind::kStruct) {
      ZT_TRY(tinfo, getTypeInfo(typ));
    }

    // The element's name and attributes as views: into the template, the descriptions, the
    // value, or texts made for them here.
    AttrScope scope(*this);
    std::string_view space, local;
    if (tmpl != nullptr) {
      space = tmpl->Name.Space;
      local = tmpl->Name.Local;
      for (const Attr& a : tmpl->Attr) attrs.push_back(OutAttr{a.Name.Space, a.Name.Local, a.Value});
    } else if (tinfo != nullptr && tinfo->xmlname) {
      const fieldInfo& xn = *tinfo->xmlname;
      if (!xn.name.empty()) {
        space = xn.xmlns;
        local = xn.name;
      } else if (const Value* fv = fieldValue(*v, xn)) {
        std::string_view ns, nl;
        if (readNameView(*fv, ns, nl) && !nl.empty()) {
          space = ns;
          local = nl;
        }
      }
    }
    if (local.empty() && finfo != nullptr) {
      space = finfo->xmlns;
      local = finfo->name;
    }
    if (local.empty()) {
      if (typ.name.empty()) return errors::Fail(unsupportedType(typ));
      local = typ.name;
    }

    if (finfo != nullptr && (finfo->flags & fTypeAttr) != 0) {
      ZT_TRY(std::string_view tn, schemaTypeName(typ));
      const Name& xsi = xmlSchemaInstance();
      attrs.push_back(OutAttr{xsi.Space, xsi.Local, tn});
    }

    if (tinfo != nullptr) {
      for (const fieldInfo& fi : tinfo->fields) {
        if ((fi.flags & fAttr) == 0) continue;
        const Value* fv = fieldValue(*v, fi);
        if (fv == nullptr || !fv->IsValid()) continue;
        if (!fv->Consistent()) return errors::Fail(mismatchError(*fv));
        if ((fi.flags & fOmitEmpty) != 0 && isEmptyValue(*fv)) continue;
        if (fv->kind() == Kind::kInterface && fv->IsNil()) continue;
        ZT_CHECK(marshalAttr(fi.xmlns, fi.name, *fv));
      }
    }

    ZT_CHECK(writeStartTag(space, local, scope.first));

    if (typ.kind == Kind::kStruct) {
      ZT_CHECK(marshalStruct(*tinfo, *v));
    } else {
      Scratch scratch;
      ZT_TRY(std::string_view text, marshalSimple(*v, scratch));
      escapeString(text);
    }

    ZT_CHECK(writeEnd(space, local));
    return w.Err();
  }

  // Appends the attribute(s) for val under that name to attrs.
  Status marshalAttr(std::string_view space, std::string_view local, const Value& val) {
    if (!val.IsValid()) return {};
    if (!val.Consistent()) return errors::Fail(mismatchError(val));

    if (auto [hv, fn] = hookTarget(val, attrMarshalerOf); fn != nullptr) {
      ZT_TRY(Attr a, fn(*hv, Name{std::string(space), std::string(local)}));
      if (!a.Name.Local.empty()) {
        const std::string_view as = own(std::move(a.Name.Space));
        const std::string_view al = own(std::move(a.Name.Local));
        attrs.push_back(OutAttr{as, al, own(std::move(a.Value))});
      }
      return {};
    }
    if (auto [hv, fn] = hookTarget(val, textMarshalerOf); fn != nullptr) {
      ZT_TRY(std::string text, fn(*hv));
      attrs.push_back(OutAttr{space, local, own(std::move(text))});
      return {};
    }

    const Value* v = &val;
    if (isRefKind(v->kind())) {
      if (v->IsNil()) return {};
      v = v->Elem();
      if (!v->IsValid()) return {};
      if (!v->Consistent()) return errors::Fail(mismatchError(*v));
    }

    const TypeDescription& t = *v->Type();
    if (t.kind == Kind::kSlice && !hasByteElems(t)) {
      for (const Value& item : v->Items()) ZT_CHECK(marshalAttr(space, local, item));
      return {};
    }
    if (&t == &attrType) {
      OutAttr a;
      const Value& an = v->Field(0);
      const Value& av = v->Field(1);
      if (!readNameView(an, a.space, a.local) || !av.Consistent() || av.kind() != Kind::kString) {
        return errors::Fail(mismatchError(*v));
      }
      a.value = av.Str();
      attrs.push_back(a);
      return {};
    }
    Scratch scratch;
    ZT_TRY(std::string_view text, marshalSimple(*v, scratch));
    // Texts of the value itself are views; numbers are formatted into a made text.
    const bool of_value = t.kind == Kind::kString || ((t.kind == Kind::kSlice || t.kind == Kind::kArray) && hasByteElems(t));
    attrs.push_back(OutAttr{space, local, of_value ? text : own(text)});
    return {};
  }

  // Character data or CDATA of a record's element.
  Status writeCharData(const Value& vf, bool cdata) {
    auto emit = [&](std::string_view text) -> Status {
      return cdata ? EmitCDATA(w, text) : EscapeText(w, text);
    };
    if (auto [hv, fn] = hookTarget(vf, textMarshalerOf); fn != nullptr) {
      ZT_TRY(std::string text, fn(*hv));
      return emit(text);
    }
    ZT_TRY(const Value* v, indirect(vf));
    if (!v->IsValid()) return {};
    const Kind k = v->kind();
    Scratch scratch;
    std::string_view text;
    if (k == Kind::kBool) {
      text = v->Bool() ? "true" : "false";
    } else if (IsSignedKind(k)) {
      text = formatInt(scratch, v->Int());
    } else if (IsUnsignedKind(k)) {
      text = formatUint(scratch, v->Uint());
    } else if (IsFloatKind(k)) {
      text = formatFloat(scratch, v->Float(), k == Kind::kFloat32);
    } else if (k == Kind::kString || isByteList(*v->Type())) {
      text = v->Str();
    } else {
      return {};
    }
    return emit(text);
  }

  Status writeComment(const Value& vf, const TypeDescription& rec) {
    ZT_TRY(const Value* v, indirect(vf));
    if (!v->IsValid() || !(v->kind() == Kind::kString || isByteList(*v->Type()))) {
      return errors::Failf("xml: bad type for comment field of {}", rec.display);
    }
    const std::string& text = v->Str();
    if (text.empty()) return {};
    writeIndent(0);
    put("<!--");
    if (text.find("--") != std::string::npos) {
      return errors::Fail(errors::New(R"(xml: comments must not contain "--")"));
    }
    put(text);
    // "--->" is not allowed: the last dash gets a space.
    if (text.back() == '-') put(" ");
    put("-->");
    return {};
  }

  Status marshalStruct(const typeInfo& tinfo, const Value& val) {
    ParentStack s{*this, {}};
    for (const fieldInfo& fi : tinfo.fields) {
      if ((fi.flags & fAttr) != 0) continue;
      const Value* vf = fieldValue(val, fi);
      if (vf == nullptr || !vf->IsValid()) continue;  // behind an absent embedded record
      if (!vf->Consistent()) return errors::Fail(mismatchError(*vf));
      bool checked = true;  // vf, for marshalValue

      switch (fi.flags & fMode) {
        case fCDATA:
        case fCharData:
          ZT_CHECK(s.trim(fi.parents));
          ZT_CHECK(writeCharData(*vf, (fi.flags & fMode) == fCDATA));
          continue;
        case fComment:
          ZT_CHECK(s.trim(fi.parents));
          ZT_CHECK(writeComment(*vf, *val.Type()));
          continue;
        case fInnerXML: {
          ZT_TRY(const Value* raw, indirect(*vf));
          if (raw->IsValid() && (raw->kind() == Kind::kString || isByteList(*raw->Type()))) {
            put(raw->Str());
            continue;
          }
          vf = raw;
          checked = false;
          break;
        }
        case fElement:
        case fElement | fAny:
          ZT_CHECK(s.trim(fi.parents));
          if (fi.parents.size() > s.stack.size()) {
            const bool absent = isRefKind(vf->kind()) && vf->IsNil();
            if (!absent) ZT_CHECK(s.push(fi.parents));
          }
          break;
        default:
          break;
      }
      ZT_CHECK(marshalValue(*vf, &fi, nullptr, false, checked));
    }
    ZT_CHECK(s.trim({}));
    return w.Err();
  }
};

// ---- Encoder -------------------------------------------------------------------------------

Encoder::Encoder(Writer& sink) : p_(std::make_unique<Printer>(sink, *this)) {}

Encoder::~Encoder() = default;

void Encoder::Indent(std::string_view prefix, std::string_view indent) {
  p_->prefix = std::string(prefix);
  p_->indent = std::string(indent);
}

Status Encoder::Encode(const Value& v) {
  ZT_CHECK(p_->marshalValue(v, nullptr, nullptr));
  return p_->w.Flush();
}

Status Encoder::EncodeElement(const Value& v, const StartElement& start) {
  ZT_CHECK(p_->marshalValue(v, nullptr, &start));
  return p_->w.Flush();
}

Status Encoder::Flush() {
  return p_->w.Flush();
}

Status Encoder::EncodeToken(const Token& t) {
  Printer& p = *p_;
  if (t.valueless_by_exception()) return errors::Failf("xml: EncodeToken of invalid token type");

  if (const auto* se = std::get_if<StartElement>(&t)) {
    ZT_CHECK(p.writeStart(*se));
  } else if (const auto* ee = std::get_if<EndElement>(&t)) {
    ZT_CHECK(p.writeEnd(ee->Name));
  } else if (const auto* cd = std::get_if<CharData>(&t)) {
    (void)EscapeText(p.w, cd->Data.view(), false);
  } else if (const auto* c = std::get_if<Comment>(&t)) {
    const std::string_view data = c->Data.view();
    if (data.find("-->") != std::string_view::npos) {
      return errors::Failf("xml: EncodeToken of Comment containing --> marker");
    }
    p.put("<!--");
    p.put(data);
    p.put("-->");
  } else if (const auto* pi = std::get_if<ProcInst>(&t)) {
    // Only the very first token may be the XML declaration.
    if (pi->Target == "xml" && p.w.Buffered() != 0) {
      return errors::Failf(
          "xml: EncodeToken of ProcInst xml target only valid for xml declaration, first token encoded");
    }
    if (!IsName(pi->Target)) return errors::Failf("xml: EncodeToken of ProcInst with invalid Target");
    const std::string_view inst = pi->Inst.view();
    if (inst.find("?>") != std::string_view::npos) {
      return errors::Failf("xml: EncodeToken of ProcInst containing ?> marker");
    }
    p.put("<?");
    p.put(pi->Target);
    if (!inst.empty()) {
      p.put(" ");
      p.put(inst);
    }
    p.put("?>");
  } else if (const auto* d = std::get_if<Directive>(&t)) {
    const std::string_view data = d->Data.view();
    if (!isValidDirective(data)) {
      return errors::Failf("xml: EncodeToken of Directive containing wrong < or > markers");
    }
    p.put("<!");
    p.put(data);
    p.put(">");
  } else {
    return errors::Failf("xml: EncodeToken of invalid token type");
  }
  return p.w.Err();
}

Result<std::string> Marshal(const Value& v) {
  std::string out;
  StringWriter sink(out);
  Encoder enc(sink);
  ZT_CHECK(enc.Encode(v));
  return out;
}

}  // namespace zt::trelkit::trel25::xml
