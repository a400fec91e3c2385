#include "trelkit/simulator/folder.h"

#include <algorithm>

#include <fmt/format.h>

#include "trelkit/simulator/cluster_compute_resource.h"
#include "trelkit/simulator/custom_fields.h"
#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/distributed_virtual_switch.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

std::string childTypesLiteral(const std::vector<std::string>& types) {
  std::string out = "[]string{";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + types[i] + "\"";
  }
  return out + "}";
}

// The datacenter bookkeeping of a child entering (add) or leaving a folder.
void folderUpdate(Context& ctx, Object& folder, const MOR& child, bool add) {
  if (!Parent(folder)) return;
  if (child.Type == "Folder" || child.Type == "Datacenter") return;
  std::string_view field;
  if (child.Type == "Datastore") {
    field = "Datastore";
  } else if (child.Type == "Network" || child.Type == "DistributedVirtualSwitch" ||
             child.Type == "DistributedVirtualPortgroup") {
    field = "Network";
  } else {
    return;
  }
  ObjectPtr dc = Map().getEntityParent(folder, "Datacenter");
  if (!dc) return;
  if (add) {
    Map().AddReference(ctx, *dc, field, child);
  } else {
    Map().RemoveReference(ctx, *dc, field, child);
  }
}

}  // namespace

std::shared_ptr<Folder> Folder::New(std::string_view name, const std::vector<std::string>& childTypes) {
  auto f = std::make_shared<Folder>(xml::Value::Zero(*MirrorType("Folder")));
  Field(f->Mo(), "Name")->SetStr(std::string(name));
  SetTextList(f->Mo(), "ChildType", childTypes);
  return f;
}

Operations& Folder::Table() {
  static Operations ops = [] {
    Operations o;
    o.Add("CreateFolder", Op(&Folder::CreateFolder));
    o.Add("MoveIntoFolderTask", Op(&Folder::MoveIntoFolderTask));
    o.Add("RenameTask", Op(&Folder::RenameTask));
    o.Add("DestroyTask", Op(&Folder::DestroyTask));
    o.Add("SetCustomValue", Op(&Folder::SetCustomValue));
    o.Add("CreateDatacenter", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateDatacenter(ctx, static_cast<Folder&>(self), req);
    });
    o.Add("CreateStoragePod", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateStoragePod(ctx, static_cast<Folder&>(self), req);
    });
    o.Add("CreateClusterEx", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateClusterEx(ctx, static_cast<Folder&>(self), req);
    });
    o.Add("PlaceVmsXCluster", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::PlaceVmsXCluster(ctx, static_cast<Folder&>(self), req);
    });
    o.Add("AddStandaloneHostTask", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::AddStandaloneHostTask(ctx, static_cast<Folder&>(self), req);
    });
    o.Add("CreateDVSTask", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateDVSTask(ctx, static_cast<Folder&>(self), req);
    });
    return o;
  }();
  return ops;
}

bool Folder::hasChildType(std::string_view type) const {
  for (const std::string& t : TextList(Mo(), "ChildType")) {
    if (t == type) return true;
  }
  return false;
}

xml::Value Folder::typeNotSupported(const xml::TypeDescription& body) const {
  return FaultBody(body,
                   fmt::format("{} supports types: {}", Reference().String(), childTypesLiteral(TextList(Mo(), "ChildType"))),
                   NewFault(tdesc::NotSupported));
}

Folder* asFolderMO(Object* obj) {
  if (obj == nullptr || obj->TypeName() != "Folder") return nullptr;
  return dynamic_cast<Folder*>(obj);
}

