#include "trelkit/simulator/resource_pool.h"

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

bool allocationValid(const xml::Value& alloc) {
  if (const xml::Value* r = HeldField(alloc, "Reservation"); r != nullptr && r->Int() < 0) return false;
  if (const xml::Value* l = HeldField(alloc, "Limit"); l != nullptr && l->Int() < -1) return false;
  if (const xml::Value* s = HeldField(alloc, "Shares"); s != nullptr) {
    if (Text(*s, "Level") == "custom" && s->FieldByName("Shares")->Int() < 0) return false;
  }
  return HeldField(alloc, "OverheadLimit") == nullptr;
}

bool allocationComplete(const xml::Value& alloc) {
  return allocationValid(alloc) && HeldField(alloc, "Reservation") != nullptr &&
         HeldField(alloc, "Limit") != nullptr && HeldField(alloc, "ExpandableReservation") != nullptr &&
         HeldField(alloc, "Shares") != nullptr;
}

xml::Value updateResourceAllocation(std::string_view kind, const xml::Value& source, xml::Value& target) {
  if (!allocationValid(source)) return NewInvalidArgument(fmt::format("spec.{}Allocation", kind));
  for (std::string_view name : {"Reservation", "Limit", "Shares"}) {
    if (HeldField(source, name) != nullptr) *target.FieldByName(name) = source.FieldByName(name)->Clone();
  }
  return {};
}

std::shared_ptr<ResourcePool> NewResourcePool() {
  xml::Value mo = quarn::ResourcePool();
  trel25::mo::SetReference(mo, MOR{"ResourcePool", ""});
  SetTextList(mo, "DisabledMethod", {});
  if (Map().IsQuarn()) SetTextList(mo, "DisabledMethod", {"CreateKitbox", "CreateChildVM_Task"});
  return std::make_shared<ResourcePool>(std::move(mo));
}

xml::Value* asResourcePoolMO(Object* obj) {
  if (obj == nullptr || obj->TypeName() != "ResourcePool" || dynamic_cast<ResourcePool*>(obj) == nullptr) {
    return nullptr;
  }
  return &obj->Mo();
}

Operations& ResourcePool::Table() {
  static Operations ops = [] {
    Operations o;
    o.Add("CreateResourcePool", Op(&ResourcePool::CreateResourcePool));
    o.Add("UpdateConfig", Op(&ResourcePool::UpdateConfig));
    o.Add("DestroyTask", Op(&ResourcePool::DestroyTask));
    o.Add("DestroyChildren", Op(&ResourcePool::DestroyChildren));
    return o;
  }();
  return ops;
}

std::expected<std::shared_ptr<ResourcePool>, xml::Value> ResourcePool::createChild(
    std::string_view name, const xml::Value& spec) const {
  if (ObjectPtr taken = Map().FindByName(name, RefList(Mo(), "ResourcePool"))) {
    return std::unexpected(NewDuplicateName(name, taken->Reference()));
  }
  const xml::Value* cpu = spec.FieldByName("CpuAllocation");
  const xml::Value* mem = spec.FieldByName("MemoryAllocation");
  if (cpu == nullptr || !allocationComplete(*cpu))
    return std::unexpected(NewInvalidArgument("spec.cpuAllocation"));
  if (mem == nullptr || !allocationComplete(*mem))
    return std::unexpected(NewInvalidArgument("spec.memoryAllocation"));

  std::shared_ptr<ResourcePool> child = NewResourcePool();
  xml::Value& mo = child->Mo();
  Field(mo, "Name")->SetStr(std::string(name));
  if (xml::Value* summary = HeldField(mo, "Summary")) summary->FieldByName("Name")->SetStr(std::string(name));
  SetRefField(mo, "Owner", RefField(Mo(), "Owner"));
  xml::Value& config = *Field(mo, "Config");
  *config.FieldByName("CpuAllocation") = cpu->Clone();
  *config.FieldByName("MemoryAllocation") = mem->Clone();
  *config.FieldByName("Entity") = spec.FieldByName("Entity")->Clone();
  return child;
}

xml::Value ResourcePool::CreateResourcePool(Context& ctx, const xml::Value& req) {
  std::string name = Text(req, "Name");
  const xml::Value* spec = req.FieldByName("Spec");
  auto made = createChild(name, spec != nullptr ? *spec : xml::Value::Zero(tdesc::ResourceConfigSpec));
  if (!made) return FaultBody(mdesc::CreateResourcePoolBody, "", std::move(made.error()));
  Registry& map = Map();
  map.NewEntity(*made);
  MOR ref = (*made)->Reference();
  // Linked before it is stored, so that views told of the new pool already find it here.
  std::vector<MOR> children = RefList(Mo(), "ResourcePool");
  children.push_back(ref);
  SetRefList(Mo(), "ResourcePool", children);
  map.PutEntity(this, *made, &ctx);
  return RefResponseBody(mdesc::CreateResourcePoolBody, mdesc::CreateResourcePoolResponse, ref);
}

