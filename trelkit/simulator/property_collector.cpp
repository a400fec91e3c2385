#include "trelkit/simulator/property_collector.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "trelkit/simulator/values.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace desc = ::zt::trelkit::trel25::types::desc;
namespace types = ::zt::trelkit::trel25::types;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

namespace {

// The field index of name in record type t; a missing field is a fault of the generated tables.
size_t fieldIndex(const TypeDescription& t, std::string_view name) {
  auto i = Value::FieldIndex(t, name);
  if (!i) throw std::logic_error(fmt::format("record {} has no field {}", t.name, name));
  return *i;
}

// The element name of a field's tag ("overallStatus" of "overallStatus,omitempty"); empty for
// none or "-".
std::string_view tagName(const xml::FieldDescription& f) {
  std::string_view t = f.tag.substr(0, f.tag.find(','));
  if (size_t sp = t.rfind(' '); sp != std::string_view::npos) t.remove_prefix(sp + 1);
  if (t == "-") return {};
  return t;
}

// The member of record rec that a path element names: the field whose property name is the
// element, else the field whose member name is the element with its first letter upper-cased;
// the last such field (a record's own fields follow its parents' and shadow them), else a field
// of an embedded record.
const Value* findMember(const Value& rec, std::string_view elem) {
  const TypeDescription& t = *rec.Type();
  for (size_t i = t.fields.size(); i-- > 0;) {
    if (tagName(t.fields[i]) == elem) return &rec.Field(i);
  }
  const std::string member = MemberName(elem);
  for (size_t i = t.fields.size(); i-- > 0;) {
    if (t.fields[i].name == member) return &rec.Field(i);
  }
  for (size_t i = 0; i < t.fields.size(); ++i) {
    if (!t.fields[i].embedded) continue;
    const Value* inner = Held(rec.Field(i));
    if (inner == nullptr || inner->kind() != Kind::kStruct) continue;
    if (const Value* m = findMember(*inner, elem)) return m;
  }
  return nullptr;
}

Value makeDynamicProperty(std::string_view name, Value val) {
  static const size_t kName = fieldIndex(desc::DynamicProperty, "Name");
  static const size_t kVal = fieldIndex(desc::DynamicProperty, "Val");
  Value p = Value::Zero(desc::DynamicProperty);
  p.Field(kName).AssignStr(name);
  if (val.IsValid()) p.Field(kVal).SetElem(std::move(val));
  return p;
}

Value makeMissingProperty(std::string_view path, Value fault) {
  static const size_t kPath = fieldIndex(desc::MissingProperty, "Path");
  static const size_t kFault = fieldIndex(desc::MissingProperty, "Fault");
  static const size_t kInner = fieldIndex(desc::LocalizedMethodFault, "Fault");
  Value m = Value::Zero(desc::MissingProperty);
  m.Field(kPath).AssignStr(path);
  m.Field(kFault).Field(kInner) = types::MakeHandle(desc::BaseMethodFault, std::move(fault));
  return m;
}

// Field indexes of the records the engine builds and reads.
struct Idx {
  size_t ocObj = fieldIndex(desc::ObjectContent, "Obj");
  size_t ocPropSet = fieldIndex(desc::ObjectContent, "PropSet");
  size_t ocMissingSet = fieldIndex(desc::ObjectContent, "MissingSet");
  size_t dpName = fieldIndex(desc::DynamicProperty, "Name");
  size_t dpVal = fieldIndex(desc::DynamicProperty, "Val");
  size_t rrObjects = fieldIndex(desc::RetrieveResult, "Objects");
  size_t mpFault = fieldIndex(desc::MissingProperty, "Fault");
  size_t lmfFault = fieldIndex(desc::LocalizedMethodFault, "Fault");
  size_t lmfMessage = fieldIndex(desc::LocalizedMethodFault, "LocalizedMessage");
  size_t ssName = fieldIndex(desc::SelectionSpec, "Name");
  size_t aomorList = fieldIndex(desc::ArrayOfManagedObjectReference, "ManagedObjectReference");
};
const Idx& idx() {
  static const Idx i;
  return i;
}

// The visited set's order: traversal spec, then reference.
struct VisitLess {
  bool operator()(const std::pair<const Value*, MOR>& a, const std::pair<const Value*, MOR>& b) const {
    return std::tie(a.first, a.second.Type, a.second.Value) < std::tie(b.first, b.second.Type, b.second.Value);
  }
};

// A traversal spec as the engine follows it.
struct Traversal {
  std::string path;
  bool skip = false;
  std::vector<Value> selectSet;
};

class Retrieval {
 public:
  Retrieval(ObjectSource& src, std::vector<types::PropertyFilterSpec> specs)
      : src_(src), specs_(std::move(specs)), session_(src.HasSession()) {
    result_ = Value::Zero(desc::RetrieveResult);
  }

