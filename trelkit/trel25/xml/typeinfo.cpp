#include "trelkit/trel25/xml/typeinfo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/fmt/quote.h"
#include "platform/strings/strings.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::xml {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;

// ---- Built-in type descriptions ------------------------------------------------------------

const TypeDescription boolType{Kind::kBool, "bool", "bool"};
const TypeDescription int8Type{Kind::kInt8, "int8", "int8"};
const TypeDescription int16Type{Kind::kInt16, "int16", "int16"};
const TypeDescription int32Type{Kind::kInt32, "int32", "int32"};
const TypeDescription int64Type{Kind::kInt64, "int64", "int64"};
const TypeDescription intType{Kind::kInt, "int", "int"};
const TypeDescription uint8Type{Kind::kUint8, "uint8", "uint8"};
const TypeDescription uint16Type{Kind::kUint16, "uint16", "uint16"};
const TypeDescription uint32Type{Kind::kUint32, "uint32", "uint32"};
const TypeDescription uint64Type{Kind::kUint64, "uint64", "uint64"};
const TypeDescription uintType{Kind::kUint, "uint", "uint"};
const TypeDescription float32Type{Kind::kFloat32, "float32", "float32"};
const TypeDescription float64Type{Kind::kFloat64, "float64", "float64"};
const TypeDescription stringType{Kind::kString, "string", "string"};
// The date-time record has no exported fields; it is written and read through its text form
// (RFC 3339 with up to nine fraction digits), whose hooks live beside the generic value.
const TypeDescription timeType{.kind = Kind::kStruct,
                               .name = "Time",
                               .display = "time.Time",
                               .hooks = kTextMarshaler | kTextUnmarshaler,
                               .hook_fns = &timeHooks};
const TypeDescription bytesType{Kind::kSlice, "", "[]uint8", &uint8Type};

namespace {
constexpr FieldDescription kNameFields[] = {
    {.name = "Space", .type = &stringType, .tag = ""},
    {.name = "Local", .type = &stringType, .tag = ""},
};
constexpr FieldDescription kAttrFields[] = {
    {.name = "Name", .type = &nameType, .tag = ""},
    {.name = "Value", .type = &stringType, .tag = ""},
};
}  // namespace

const TypeDescription nameType{Kind::kStruct, "Name", "xml.Name", nullptr, kNameFields};
const TypeDescription attrType{Kind::kStruct, "Attr", "xml.Attr", nullptr, kAttrFields};

// ---- Field parsing -------------------------------------------------------------------------

namespace {

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    if (i == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, i));
    s.remove_prefix(i + 1);
  }
}

fieldFlags FlagOf(std::string_view keyword) {
  if (keyword == "attr") return fAttr;
  if (keyword == "cdata") return fCDATA;
  if (keyword == "chardata") return fCharData;
  if (keyword == "innerxml") return fInnerXML;
  if (keyword == "comment") return fComment;
  if (keyword == "any") return fAny;
  if (keyword == "omitempty") return fOmitEmpty;
  if (keyword == "typeattr") return fTypeAttr;
  return 0;
}

// The field reached by an index path; embedded references are followed. Null when the path does
// not lead to a field.
const FieldDescription* FieldByIndex(const TypeDescription& typ, const std::vector<int>& idx) {
  const TypeDescription* t = &typ;
  const FieldDescription* f = nullptr;
  for (int i : idx) {
    if (f != nullptr) {
      t = f->type;
      if (t != nullptr && t->kind == Kind::kPtr) t = t->elem;
    }
    if (t == nullptr || t->kind != Kind::kStruct || i < 0 || static_cast<size_t>(i) >= t->fields.size()) {
      return nullptr;
    }
    f = &t->fields[static_cast<size_t>(i)];
  }
  return f;
}

}  // namespace