xml::Value ResourcePool::UpdateConfig(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  if (!name.empty()) {
    if (ObjectPtr taken = Map().FindByName(name, RefList(Mo(), "ResourcePool"))) {
      return FaultBody(mdesc::UpdateConfigBody, "", NewDuplicateName(name, taken->Reference()));
    }
    Field(Mo(), "Name")->SetStr(name);
  }
  if (const xml::Value* config = HeldField(req, "Config")) {
    xml::Value& own = *Field(Mo(), "Config");
    for (std::string_view kind : {"memory", "cpu"}) {
      std::string field = kind == "cpu" ? "CpuAllocation" : "MemoryAllocation";
      xml::Value fault = updateResourceAllocation(kind, *config->FieldByName(field), *own.FieldByName(field));
      if (fault.IsValid()) return FaultBody(mdesc::UpdateConfigBody, "", std::move(fault));
    }
  }
  return ResponseBody(mdesc::UpdateConfigBody, xml::Value::Zero(mdesc::UpdateConfigResponse));
}

std::shared_ptr<Task> ResourcePool::destroyTask() {
  auto self = std::static_pointer_cast<ResourcePool>(shared_from_this());
  return CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    const MOR me = self->Reference();
    // Destroyed meanwhile (two destroys of one pool, as two DestroyChildren of its parent give):
    // the first moved its children up already.
    if (map.Get(me) != self) {
      xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
      SetRefField(nf, "Obj", me);
      return {xml::Value(), std::move(nf)};
    }
    std::optional<MOR> parentRef = Parent(*self);
    // A root pool belongs to its compute resource for as long as that exists.
    if (!parentRef || parentRef->Type.ends_with("ComputeResource"))
      return {xml::Value(), NewInvalidArgument()};
    ObjectPtr parent = map.Get(*parentRef);
    if (asResourcePoolMO(parent.get()) == nullptr) return {xml::Value(), NewInvalidArgument()};
    const std::vector<MOR> pools = RefList(self->Mo(), "ResourcePool");
    const std::vector<MOR> vms = RefList(self->Mo(), "Vm");

    // Child pools and VMs move one level up; nothing below the pool is destroyed.
    map.WithLock(ctx, *parent, [&] {
      std::vector<MOR> list = RefList(parent->Mo(), "ResourcePool");
      Registry::RemoveReference(list, me);
      list.insert(list.end(), pools.begin(), pools.end());
      SetRefList(parent->Mo(), "ResourcePool", list);
    });
    for (const MOR& ref : pools) {
      if (ObjectPtr child = map.Get(ref)) {
        map.WithLock(ctx, *child, [&] { SetRefField(child->Mo(), "Parent", *parentRef); });
      }
    }
    for (const MOR& ref : vms) {
      if (ObjectPtr vm = map.Get(ref)) {
        map.WithLock(ctx, *vm, [&] { SetRefField(vm->Mo(), "ResourcePool", *parentRef); });
      }
    }
    map.WithLock(ctx, *parent, [&] {
      std::vector<MOR> list = RefList(parent->Mo(), "Vm");
      list.insert(list.end(), vms.begin(), vms.end());
      SetRefList(parent->Mo(), "Vm", list);
    });
    map.Remove(&ctx, me);
    return {};
  });
}

xml::Value ResourcePool::DestroyTask(Context& ctx, const xml::Value&) {
  return RefResponseBody(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, destroyTask()->Run(ctx));
}

xml::Value ResourcePool::DestroyChildren(Context& ctx, const xml::Value&) {
  Registry& map = Map();
  std::vector<MOR> children = RefList(Mo(), "ResourcePool");
  for (const MOR& vm : RefList(Mo(), "Vm"))
    children.push_back(vm);
  for (const MOR& ref : children) {
    if (ref.Type != "ResourcePool") continue;
    ObjectPtr child = map.Get(ref);
    auto* pool = dynamic_cast<ResourcePool*>(child.get());
    if (pool == nullptr) continue;
    // Each task on behalf of a context of its own (the caller's session, no HTTP exchange): the
    // tasks run side by side and each changes this pool's lists, so they must not share one lock
    // owner, for which this pool's lock would let them all in at once.
    auto own = std::make_shared<Context>();
    own->Svc = ctx.Svc;
    own->Session = ctx.Session;
    own->Header = ctx.Header;
    own->Caller = ctx.Caller;
    own->Map = ctx.Map;
    // The tasks are made now and started in the background: starting one takes the child's
    // lock, which another caller's destroy of the same child may hold while it waits for this
    // pool, whose lock this call holds until it answers.
    std::shared_ptr<Task> task = pool->destroyTask();
    Background().Go("simulator destroy children", [task, own](const zt::Context&) { task->Run(*own); });
  }
  return ResponseBody(mdesc::DestroyChildrenBody, xml::Value::Zero(mdesc::DestroyChildrenResponse));
}

}  // namespace zt::trelkit::simulator
