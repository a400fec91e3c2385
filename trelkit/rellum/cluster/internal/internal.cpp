#include "trelkit/rellum/cluster/internal/internal.h"

namespace zt::trelkit::rellum::cluster::internal {

void Encode(json::Writer& w, const CreateModule& c) {
  w.BeginObject().Key("spec").BeginObject();
  rest::Put(w, "cluster", c.Spec.ID);
  w.EndObject().EndObject();
}

std::vector<MOR> ModuleMembers::AsReferences() const {
  std::vector<MOR> out;
  out.reserve(VMs.size());
  for (const std::string& id : VMs)
    out.push_back(MOR{"VirtualMachine", id});
  return out;
}

::zt::Status Decode(const json::Value& v, ModuleMembers& out) {
  ZT_CHECK(rest::ExpectObject(v, "internal.ModuleMembers"));
  return rest::Member(v, "vms", out.VMs);
}

void Encode(json::Writer& w, const ModuleMembers& m) {
  w.BeginObject().Key("vms");
  rest::EncodeOrNull(w, m.VMs);
  w.EndObject();
}

::zt::Status Decode(const json::Value& v, Status& out) {
  ZT_CHECK(rest::ExpectObject(v, "internal.Status"));
  return rest::Member(v, "success", out.Success);
}

}  // namespace zt::trelkit::rellum::cluster::internal