void folderPutChild(Context& ctx, Object& folder, ObjectPtr child) {
  Registry& map = Map();
  map.WithLock(ctx, folder, [&] {
    MOR ref = map.reference(*child);
    std::vector<MOR> children = RefList(folder.Mo(), "ChildEntity");
    children.push_back(ref);
    SetRefList(folder.Mo(), "ChildEntity", children);
    map.PutEntity(&folder, child, &ctx);
    folderUpdate(ctx, folder, ref, true);
    std::string_view t = child->TypeName();
    if (t == "Network" || t == "OpaqueNetwork" || t == "DistributedVirtualPortgroup") {
      map.WithLock(ctx, *child, [&] {
        xml::Value* summary = Field(child->Mo(), "Summary");
        if (summary == nullptr || !summary->IsNil()) return;
        xml::Value ns = xml::Value::Zero(tdesc::NetworkSummary);
        SetRefField(ns, "Network", ref);
        ns.FieldByName("Name")->SetStr(Registry::entityName(*child));
        ns.FieldByName("Accessible")->SetBool(true);
        AssignValue(*summary, ns);
      });
    }
  });
}

void folderRemoveChild(Context& ctx, Object& folder, const MOR& child) {
  Registry& map = Map();
  map.Remove(&ctx, child);
  map.WithLock(ctx, folder, [&] {
    std::vector<MOR> children = RefList(folder.Mo(), "ChildEntity");
    Registry::RemoveReference(children, child);
    SetRefList(folder.Mo(), "ChildEntity", children);
    folderUpdate(ctx, folder, child, false);
  });
}

xml::Value folderMoveInto(Context& ctx, Object& dest, const std::vector<MOR>& list) {
  Registry& map = Map();
  std::vector<std::string> accepted = TextList(dest.Mo(), "ChildType");
  for (const MOR& ref : list) {
    ObjectPtr entity = map.Get(ref);
    if (!entity || !entity->IsEntity()) {
      xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
      SetRefField(nf, "Obj", ref);
      return nf;
    }
    std::optional<MOR> parentRef = Parent(*entity);
    ObjectPtr parent = parentRef ? map.Get(*parentRef) : nullptr;
    Folder* from = asFolderMO(parent.get());
    if (from == nullptr) return NewFault(tdesc::NotSupported);
    if (std::find(accepted.begin(), accepted.end(), ref.Type) == accepted.end()) return NewFault(tdesc::NotSupported);
    // A folder cannot move into itself or into a folder below it.
    for (ObjectPtr cur = map.Get(dest.Reference()); cur;) {
      if (cur->Reference() == ref) {
        xml::Value inv = NewFault(tdesc::InvalidFolder);
        SetRefField(inv, "Target", ref);
        return inv;
      }
      std::optional<MOR> up = Parent(*cur);
      cur = up ? map.Get(*up) : nullptr;
    }
    folderRemoveChild(ctx, *from, ref);
    folderPutChild(ctx, dest, entity);
  }
  return {};
}

xml::Value Folder::CreateFolder(Context& ctx, const xml::Value& req) {
  types::CreateFolder r = types::CreateFolder::ReadSlots(req);
  if (!hasChildType("Folder")) return typeNotSupported(mdesc::CreateFolderBody);
  if (Map().FindByName(r.Name, RefList(Mo(), "ChildEntity"))) {
    xml::Value dup = NewFault(tdesc::DuplicateName);
    dup.FieldByName("Name")->SetStr(r.Name);
    SetRefField(dup, "Object", Reference());
    return FaultBody(mdesc::CreateFolderBody, "", std::move(dup));
  }
  auto f = Folder::New(r.Name, TextList(Mo(), "ChildType"));
  folderPutChild(ctx, *this, f);
  return RefResponseBody(mdesc::CreateFolderBody, mdesc::CreateFolderResponse, f->Reference());
}

xml::Value Folder::MoveIntoFolderTask(Context& ctx, const xml::Value& req) {
  std::vector<MOR> list = RefList(req, "List");
  auto self = std::static_pointer_cast<Folder>(shared_from_this());
  auto task = CreateTask(*this, "moveIntoFolder", [self, list](Task& t) -> TaskOutcome {
    return {xml::Value(), folderMoveInto(*t.RunContext(), *self, list)};
  });
  return RefResponseBody(mdesc::MoveIntoFolder_TaskBody, mdesc::MoveIntoFolder_TaskResponse, task->Run(ctx));
}