  CollectResult Run() {
    for (const types::PropertyFilterSpec& fs : specs_) {
      const bool reportMissing = fs.ReportMissingObjectsInResults.value_or(false);
      for (const types::ObjectSpec& os : fs.ObjectSet) {
        if (!src_.With(os.Obj, [](const Value&) {})) {
          if (reportMissing) continue;
          return {std::nullopt, PcFault{ManagedObjectNotFoundFault(os.Obj), ""}};
        }
        if (os.SelectSet.empty() || !os.Skip.value_or(false)) selected_.push_back(os.Obj);
        if (auto f = selectSet(os.Obj, os.SelectSet)) return {std::nullopt, std::move(f)};
      }
    }
    for (const MOR& ref : selected_) collect(ref);
    return {std::move(result_), std::nullopt};
  }

 private:
  const Traversal* traversalOf(const Value& rec) {
    auto it = traversals_.find(&rec);
    if (it != traversals_.end()) return &it->second;
    types::TraversalSpec t = types::TraversalSpec::ReadSlots(rec);
    Traversal& out = traversals_[&rec];
    out.path = std::move(t.Path);
    out.skip = t.Skip.value_or(false);
    out.selectSet = std::move(t.SelectSet);
    return &out;
  }

  std::optional<PcFault> selectSet(const MOR& ref, const std::vector<Value>& list) {
    if (list.empty()) return std::nullopt;
    for (const Value& e : list) {
      const Value* rec = types::HeldRecord(e);
      if (rec == nullptr || !types::IsInFamily(*rec, desc::TraversalSpec)) continue;
      const std::string& name = rec->Field(idx().ssName).Str();
      if (!name.empty()) named_[name] = rec;
    }
    for (const Value& e : list) {
      const Value* rec = types::HeldRecord(e);
      const Value* trec = nullptr;
      if (rec != nullptr && types::IsInFamily(*rec, desc::TraversalSpec)) {
        trec = rec;
      } else {
        auto it = named_.find(rec != nullptr ? rec->Field(idx().ssName).Str() : std::string());
        if (it != named_.end()) trec = it->second;
      }
      if (trec == nullptr) return PcFault{InvalidArgumentFault("undefined TraversalSpec name"), ""};
      const Traversal* t = traversalOf(*trec);

      std::vector<MOR> reached;
      src_.With(ref, [&](const Value& mo) {
        FieldRead r = ReadPath(mo, t->path);
        if (r.kind != FieldRead::kValue) return;
        if (types::IsExactly(r.value, desc::ManagedObjectReference)) {
          reached.push_back(MOR::ReadSlots(r.value));
        } else if (types::IsExactly(r.value, desc::ArrayOfManagedObjectReference)) {
          for (const Value& item : r.value.Field(idx().aomorList).Items()) reached.push_back(MOR::ReadSlots(item));
        }
      });
      for (const MOR& next : reached) {
        if (!t->skip) selected_.push_back(next);
        // Each traversal is followed from each object once: references that form a cycle end.
        if (!visited_.emplace(trec, next).second) continue;
        if (t->selectSet.empty() || !src_.With(next, [](const Value&) {})) continue;
        if (auto f = selectSet(next, t->selectSet)) return f;
      }
    }
    return std::nullopt;
  }

  void collect(const MOR& ref) {
    if (collected_.contains(ref)) return;
    const Idx& ix = idx();
    bool applied = false;
    Value content = Value::Zero(desc::ObjectContent);
    const bool found = src_.With(ref, [&](const Value& mo) {
      for (const types::PropertyFilterSpec& fs : specs_) {
        for (const types::PropertySpec& ps : fs.PropSet) {
          if (ps.Type != ref.Type && !TypeIsOrEmbeds(*mo.Type(), ps.Type)) continue;
          applied = true;
          if (ps.All.value_or(false)) {
            collectAll(mo, ref, content);
          } else {
            collectFields(mo, ref, ps.PathSet, content);
          }
        }
      }
    });
    if (!found) {
      src_.Trace(fmt::format("object {} no longer exists", ref.String()));
      return;
    }
    if (applied) {
      ref.WriteSlots(content.Field(ix.ocObj));
      result_.Field(ix.rrObjects).MutableItems().push_back(std::move(content));
    }
    collected_.insert(ref);
  }

  void addProperty(Value& content, const MOR& ref, std::string_view name, Value val) {
    const Idx& ix = idx();
    if (session_) {
      content.Field(ix.ocPropSet).MutableItems().push_back(makeDynamicProperty(name, std::move(val)));
    } else {
      content.Field(ix.ocMissingSet).MutableItems().push_back(
          makeMissingProperty(name, NotAuthenticatedFault(ref, "System.Read")));
    }
  }

