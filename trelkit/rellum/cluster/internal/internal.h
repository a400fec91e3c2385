// The bodies of the cluster-module service.
#pragma once

#include <string>
#include <vector>

#include "trelkit/rellum/rest/json.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::rellum::cluster::internal {

namespace json = ::zt::platform::json;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

// {"spec": {"cluster": <the cluster's identifier>}}
struct CreateModule {
  struct {
    std::string ID{};  // "cluster"
  } Spec{};            // "spec"
};
void Encode(json::Writer& w, const CreateModule& c);

// {"vms": [<VM identifiers>]}; an empty list is written as null.
struct ModuleMembers {
  std::vector<std::string> VMs{};  // "vms"
  // References of type "VirtualMachine", in list order.
  std::vector<MOR> AsReferences() const;
};
::zt::Status Decode(const json::Value& v, ModuleMembers& out);
void Encode(json::Writer& w, const ModuleMembers& m);

struct Status {
  bool Success = false;  // "success"
};
::zt::Status Decode(const json::Value& v, Status& out);

}  // namespace zt::trelkit::rellum::cluster::internal
