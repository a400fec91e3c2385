// The zone membership client (the "associations" package): adds clusters to a zone, removes them
// and lists a zone's clusters ("/api/corvel/consumption-domains/zones/cluster/<zone>/associations").
//
//   cluster::Manager members(restClient);
//   ZT_TRY(cluster::Status st, members.AddClusters(ctx, "zone-a", {clusterRef}));
//   if (!st.Success) ... st.FailedClusters ...
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zone::cluster {

namespace rest = ::zt::trelkit::rellum::rest;
namespace json = ::zt::platform::json;
using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kMembersBase = "/api/corvel/consumption-domains/zones/cluster";

struct Exception {
  std::string ErrorType{};
  std::vector<rest::LocalizableMessage> Messages{};  // left out when empty
  static constexpr auto JSONFields() {
    return json::Fields("associations.Exception", json::Field("error_type", &Exception::ErrorType),
                        json::Field("messages", &Exception::Messages, json::kOmitEmpty));
  }
};

// The reply of AddClusters and RemoveClusters; "success" false with per-cluster exceptions is a
// result, not an error.
struct Status {
  bool Success = false;
  std::map<std::string, Exception> FailedClusters{};  // left out when empty
  static constexpr auto JSONFields() {
    return json::Fields("associations.Status", json::Field("success", &Status::Success),
                        json::Field("failed_clusters", &Status::FailedClusters, json::kOmitEmpty));
  }
};

class Manager {
 public:
  explicit Manager(rest::ClientPtr c) : Client(std::move(c)) {}

  // The shared REST client (not owned).
  rest::ClientPtr Client;

  Result<Status> AddClusters(const Context& ctx, std::string_view zone, const std::vector<MOR>& clusters);
  Result<Status> RemoveClusters(const Context& ctx, std::string_view zone, const std::vector<MOR>& clusters);
  // The zone's clusters as references of type "ClusterComputeResource".
  Result<std::vector<MOR>> GetClusters(const Context& ctx, std::string_view zone);

 private:
  Result<Status> members(const Context& ctx, std::string_view action, std::string_view zone,
                         const std::vector<MOR>& clusters);
};

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zone::cluster