  void collectAll(const Value& rec, const MOR& ref, Value& content) {
    const TypeDescription& t = *rec.Type();
    for (size_t i = 0; i < t.fields.size(); ++i) {
      const xml::FieldDescription& f = t.fields[i];
      const Value& m = rec.Field(i);
      if (!m.IsValid()) continue;
      if (f.embedded) {
        if (const Value* inner = Held(m); inner != nullptr && inner->kind() == Kind::kStruct) {
          collectAll(*inner, ref, content);
        }
        continue;
      }
      if (!f.exported || f.name == "Self" || f.name == xml::kXMLNameField || IsEmpty(m)) continue;
      addProperty(content, ref, PropertyName(f), PropertyValue(m));
    }
  }

  void collectFields(const Value& rec, const MOR& ref, const std::vector<std::string>& paths, Value& content) {
    const Idx& ix = idx();
    std::unordered_set<std::string> seen;
    for (const Value& p : content.Field(ix.ocPropSet).Items()) seen.insert(p.Field(ix.dpName).Str());
    for (const std::string& path : paths) {
      if (!seen.insert(path).second) continue;
      FieldRead r = ReadPath(rec, path);
      if (r.kind == FieldRead::kMissing) {
        content.Field(ix.ocMissingSet).MutableItems().push_back(makeMissingProperty(path, InvalidPropertyFault(path)));
        continue;
      }
      addProperty(content, ref, path, std::move(r.value));
    }
  }

  ObjectSource& src_;
  std::vector<types::PropertyFilterSpec> specs_;
  bool session_;
  Value result_;
  std::vector<MOR> selected_;
  std::unordered_set<MOR> collected_;
  std::unordered_map<std::string, const Value*> named_;
  std::unordered_map<const Value*, Traversal> traversals_;
  std::set<std::pair<const Value*, MOR>, VisitLess> visited_;
};

}  // namespace

bool IsEmpty(const xml::Value& member) {
  if (!member.IsValid()) return false;
  if (member.kind() == Kind::kPtr) return member.IsNil();
  if (member.kind() == Kind::kString) return member.Str().empty();
  return false;
}

xml::Value PropertyValue(const xml::Value& member) {
  const Value* v = Held(member);
  if (v == nullptr) return {};
  Value w = WrapValue(*v);
  // A list without an array record has no form in an any-value place.
  if (w.kind() == Kind::kSlice || w.kind() == Kind::kArray) return {};
  return w.Clone();
}

FieldRead ReadPath(const xml::Value& rec, std::string_view path) {
  const Value* cur = &rec;
  size_t start = 0;
  while (start <= path.size()) {
    // A keyed element (extensionList["a.b"]) keeps the dots of its key.
    size_t from = start;
    if (size_t open = path.find("[\"", start); open != std::string_view::npos && open < path.find('.', start)) {
      size_t close = path.find("\"]", open + 2);
      if (close == std::string_view::npos) return {FieldRead::kMissing, {}};
      from = close + 2;
    }
    size_t dot = path.find('.', from);
    const bool last = dot == std::string_view::npos;
    std::string_view elem = path.substr(start, last ? std::string_view::npos : dot - start);
    start = last ? path.size() + 1 : dot + 1;
    std::optional<std::string_view> key;
    if (size_t open = elem.find("[\""); open != std::string_view::npos) {
      if (!elem.ends_with("\"]")) return {FieldRead::kMissing, {}};
      key = elem.substr(open + 2, elem.size() - open - 4);
      elem = elem.substr(0, open);
    }

    if (cur->IsValid() && cur->kind() == Kind::kInterface) {
      if (cur->IsNil()) continue;
      cur = cur->Elem();
    }
    if (cur->IsValid() && cur->kind() == Kind::kPtr) {
      if (cur->IsNil()) continue;
      cur = cur->Elem();
    }
    if (!cur->IsValid() || cur->kind() != Kind::kStruct || elem.empty()) return {FieldRead::kMissing, {}};
    const Value* m = findMember(*cur, elem);
    if (m == nullptr) return {FieldRead::kMissing, {}};
    if (key) {
      // The element of the list whose "key" member holds the key (extensions, options...).
      if (m->kind() != Kind::kSlice && m->kind() != Kind::kArray) return {FieldRead::kMissing, {}};
      const Value* found = nullptr;
      for (const Value& item : m->Items()) {
        const Value* rec = Held(item);
        const Value* k = rec != nullptr && rec->kind() == Kind::kStruct ? findMember(*rec, "key") : nullptr;
        if (k != nullptr && k->IsValid() && k->kind() == Kind::kString && k->Str() == *key) {
          found = &item;
          break;
        }
      }
      if (found == nullptr) return {FieldRead::kEmpty, {}};
      m = found;
    }
    if (IsEmpty(*m)) return {FieldRead::kEmpty, {}};
    if (last) {
      Value v = PropertyValue(*m);
      if (!v.IsValid()) return {FieldRead::kNone, {}};
      return {FieldRead::kValue, std::move(v)};
    }
    cur = m;
  }
  return {FieldRead::kNone, {}};
}

