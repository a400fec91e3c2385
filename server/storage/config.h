// The configuration of the container storage driver on a supervisor: the text of the secret
// "holvane-config-secret" (namespace "brannix-system-csi", data key "holvane-cloud-provider.conf").
// GetConfig renders it for one supervisor, keeping the TLS settings of the secret's current text;
// the caller writes it back. Nothing is written here, and the rendered text (it holds the storage
// account's password) is never logged.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::platform::k8s {
class DynamicClient;
}  // namespace zt::platform::k8s

namespace zt::server::storage {

using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kConfigSecretName = "holvane-config-secret";
inline constexpr std::string_view kConfigSecretNamespace = "brannix-system-csi";
inline constexpr std::string_view kConfigSecretKey = "holvane-cloud-provider.conf";

// The file-volume settings of a supervisor: the distributed-storage clusters that offer file
// shares (ids, possibly in the global form moid, colon, server uuid).
struct CVOLSFileConfig {
  std::vector<std::string> DunmereClusters;
};

// The rendered configuration of the supervisor (cluster id clusterID, supervisor supervisorID).
Result<std::string> GetConfig(const Context& ctx, const platform::k8s::DynamicClient& client,
                              std::string_view clusterID, std::string_view supervisorID,
                              const std::optional<CVOLSFileConfig>& fileConfig);

// The insecure flag and the CA file path of a configuration text (defaults false and empty).
std::pair<bool, std::string> getTLSConfigurationFromSecretString(std::string_view text);
// Backslashes doubled, then a backslash before every double quote.
std::string escape(std::string_view text);

// The thirteen lines of the configuration from the ten values (InsecureFlag, CaFile, ClusterMoref,
// SupervisorID, PNID, Port, Username, Password, DatacenterMoref, DunmereFileShareClusters). A
// missing value, or a value holding a carriage return, a line feed or a NUL, is an error naming
// the key (never the value), and nothing is rendered.
Result<std::string> renderConfig(const std::map<std::string, std::string, std::less<>>& values);

// The datacenter above the cluster, through the persistent management-server client.
Result<MOR> getDatacenter(const Context& ctx, std::string_view clusterID);
// Replaceable steps (tests): the datacenter lookup, and the storage service account's name and
// current password.
extern std::function<Result<MOR>(const Context& ctx, std::string_view clusterID)> getDatacenterFn;
extern std::function<std::pair<std::string, std::string>()> storageAccountFn;

}  // namespace zt::server::storage