Result<fieldInfo> structFieldInfo(const TypeDescription& typ, const FieldDescription& f, int index) {
  fieldInfo finfo;
  finfo.idx = {index};

  std::string_view tag = f.tag;
  if (size_t i = tag.find(' '); i != std::string_view::npos) {
    finfo.xmlns = std::string(tag.substr(0, i));
    tag = tag.substr(i + 1);
  }

  std::vector<std::string_view> tokens = Split(tag, ',');
  if (tokens.size() == 1) {
    finfo.flags = fElement;
  } else {
    tag = tokens[0];
    for (size_t i = 1; i < tokens.size(); ++i)
      finfo.flags |= FlagOf(tokens[i]);

    bool valid = true;
    const fieldFlags mode = finfo.flags & fMode;
    switch (mode) {
      case 0:
        finfo.flags |= fElement;
        break;
      case fAttr:
      case fCDATA:
      case fCharData:
      case fInnerXML:
      case fComment:
      case fAny:
      case fAny | fAttr:
        if (f.name == kXMLNameField || (!tag.empty() && mode != fAttr)) valid = false;
        break;
      default:
        valid = false;
    }
    if ((finfo.flags & fMode) == fAny) finfo.flags |= fElement;
    if ((finfo.flags & fOmitEmpty) != 0 && (finfo.flags & (fElement | fAttr)) == 0) valid = false;
    if (!valid) {
      return errors::Failf("xml: invalid tag in field {} of type {}: {}", f.name, typ.display,
                           gofmt::Quote(f.tag));
    }
  }

  if (!finfo.xmlns.empty() && tag.empty()) {
    return errors::Failf("xml: namespace without name in field {} of type {}: {}", f.name, typ.display,
                         gofmt::Quote(f.tag));
  }

  if (f.name == kXMLNameField) {
    finfo.name = std::string(tag);
    return finfo;
  }

  if (tag.empty()) {
    std::optional<fieldInfo> xmlname = f.type ? lookupXMLName(*f.type) : std::nullopt;
    if (xmlname) {
      finfo.xmlns = xmlname->xmlns;
      finfo.name = xmlname->name;
    } else {
      finfo.name = std::string(f.name);
    }
    return finfo;
  }

  std::vector<std::string_view> parents = Split(tag, '>');
  if (parents.front().empty()) parents.front() = f.name;
  if (parents.back().empty()) {
    return errors::Failf("xml: trailing '>' in field {} of type {}", f.name, typ.display);
  }
  finfo.name = std::string(parents.back());
  if (parents.size() > 1) {
    if ((finfo.flags & fElement) == 0) {
      return errors::Failf("xml: {} chain not valid with {} flag", tag,
                           platform::strings::Join(std::span(tokens).subspan(1), ","));
    }
    finfo.parents.assign(parents.begin(), parents.end() - 1);
  }

  if ((finfo.flags & fElement) != 0 && f.type != nullptr) {
    std::optional<fieldInfo> xmlname = lookupXMLName(*f.type);
    if (xmlname && xmlname->name != finfo.name) {
      return errors::Failf("xml: name {} in tag of {}.{} conflicts with name {} in {}.XMLName",
                           gofmt::Quote(finfo.name), typ.display, f.name, gofmt::Quote(xmlname->name),
                           f.type->display);
    }
  }
  return finfo;
}

std::optional<fieldInfo> lookupXMLName(const TypeDescription& typ) {
  const TypeDescription* t = &typ;
  while (t != nullptr && t->kind == Kind::kPtr)
    t = t->elem;
  if (t == nullptr || t->kind != Kind::kStruct) return std::nullopt;
  for (size_t i = 0; i < t->fields.size(); ++i) {
    const FieldDescription& f = t->fields[i];
    if (f.name != kXMLNameField) continue;
    Result<fieldInfo> finfo = structFieldInfo(*t, f, static_cast<int>(i));
    if (finfo && !finfo->name.empty()) return std::move(*finfo);
    break;
  }
  return std::nullopt;
}

// ---- Conflicts -----------------------------------------------------------------------------

std::string TagPathError::Message() const {
  return ::fmt::format("{} field {} with tag {} conflicts with field {} with tag {}",
                       Struct ? Struct->display : std::string_view(), gofmt::Quote(Field1),
                       gofmt::Quote(Tag1), gofmt::Quote(Field2), gofmt::Quote(Tag2));
}

