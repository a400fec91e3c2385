#include "trelkit/trel25/xml/encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
Result<std::string> schemaTypeName(const TypeDescription& t) {
  try {
    return typeToString(t);
  } catch (const std::logic_error& e) {
    return errors::Fail(errors::New(e.what()));
  }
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
// holds nothing.
Result<const Value*> follow(const Value& val) {
  const Value* v = &val;
  for (;;) {
    if (!v->IsValid()) return nullptr;
    if (!v->Consistent()) return errors::Fail(mismatchError(*v));
    if (!isRefKind(v->kind())) return v;
    if (v->IsNil()) return nullptr;
    v = v->Elem();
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

// A Name read from a value of the Name record; false when v is not one.
bool readName(const Value& v, Name& out) {
  if (v.Type() != &nameType || !v.Consistent()) return false;
  const Value& space = v.Field(0);
  const Value& local = v.Field(1);
  if (!space.Consistent() || !local.Consistent() || space.kind() != Kind::kString ||
      local.kind() != Kind::kString) {
    return false;
  }
  out.Space = space.Str();
  out.Local = local.Str();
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
  // The open elements; an empty Name marks the start of a hook's scope.
  std::vector<Name> tags;

  // Writes go into the buffer; a failure of the sink sticks there and is reported by w.Err().
  void put(std::string_view s) { w.Put(s); }
  void escapeString(std::string_view s) { (void)EscapeText(w, s); }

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
        StartElement se;
        se.Name.Local = parents[i];
        ZT_CHECK(p.writeStart(se));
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
      if (b.url == url) return b.prefix;
    }
    if (url == kXMLNamespace) return kXMLPrefix;

    std::string& name = prefix_scratch;  // reused: its storage stays
    if (!candidate_url || *candidate_url != url) {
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
    if (start.Name.Local.empty()) return errors::Failf("xml: start tag with no name");
    tags.push_back(start.Name);
    prefixes.emplace_back();
    writeIndent(1);
    put("<");
    put(start.Name.Local);
    if (!start.Name.Space.empty()) {
      put(" xmlns=\"");
      escapeString(start.Name.Space);
      put("\"");
    }
    for (const Attr& a : start.Attr) {
      if (a.Name.Local.empty()) continue;
      put(" ");
      if (!a.Name.Space.empty()) {
        put(createAttrPrefix(a.Name.Space));
        put(":");
      }
      put(a.Name.Local);
      put("=\"");
      escapeString(a.Value);
      put("\"");
    }
    put(">");
    return {};
  }

  Status writeEnd(std::string_view space, std::string_view local) {
    if (local.empty()) return errors::Failf("xml: end tag with no name");
    if (tags.empty() || tags.back().Local.empty()) {
      return errors::Failf("xml: end tag </{}> without start tag", local);
    }
    const Name& top = tags.back();
    if (top.Local != local) {
      return errors::Failf("xml: end tag </{}> does not match start tag <{}>", local, top.Local);
    }
    if (top.Space != space) {
      return errors::Failf("xml: end tag </{}> in namespace {} does not match start tag <{}> in namespace {}",
                           local, space, top.Local, top.Space);
    }
    tags.pop_back();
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
      ZT_TRY(std::string tn, schemaTypeName(typ));
      start.Attr.push_back(Attr{xmlSchemaInstance(), std::move(tn)});
    }
    return start;
  }

  Status marshalInterface(const Value& v, MarshalXMLFn fn, const StartElement& start) {
    // The mark keeps the hook from closing elements it did not open.
    tags.emplace_back();
    const size_t n = tags.size();
    ZT_CHECK(fn(v, *encoder, start));
    if (tags.size() > n) {
      const TypeDescription& t = *v.Type();
      std::string recv = t.name.empty() ? "(" + std::string(t.display) + ")" : std::string(t.display);
      return errors::Failf("xml: {}.MarshalXML wrote invalid XML: <{}> not closed", recv, tags.back().Local);
    }
    tags.pop_back();
    return {};
  }

  Status marshalTextInterface(const Value& v, MarshalTextFn fn, const StartElement& start) {
    ZT_CHECK(writeStart(start));
    ZT_TRY(std::string text, fn(v));
    escapeString(text);
    return writeEnd(start.Name);
  }

  // Writes val as elements. list_item: val is an item of a list, which is written even when
  // empty ("omitempty" leaves only whole empty lists out).
  Status marshalValue(const Value& val, const fieldInfo* finfo, const StartElement* tmpl,
                      bool list_item = false) {
    if (tmpl != nullptr && tmpl->Name.Local.empty()) {
      return errors::Failf("xml: EncodeElement of StartElement with missing name");
    }
    if (!val.IsValid()) return {};
    if (!val.Consistent()) return errors::Fail(mismatchError(val));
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

    StartElement start;
    if (tmpl != nullptr) {
      start.Name = tmpl->Name;
      start.Attr = tmpl->Attr;
    } else if (tinfo != nullptr && tinfo->xmlname) {
      const fieldInfo& xn = *tinfo->xmlname;
      if (!xn.name.empty()) {
        start.Name.Space = xn.xmlns;
        start.Name.Local = xn.name;
      } else if (const Value* fv = fieldValue(*v, xn)) {
        Name n;
        if (readName(*fv, n) && !n.Local.empty()) start.Name = std::move(n);
      }
    }
    if (start.Name.Local.empty() && finfo != nullptr) {
      start.Name.Space = finfo->xmlns;
      start.Name.Local = finfo->name;
    }
    if (start.Name.Local.empty()) {
      if (typ.name.empty()) return errors::Fail(unsupportedType(typ));
      start.Name.Local = typ.name;
    }

    if (finfo != nullptr && (finfo->flags & fTypeAttr) != 0) {
      ZT_TRY(std::string tn, schemaTypeName(typ));
      start.Attr.push_back(Attr{xmlSchemaInstance(), std::move(tn)});
    }

    if (tinfo != nullptr) {
      for (const fieldInfo& fi : tinfo->fields) {
        if ((fi.flags & fAttr) == 0) continue;
        const Value* fv = fieldValue(*v, fi);
        if (fv == nullptr || !fv->IsValid()) continue;
        if (!fv->Consistent()) return errors::Fail(mismatchError(*fv));
        if ((fi.flags & fOmitEmpty) != 0 && isEmptyValue(*fv)) continue;
        if (fv->kind() == Kind::kInterface && fv->IsNil()) continue;
        ZT_CHECK(marshalAttr(start, Name{fi.xmlns, fi.name}, *fv));
      }
    }

    ZT_CHECK(writeStart(start));

    if (typ.kind == Kind::kStruct) {
      ZT_CHECK(marshalStruct(*tinfo, *v));
    } else {
      Scratch scratch;
      ZT_TRY(std::string_view text, marshalSimple(*v, scratch));
      escapeString(text);
    }

    ZT_CHECK(writeEnd(start.Name));
    return w.Err();
  }

  // Appends the attribute(s) for val under name.
  Status marshalAttr(StartElement& start, const Name& name, const Value& val) {
    if (!val.IsValid()) return {};
    if (!val.Consistent()) return errors::Fail(mismatchError(val));

    if (auto [hv, fn] = hookTarget(val, attrMarshalerOf); fn != nullptr) {
      ZT_TRY(Attr a, fn(*hv, name));
      if (!a.Name.Local.empty()) start.Attr.push_back(std::move(a));
      return {};
    }
    if (auto [hv, fn] = hookTarget(val, textMarshalerOf); fn != nullptr) {
      ZT_TRY(std::string text, fn(*hv));
      start.Attr.push_back(Attr{name, std::move(text)});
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
      for (const Value& item : v->Items()) ZT_CHECK(marshalAttr(start, name, item));
      return {};
    }
    if (&t == &attrType) {
      Attr a;
      const Value& an = v->Field(0);
      const Value& av = v->Field(1);
      if (!readName(an, a.Name) || !av.Consistent() || av.kind() != Kind::kString) {
        return errors::Fail(mismatchError(*v));
      }
      a.Value = av.Str();
      start.Attr.push_back(std::move(a));
      return {};
    }
    Scratch scratch;
    ZT_TRY(std::string_view text, marshalSimple(*v, scratch));
    start.Attr.push_back(Attr{name, std::string(text)});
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
      ZT_CHECK(marshalValue(*vf, &fi, nullptr));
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