bool TypeIsOrEmbeds(const xml::TypeDescription& t, std::string_view name) {
  for (const TypeDescription* b = &t; b != nullptr; b = b->base) {
    if (b->name == name) return true;
  }
  for (const xml::FieldDescription& f : t.fields) {
    if (!f.embedded || f.type == nullptr) continue;
    const TypeDescription* ft = f.type;
    if (ft->kind == Kind::kPtr && ft->elem != nullptr) ft = ft->elem;
    if (ft->kind == Kind::kStruct && TypeIsOrEmbeds(*ft, name)) return true;
  }
  return false;
}

std::string MemberName(std::string_view property) {
  std::string s(property);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string PropertyName(const xml::FieldDescription& f) {
  if (std::string_view t = tagName(f); !t.empty()) return std::string(t);
  std::string s(f.name);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

CollectResult Collect(ObjectSource& src, const std::vector<xml::Value>& specSet) {
  std::vector<types::PropertyFilterSpec> specs;
  specs.reserve(specSet.size());
  for (const Value& s : specSet) specs.push_back(types::PropertyFilterSpec::ReadSlots(s));
  return Retrieval(src, std::move(specs)).Run();
}

CollectResult RetrievePropertiesEx(ObjectSource& src, const std::vector<xml::Value>& specSet) {
  CollectResult r = Collect(src, specSet);
  if (r.second) {
    if (types::IsExactly(r.second->fault, desc::ManagedObjectNotFound)) r.second->message = kObjectDeletedText;
    return r;
  }
  const Idx& ix = idx();
  for (Value& content : r.first->Field(ix.rrObjects).MutableItems()) {
    std::vector<Value>& props = content.Field(ix.ocPropSet).MutableItems();
    std::erase_if(props, [&](const Value& p) { return p.Field(ix.dpVal).IsNil(); });
  }
  return r;
}

std::pair<xml::Value, std::optional<PcFault>> FetchProperty(ObjectSource& src, const MOR& ref, std::string_view prop) {
  types::PropertyFilterSpec spec;
  spec.PropSet.push_back(types::PropertySpec{.Type = ref.Type, .All = std::nullopt, .PathSet = {std::string(prop)}});
  types::ObjectSpec os;
  os.Obj = ref;
  spec.ObjectSet.push_back(std::move(os));
  CollectResult r = RetrievePropertiesEx(src, {spec.ToValue()});
  if (r.second) return {Value{}, std::move(r.second)};
  const Idx& ix = idx();
  const std::vector<Value>& objects = r.first->Field(ix.rrObjects).Items();
  if (objects.empty()) return {Value{}, std::nullopt};
  const Value& content = objects.front();
  const std::vector<Value>& props = content.Field(ix.ocPropSet).Items();
  if (!props.empty()) {
    const Value* held = props.front().Field(ix.dpVal).Elem();
    return {held != nullptr ? *held : Value{}, std::nullopt};
  }
  const std::vector<Value>& missing = content.Field(ix.ocMissingSet).Items();
  if (missing.empty()) return {Value{}, std::nullopt};
  const Value& lmf = missing.front().Field(ix.mpFault);
  const Value* fault = types::HeldRecord(lmf.Field(ix.lmfFault));
  return {Value{}, PcFault{fault != nullptr ? *fault : Value{}, lmf.Field(ix.lmfMessage).Str()}};
}

xml::Value ManagedObjectNotFoundFault(const MOR& obj) {
  types::ManagedObjectNotFound f;
  f.Obj = obj;
  return f.ToValue();
}

xml::Value InvalidArgumentFault(std::string_view invalidProperty) {
  Value f = Value::Zero(desc::InvalidArgument);
  f.FieldByName("InvalidProperty")->AssignStr(invalidProperty);
  return f;
}

xml::Value InvalidPropertyFault(std::string_view name) {
  Value f = Value::Zero(desc::InvalidProperty);
  f.FieldByName("Name")->AssignStr(name);
  return f;
}

xml::Value NotAuthenticatedFault(const MOR& object, std::string_view privilegeId) {
  types::NotAuthenticated f;
  f.Object = object;
  f.PrivilegeId = std::string(privilegeId);
  return f.ToValue();
}

xml::Value RequestCanceledFault() { return Value::Zero(desc::RequestCanceled); }

}  // namespace zt::trelkit::simulator