Status addFieldInfo(const TypeDescription& typ, typeInfo& tinfo, fieldInfo newf) {
  std::vector<size_t> conflicts;
  for (size_t i = 0; i < tinfo.fields.size(); ++i) {
    const fieldInfo& oldf = tinfo.fields[i];
    if ((oldf.flags & fMode) != (newf.flags & fMode)) continue;
    if (!oldf.xmlns.empty() && !newf.xmlns.empty() && oldf.xmlns != newf.xmlns) continue;
    const size_t minl = std::min(oldf.parents.size(), newf.parents.size());
    if (!std::equal(oldf.parents.begin(), oldf.parents.begin() + minl, newf.parents.begin())) continue;
    bool clash;
    if (oldf.parents.size() > newf.parents.size()) {
      clash = oldf.parents[newf.parents.size()] == newf.name;
    } else if (oldf.parents.size() < newf.parents.size()) {
      clash = newf.parents[oldf.parents.size()] == oldf.name;
    } else {
      clash = oldf.name == newf.name;
    }
    if (clash) conflicts.push_back(i);
  }

  if (conflicts.empty()) {
    tinfo.fields.push_back(std::move(newf));
    return {};
  }
  for (size_t i : conflicts) {
    if (tinfo.fields[i].idx.size() < newf.idx.size()) return {};
  }
  for (size_t i : conflicts) {
    const fieldInfo& oldf = tinfo.fields[i];
    if (oldf.idx.size() != newf.idx.size()) continue;
    TagPathError e;
    e.Struct = &typ;
    if (const FieldDescription* f1 = FieldByIndex(typ, oldf.idx)) {
      e.Field1 = std::string(f1->name);
      e.Tag1 = std::string(f1->tag);
    }
    if (const FieldDescription* f2 = FieldByIndex(typ, newf.idx)) {
      e.Field2 = std::string(f2->name);
      e.Tag2 = std::string(f2->tag);
    }
    std::string msg = e.Message();
    return errors::Fail(errors::New(std::move(msg), std::move(e)));
  }
  for (auto it = conflicts.rbegin(); it != conflicts.rend(); ++it) {
    tinfo.fields.erase(tinfo.fields.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  tinfo.fields.push_back(std::move(newf));
  return {};
}

// ---- Record descriptions -------------------------------------------------------------------

namespace {

struct TypeInfoCache {
  std::mutex mu;
  std::map<const TypeDescription*, std::unique_ptr<const typeInfo>> entries;
};

TypeInfoCache& Cache() {
  static TypeInfoCache cache;
  return cache;
}

Result<typeInfo> BuildTypeInfo(const TypeDescription& typ) {
  typeInfo tinfo;
  if (typ.kind != Kind::kStruct || &typ == &nameType) return tinfo;
  for (size_t i = 0; i < typ.fields.size(); ++i) {
    const FieldDescription& f = typ.fields[i];
    const int index = static_cast<int>(i);
    if ((!f.exported && !f.embedded) || f.tag == "-") continue;
    if (f.embedded && f.type != nullptr) {
      const TypeDescription* t = f.type;
      if (t->kind == Kind::kPtr && t->elem != nullptr) t = t->elem;
      if (t->kind == Kind::kStruct) {
        ZT_TRY(const typeInfo* inner, getTypeInfo(*t));
        if (!tinfo.xmlname) tinfo.xmlname = inner->xmlname;
        for (const fieldInfo& innerf : inner->fields) {
          fieldInfo finfo = innerf;
          finfo.idx.insert(finfo.idx.begin(), index);
          ZT_CHECK(addFieldInfo(typ, tinfo, std::move(finfo)));
        }
        continue;
      }
    }
    ZT_TRY(fieldInfo finfo, structFieldInfo(typ, f, index));
    if (f.name == kXMLNameField) {
      tinfo.xmlname = std::move(finfo);
      continue;
    }
    ZT_CHECK(addFieldInfo(typ, tinfo, std::move(finfo)));
  }
  return tinfo;
}

}  // namespace

Result<const typeInfo*> getTypeInfo(const TypeDescription& typ) {
  // Stored descriptions are never changed or removed, so each task keeps the ones it has seen
  // and finds them again without taking the lock.
  // In front of that map, a small table indexed by the description's address: the codec asks
  // for the same few records again and again.
  struct recent {
    const TypeDescription* type;
    const typeInfo* info;
  };
  static constexpr size_t kRecent = 256;
  thread_local std::array<recent, kRecent> front{};
  const auto key = reinterpret_cast<uintptr_t>(&typ);
  recent& slot = front[((key >> 4) ^ (key >> 12)) & (kRecent - 1)];
  if (slot.type == &typ) return slot.info;
  thread_local std::unordered_map<const TypeDescription*, const typeInfo*> seen;
  if (auto it = seen.find(&typ); it != seen.end()) {
    slot = recent{&typ, it->second};
    return it->second;
  }
  TypeInfoCache& cache = Cache();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.entries.find(&typ); it != cache.entries.end()) {
      seen.emplace(&typ, it->second.get());
      return it->second.get();
    }
  }
  // Built without the lock: descriptions of embedded records are requested recursively, and two
  // tasks describing the same type both compute it; the first stored one wins.
  ZT_TRY(typeInfo built, BuildTypeInfo(typ));
  auto fresh = std::make_unique<const typeInfo>(std::move(built));
  std::lock_guard lock(cache.mu);
  auto [it, inserted] = cache.entries.try_emplace(&typ, std::move(fresh));
  seen.emplace(&typ, it->second.get());
  return it->second.get();
}