xml::Value Folder::RenameTask(Context& ctx, const xml::Value& req) { return simulator::RenameTask(ctx, *this, req); }

xml::Value Folder::SetCustomValue(Context& ctx, const xml::Value& req) {
  return simulator::SetCustomValue(ctx, *this, req);
}

xml::Value Folder::DestroyTask(Context& ctx, const xml::Value&) {
  auto self = std::static_pointer_cast<Folder>(shared_from_this());
  auto task = CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    std::optional<MOR> parentRef = Parent(*self);
    ObjectPtr parent = parentRef ? map.Get(*parentRef) : nullptr;
    // The root folder and a datacenter's standard folders stay: their owners refer to them.
    if (asFolderMO(parent.get()) == nullptr) return {xml::Value(), NewFault(tdesc::NotSupported)};
    for (const MOR& childRef : RefList(self->Mo(), "ChildEntity")) {
      ObjectPtr child = map.Get(childRef);
      if (!child) continue;
      const Operation* destroy = child->Ops().Find("DestroyTask");
      if (destroy == nullptr) continue;
      xml::Value dreq = xml::Value::Zero(tdesc::Destroy_Task);
      SetRefField(dreq, "This", childRef);
      xml::Value answer;
      map.WithLock(ctx, *child, [&] { answer = (*destroy)(*child, ctx, dreq); });
      if (const xml::Value* fault = trel25::soap::BodyFault(answer)) {
        const xml::Value* held = trel25::soap::TrelxFault(*fault);
        const xml::Value* detail = held != nullptr ? Held(*held) : nullptr;
        return {xml::Value(), detail != nullptr ? *detail : NewFault(tdesc::RuntimeFault)};
      }
      MOR taskRef = RefField(*answer.FieldByName("Res")->Elem(), "Returnval");
      auto childTask = std::dynamic_pointer_cast<Task>(map.Get(taskRef));
      if (!childTask) continue;
      childTask->Wait();
      types::TaskInfo info = childTask->Info();
      if (info.State == "error" && info.Error) return {xml::Value(), info.Error->Fault};
    }
    folderRemoveChild(ctx, *parent, self->Reference());
    return {};
  });
  return RefResponseBody(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

xml::Value RenameTask(Context& ctx, Object& entity, const xml::Value& req, const std::vector<bool>& flags) {
  std::string newName = Text(req, "NewName");
  MOR target = RefField(req, "This");
  bool dup = flags.size() == 1 && flags[0];
  auto task = CreateTask(entity, "rename", [target, newName, dup](Task& t) -> TaskOutcome {
    Registry& map = Map();
    ObjectPtr obj = map.Get(target);
    if (!obj) {
      xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
      SetRefField(nf, "Obj", target);
      return {xml::Value(), std::move(nf)};
    }
    std::optional<MOR> parentRef = Parent(*obj);
    ObjectPtr parent = parentRef ? map.Get(*parentRef) : nullptr;
    if (Folder* folder = asFolderMO(parent.get()); folder != nullptr && !dup) {
      if (map.FindByName(newName, RefList(folder->Mo(), "ChildEntity"))) {
        xml::Value inv = NewFault(tdesc::InvalidArgument);
        inv.FieldByName("InvalidProperty")->SetStr("name");
        return {xml::Value(), std::move(inv)};
      }
    }
    map.Update(t.RunContext().get(), *obj,
               {types::PropertyChange{"name", "assign", xml::Value::OfStr(xml::stringType, newName)}});
    return {};
  });
  return RefResponseBody(mdesc::Rename_TaskBody, mdesc::Rename_TaskResponse, task->Run(ctx));
}

}  // namespace zt::trelkit::simulator
