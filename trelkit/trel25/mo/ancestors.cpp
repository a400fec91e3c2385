#include "trelkit/trel25/mo/ancestors.h"

#include <string>
#include <string_view>

#include "platform/fmt/gofmt.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::trel25::mo {
namespace {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using MOR = types::ManagedObjectReference;

xml::Value Selection(std::string name) {
  xml::Value s = xml::Value::Zero(tdesc::SelectionSpec);
  s.FieldByName("Name")->SetStr(std::move(name));
  return types::MakeHandle(tdesc::BaseSelectionSpec, std::move(s));
}

xml::Value Traversal(std::string name, std::string type, std::string path) {
  types::TraversalSpec t;
  t.Name = std::move(name);
  t.Type = std::move(type);
  t.Path = std::move(path);
  t.Skip = false;
  t.SelectSet.push_back(Selection("traverseParent"));
  return types::MakeHandle(tdesc::BaseSelectionSpec, t.ToValue());
}

// The optional reference held in a pointer field; none when absent.
std::optional<MOR> OptionalRef(const xml::Value* field) {
  if (field == nullptr || field->IsNil()) return std::nullopt;
  return MOR::ReadSlots(*field->Elem());
}

bool IsNetwork(const xml::TypeDescription& t) {
  return &t == &desc::Network || &t == &desc::DistributedVirtualPortgroup || &t == &desc::OpaqueNetwork;
}

// Go's %#v of a reference: a record literal with its type and field names.
std::string GoSyntax(const MOR& r) {
  return gofmt::Sprintf("types.ManagedObjectReference{Type:%q, Value:%q}", r.Type, r.Value);
}

}  // namespace

xml::Value AncestorsRequest(const MOR& pc, const MOR& obj) {
  types::ObjectSpec o;
  o.Obj = obj;
  o.Skip = false;
  o.SelectSet.push_back(Traversal("traverseParent", "ManagedEntity", "parent"));
  o.SelectSet.push_back(Traversal("", "VirtualMachine", "parentKitbox"));

  types::PropertyFilterSpec spec;
  spec.ObjectSet.push_back(std::move(o));
  spec.PropSet.push_back(types::PropertySpec{.Type = "ManagedEntity", .All = std::nullopt, .PathSet = {"name", "parent"}});
  spec.PropSet.push_back(types::PropertySpec{.Type = "VirtualMachine", .All = std::nullopt, .PathSet = {"parentKitbox"}});

  xml::Value req = xml::Value::Zero(tdesc::RetrieveProperties);
  pc.WriteSlots(*req.FieldByName("This"));
  req.FieldByName("SpecSet")->AppendZero() = spec.ToValue();
  return req;
}

Result<std::vector<xml::Value>> Ancestors(const platform::context::Context& ctx, soap::RoundTripper& rt, const MOR& pc,
                                          const MOR& obj) {
  std::vector<xml::Value> answer;
  ZT_CHECK(RetrievePropertiesForRequest(ctx, rt, AncestorsRequest(pc, obj), Destination::List(answer)));

  std::vector<xml::Value> chain;
  while (chain.size() < answer.size()) {
    const MOR wanted = chain.empty() ? MOR{} : Reference(chain.back());
    bool appended = false;
    for (const xml::Value& rec : answer) {
      // An entry is taken once: without this, an answer that lacks a link would take the root
      // again and again instead of ending.
      bool taken = false;
      for (const xml::Value& e : chain) taken = taken || Reference(e) == Reference(rec);
      if (taken) continue;
      std::optional<xml::Value> me = GetManagedEntity(rec);
      if (!me) return errors::Failf("{} has no entity part", rec.IsValid() ? rec.Type()->name : "value");
      xml::Value& name = *me->FieldByName("Name");
      if (name.Str().empty()) {
        if (IsNetwork(*rec.Type())) {
          name.SetStr(rec.FieldByName("NetworkName")->Str());
        } else if (!Embeds(*rec.Type(), desc::DistributedVirtualSwitch)) {
          return errors::Fail(errors::New(GoSyntax(Reference(rec)) + " Name is empty"));
        }
      }
      xml::Value& parent_field = *me->FieldByName("Parent");
      std::optional<MOR> parent = OptionalRef(&parent_field);
      if (!parent && rec.Type() == &desc::VirtualMachine) {
        parent = OptionalRef(rec.FieldByName("ParentKitbox"));
        if (parent) parent_field.SetElem(parent->ToValue());
      }
      if (!parent || *parent == wanted) {
        chain.push_back(std::move(*me));
        appended = true;
        break;
      }
    }
    if (!appended) {
      return errors::Failf("incomplete inventory path: no parent of {}:{} among {} objects", wanted.Type, wanted.Value,
                           answer.size());
    }
  }
  return chain;
}

}  // namespace zt::trelkit::trel25::mo
