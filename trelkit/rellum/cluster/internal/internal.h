// The bodies of the cluster-module service.
#pragma once

#include <string>
#include <vector>

#include "trelkit/rellum/rest/json.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::rellum::cluster::internal {

namespace json = ::zt::platform::json;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

// {"cluster": <the cluster's identifier>}
struct ModuleSpec {
  std::string ID{};
  static constexpr auto JSONFields() {
    return json::Fields("internal.ModuleSpec", json::Field("cluster", &ModuleSpec::ID));
  }
};

// {"spec": {"cluster": <the cluster's identifier>}}
struct CreateModule {
  ModuleSpec Spec{};
  static constexpr auto JSONFields() {
    return json::Fields("internal.CreateModule", json::Field("spec", &CreateModule::Spec));
  }
};

// {"vms": [<VM identifiers>]}; an empty list is written as null.
struct ModuleMembers {
  std::vector<std::string> VMs{};
  // References of type "VirtualMachine", in list order.
  std::vector<MOR> AsReferences() const;
  static constexpr auto JSONFields() {
    return json::Fields("internal.ModuleMembers",
                        json::Field("vms", &ModuleMembers::VMs, json::kNullIfEmpty));
  }
};

struct Status {
  bool Success = false;
  static constexpr auto JSONFields() {
    return json::Fields("internal.Status", json::Field("success", &Status::Success));
  }
};

}  // namespace zt::trelkit::rellum::cluster::internal
