// Test fixtures of the property collector's tests: small mirror records of the tests' own and an
// object source over a map.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trelkit/simulator/property_collector.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator::pctest {

namespace desc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace types = ::zt::trelkit::trel25::types;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

// A record of the tests' own that embeds the managed-entity part as a member (the mirror records
// have it as their base instead).
inline constexpr xml::FieldDescription kWrapFields[] = {
    {.name = "ManagedEntity", .type = &modesc::ManagedEntity, .tag = "", .embedded = true},
    {.name = "Note", .type = &xml::stringType, .tag = "note"},
};
inline const TypeDescription kWrap{.kind = Kind::kStruct, .name = "Wrapped", .display = "mo.Wrapped", .fields = kWrapFields};

inline MOR Ref(std::string t, std::string v) { return MOR{std::move(t), std::move(v)}; }

// A mirror record of self's type with its name, status and parent.
inline Value Entity(const MOR& self, std::string name, const std::optional<MOR>& parent = {}) {
  Value v = *trel25::mo::New(self.Type);
  trel25::mo::SetReference(v, self);
  v.FieldByName("Name")->SetStr(std::move(name));
  v.FieldByName("OverallStatus")->SetStr("green");
  if (parent) parent->WriteSlots(v.FieldByName("Parent")->Fill());
  return v;
}

inline void AddChild(Value& folder, const MOR& child) { child.WriteSlots(folder.FieldByName("ChildEntity")->AppendZero()); }

class FakeSource : public ObjectSource {
 public:
  bool session = true;
  std::map<std::pair<std::string, std::string>, Value> objects;
  std::vector<std::string> traces;

  // Guards objects for tests that change them while a wait reads them.
  std::mutex mu;

  void Put(Value v) {
    MOR self = trel25::mo::Reference(v);
    std::lock_guard l(mu);
    objects[{self.Type, self.Value}] = std::move(v);
  }
  void Erase(const MOR& ref) {
    std::lock_guard l(mu);
    objects.erase({ref.Type, ref.Value});
  }
  void Change(const MOR& ref, const std::function<void(Value&)>& fn) {
    std::lock_guard l(mu);
    fn(objects.at({ref.Type, ref.Value}));
  }
  bool HasSession() const override { return session; }
  bool With(const MOR& ref, const std::function<void(const Value&)>& fn) override {
    std::lock_guard l(mu);
    auto it = objects.find({ref.Type, ref.Value});
    if (it == objects.end()) return false;
    fn(it->second);
    return true;
  }
  void Trace(std::string_view line) override {
    std::lock_guard l(mu);
    traces.emplace_back(line);
  }
};


// root (group-1) holds vm-1, sub (group-2); sub holds vm-2 and vm-1 again.
inline void BuildInventory(FakeSource& src) {
  Value root = Entity(Ref("Folder", "group-1"), "root");
  Value sub = Entity(Ref("Folder", "group-2"), "sub", Ref("Folder", "group-1"));
  Value vm1 = Entity(Ref("VirtualMachine", "vm-1"), "web", Ref("Folder", "group-1"));
  Value vm2 = Entity(Ref("VirtualMachine", "vm-2"), "db", Ref("Folder", "group-2"));
  vm1.FieldByName("Runtime")->FieldByName("PowerState")->SetStr("poweredOn");
  Ref("Datastore", "datastore-1").WriteSlots(vm1.FieldByName("Datastore")->AppendZero());
  vm1.FieldByName("DisabledMethod")->AppendZero().SetStr("Destroy_Task");
  vm1.FieldByName("EffectiveRole")->AppendZero().SetInt(-1);
  AddChild(root, Ref("VirtualMachine", "vm-1"));
  AddChild(root, Ref("Folder", "group-2"));
  AddChild(sub, Ref("VirtualMachine", "vm-2"));
  AddChild(sub, Ref("VirtualMachine", "vm-1"));
  src.Put(std::move(root));
  src.Put(std::move(sub));
  src.Put(std::move(vm1));
  src.Put(std::move(vm2));
}

inline Value Traversal(std::string name, std::string type, std::string path, std::vector<Value> select = {},
                       std::optional<bool> skip = std::nullopt) {
  types::TraversalSpec t;
  t.Name = std::move(name);
  t.Type = std::move(type);
  t.Path = std::move(path);
  t.Skip = skip;
  t.SelectSet = std::move(select);
  return types::MakeHandle(desc::BaseSelectionSpec, t.ToValue());
}
inline Value Bare(std::string name) {
  Value s = Value::Zero(desc::SelectionSpec);
  s.FieldByName("Name")->SetStr(std::move(name));
  return types::MakeHandle(desc::BaseSelectionSpec, std::move(s));
}
inline types::PropertySpec Paths(std::string type, std::vector<std::string> paths) {
  return types::PropertySpec{.Type = std::move(type), .All = std::nullopt, .PathSet = std::move(paths)};
}
inline types::PropertySpec All(std::string type) {
  return types::PropertySpec{.Type = std::move(type), .All = true, .PathSet = {}};
}
inline types::ObjectSpec Obj(MOR ref, std::vector<Value> select = {}, std::optional<bool> skip = std::nullopt) {
  types::ObjectSpec o;
  o.Obj = std::move(ref);
  o.Skip = skip;
  o.SelectSet = std::move(select);
  return o;
}
inline Value Spec(std::vector<types::PropertySpec> props, std::vector<types::ObjectSpec> objs,
                  std::optional<bool> reportMissing = std::nullopt) {
  types::PropertyFilterSpec s;
  s.PropSet = std::move(props);
  s.ObjectSet = std::move(objs);
  s.ReportMissingObjectsInResults = reportMissing;
  return s.ToValue();
}
// The folder walk: every child of every folder, recursively.
inline Value FolderWalk(std::optional<bool> skip = std::nullopt) {
  return Traversal("walk", "Folder", "childEntity", {Bare("walk")}, skip);
}

// One object update of an update set, flattened.
struct Update {
  std::string filter, kind, obj;
  std::vector<std::string> names;
};

// The update set flattened: one row per object update.
inline std::vector<Update> Flat(const Value& us) {
  std::vector<Update> out;
  for (const Value& pfu : us.FieldByName("FilterSet")->Items()) {
    const std::string filter = MOR::ReadSlots(*pfu.FieldByName("Filter")).Value;
    for (const Value& ou : pfu.FieldByName("ObjectSet")->Items()) {
      Update u{filter, ou.FieldByName("Kind")->Str(), MOR::ReadSlots(*ou.FieldByName("Obj")).Value, {}};
      for (const Value& c : ou.FieldByName("ChangeSet")->Items()) u.names.push_back(c.FieldByName("Name")->Str());
      out.push_back(std::move(u));
    }
  }
  return out;
}

inline std::string Show(const std::vector<Update>& us) {
  std::string s;
  for (const Update& u : us) {
    s += u.filter + " " + u.kind + " " + u.obj + " [";
    for (const std::string& n : u.names) s += n + ";";
    s += "]\n";
  }
  return s;
}

}  // namespace zt::trelkit::simulator::pctest
