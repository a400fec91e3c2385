// A fake of the management server's distributed-storage health endpoint ("/dunmereHealth",
// namespace "dunmere") on the simulator's address: the cluster-configuration system answers
// DunmereClusterGetConfig from a per-cluster table the test fills. A cluster that the table does
// not hold is answered with ManagedObjectNotFound; a cluster set to fail with a SOAP fault.
//
//   dunmerefake::Init();                       // before the simulator serves (once)
//   dunmerefake::SetFileService("domain-c8", true);
//   ... a simulator started with RegisterEndpoints now serves "/dunmereHealth" ...
#pragma once

#include <optional>
#include <string>

namespace zt::test::dunmerefake {

inline constexpr const char* kPath = "/dunmereHealth";

// Registers the endpoint with the simulator (once).
void Init();
// Forgets every cluster.
void Reset();
// The cluster's configuration: enabled, with a file-service part whose enabled is the given
// value; nullopt gives a configuration without the file-service part.
void SetFileService(const std::string& clusterId, std::optional<bool> fileServiceEnabled);
// The cluster's queries fail with a SOAP fault of that text (detail: a management-API
// SystemError).
void FailCluster(const std::string& clusterId, const std::string& faultString);

}  // namespace zt::test::dunmerefake