const Value* fieldValue(const Value& rec, const fieldInfo& f) {
  const Value* v = &rec;
  for (size_t i = 0; i < f.idx.size(); ++i) {
    if (i > 0 && v->kind() == Kind::kPtr && v->Type()->elem != nullptr &&
        v->Type()->elem->kind == Kind::kStruct) {
      if (v->IsNil()) return nullptr;
      v = v->Elem();
    }
    v = &v->Field(static_cast<size_t>(f.idx[i]));
  }
  return v;
}

Value* fieldValue(Value& rec, const fieldInfo& f) {
  Value* v = &rec;
  for (size_t i = 0; i < f.idx.size(); ++i) {
    if (i > 0 && v->kind() == Kind::kPtr && v->Type()->elem != nullptr &&
        v->Type()->elem->kind == Kind::kStruct) {
      v = &v->Fill();
    }
    v = &v->Field(static_cast<size_t>(f.idx[i]));
  }
  return v;
}

// ---- Schema primitive types ----------------------------------------------------------------

const std::map<std::string_view, const TypeDescription*>& stringToTypeMap() {
  static const std::map<std::string_view, const TypeDescription*> table = {
      {"xsd:boolean", &boolType},         {"xsd:byte", &int8Type},
      {"xsd:short", &int16Type},          {"xsd:int", &int32Type},
      {"xsd:long", &int64Type},           {"xsd:unsignedByte", &uint8Type},
      {"xsd:unsignedShort", &uint16Type}, {"xsd:unsignedInt", &uint32Type},
      {"xsd:unsignedLong", &uint64Type},  {"xsd:float", &float32Type},
      {"xsd:double", &float64Type},       {"xsd:string", &stringType},
      {"xsd:dateTime", &timeType},        {"xsd:base64Binary", &bytesType},
  };
  return table;
}

std::optional<std::string_view> schemaTypeText(const TypeDescription& typ) {
  switch (typ.kind) {
    case Kind::kBool:
      return "xsd:boolean";
    case Kind::kInt8:
      return "xsd:byte";
    case Kind::kInt16:
      return "xsd:short";
    case Kind::kInt32:
      return "xsd:int";
    case Kind::kInt64:
    case Kind::kInt:
      return "xsd:long";
    case Kind::kUint8:
      return "xsd:unsignedByte";
    case Kind::kUint16:
      return "xsd:unsignedShort";
    case Kind::kUint32:
      return "xsd:unsignedInt";
    case Kind::kUint64:
    case Kind::kUint:
      return "xsd:unsignedLong";
    case Kind::kFloat32:
      return "xsd:float";
    case Kind::kFloat64:
      return "xsd:double";
    case Kind::kSlice:
    case Kind::kArray:
      if (typ.elem != nullptr && typ.elem->kind == Kind::kUint8) return "xsd:base64Binary";
      break;
    case Kind::kString:
      if (&typ == &stringType) return "xsd:string";
      return SchemaName(typ);
    case Kind::kStruct:
      if (&typ == &timeType) return "xsd:dateTime";  // what stringToTypeMap gives for it
      return SchemaName(typ);
    default:
      break;
  }
  return std::nullopt;
}

std::string typeToString(const TypeDescription& typ) {
  if (const std::optional<std::string_view> text = schemaTypeText(typ)) return std::string(*text);
  throw std::logic_error("don't know what to do for type: " + std::string(typ.display));
}

const Name& xmlSchemaInstance() {
  static const Name name{"http://www.w3.org/2001/XMLSchema-instance", "type"};
  return name;
}

const Name& xsiType() {
  static const Name name{"xsi", "type"};
  return name;
}

}  // namespace zt::trelkit::trel25::xml
