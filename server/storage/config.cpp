#include "server/storage/config.h"

#include "platform/encoding/base64.h"
#include "platform/k8s/client.h"
#include "platform/strings/strings.h"
#include "server/crvlib/client.h"
#include "server/crvlib/helper/pnid.h"
#include "server/crvlib/types/wrappers.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/sso.h"
#include "server/serviceconfig/serviceconfig.h"
#include "server/ssolib/serviceaccount.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::server::storage {
namespace {

namespace k8s = ::zt::platform::k8s;

const k8s::GroupVersionResource kSecrets{.group = "", .version = "v1", .resource = "secrets"};

// The keys of a rendering, in the order of their lines.
constexpr std::string_view kKeys[] = {
    "InsecureFlag", "CaFile",   "ClusterMoref", "SupervisorID",    "PNID",
    "Port",         "Username", "Password",     "DatacenterMoref", "DunmereFileShareClusters"};

std::string fileShareClusters(const std::optional<CVOLSFileConfig>& fileConfig) {
  if (!serviceconfig::GetServiceConfig().IsFileVolumeEnabled() || !fileConfig ||
      fileConfig->DunmereClusters.empty()) {
    return {};
  }
  std::string out = platform::strings::Join(fileConfig->DunmereClusters, ",", [](const std::string& id) {
    std::size_t colon = id.rfind(':');
    return colon != std::string::npos && colon != 0 ? id.substr(0, colon) : id;
  });
  return out;
}

}  // namespace

std::function<Result<MOR>(const Context& ctx, std::string_view clusterID)> getDatacenterFn = getDatacenter;
std::function<std::pair<std::string, std::string>()> storageAccountFn = [] {
  auto account = ssolib::StorageServiceAccount();
  if (!account) return std::pair<std::string, std::string>();
  return std::pair<std::string, std::string>(account->Name(), account->Password());
};

std::string escape(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    doubled.push_back(c);
    if (c == '\\') doubled.push_back('\\');
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::pair<bool, std::string> getTLSConfigurationFromSecretString(std::string_view text) {
  bool insecure = false;
  std::string caFile;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t sep = line.find(" = ");
    if (sep == std::string_view::npos) continue;
    std::string_view key = line.substr(0, sep);
    std::string_view value = line.substr(sep + 3);
    if (std::size_t again = value.find(" = "); again != std::string_view::npos)
      value = value.substr(0, again);
    if (value.starts_with('"')) value.remove_prefix(1);
    if (value.ends_with('"')) value.remove_suffix(1);
    if (key == "ca-file") caFile = std::string(value);
    if (key == "insecure-flag") insecure = value.find("true") != std::string_view::npos;
  }
  return {insecure, caFile};
}

Result<std::string> renderConfig(const std::map<std::string, std::string, std::less<>>& values) {
  for (std::string_view key : kKeys) {
    auto it = values.find(key);
    if (it == values.end()) return platform::errors::Failf("storage config: no value for key {}", key);
    if (it->second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return platform::errors::Failf(
          "storage config: the value of key {} holds a line break or a NUL character", key);
    }
  }
  auto v = [&](std::string_view key) -> const std::string& { return values.find(key)->second; };
  auto entry = [](std::string_view key, std::string_view value) {
    return std::string(key) + " = \"" + std::string(value) + "\"\n";
  };
  std::string out = "[Global]\n";
  out += entry("insecure-flag", v("InsecureFlag"));
  out += entry("ca-file", v("CaFile"));
  out += entry("cluster-id", v("ClusterMoref"));
  out += entry("supervisor-id", v("SupervisorID"));
  out += "cvolsregistervolumes-cleanup-intervalinmin = 720\n";
  out += entry("cluster-distribution", "SupervisorCluster");
  out += "[CorvelHub \"" + v("PNID") + "\"]\n";
  out += entry("user", v("Username"));
  out += entry("password", v("Password"));
  out += entry("datacenters", v("DatacenterMoref"));
  out += entry("port", v("Port"));
  out += entry("targetDunmereFileShareClusters", v("DunmereFileShareClusters"));
  return out;
}

Result<MOR> getDatacenter(const Context& ctx, std::string_view clusterID) {
  auto c = crvlib::PersistentCRVClient();
  if (!c) return platform::errors::Failf("storage config: no management-server client");
  auto cluster =
      c->GetNewClusterComputeResource(MOR{.Type = "ClusterComputeResource", .Value = std::string(clusterID)});
  auto dc = c->GetDatacenter(ctx, cluster->Reference());
  if (!dc) {
    logger::CtxLog(ctx).Errorf("Could not retrieve cluster's datacenter for storage config: %v", dc.error());
    return std::unexpected(dc.error());
  }
  const trelkit::trel25::xml::Value* self = dc->FieldByName("Self");
  return self != nullptr ? MOR::ReadSlots(*self) : MOR{};
}

Result<std::string> GetConfig(const Context& ctx, const platform::k8s::DynamicClient& client,
                              std::string_view clusterID, std::string_view supervisorID,
                              const std::optional<CVOLSFileConfig>& fileConfig) {
  auto log = logger::CtxLog(ctx);
  auto secret =
      client.Resource(kSecrets).Namespace(std::string(kConfigSecretNamespace)).Get(ctx, kConfigSecretName);
  if (!secret) {
    log.Infof("Cannot find secret %s in %s namespace. Error: %v", kConfigSecretName, kConfigSecretNamespace,
              secret.error());
    return std::unexpected(secret.error());
  }
  std::string current;
  if (auto data = secret->find("data"); data != secret->end() && data->is_object()) {
    if (auto e = data->find(std::string(kConfigSecretKey)); e != data->end() && e->is_string()) {
      if (auto bytes = platform::encoding::Base64Decode(e->get<std::string>()))
        current.assign(bytes->begin(), bytes->end());
    }
  }
  auto [insecure, caFile] = getTLSConfigurationFromSecretString(current);
  log.Debugf("read from secret %s in %s namespace. insecureFlag=%t, caFile=%s", kConfigSecretName,
             kConfigSecretNamespace, insecure, caFile);

  std::map<std::string, std::string, std::less<>> values;
  values["InsecureFlag"] = insecure ? "true" : "false";
  values["CaFile"] = insecure ? std::string() : caFile;
  values["ClusterMoref"] = std::string(clusterID);
  values["SupervisorID"] = std::string(supervisorID);
  values["PNID"] = crvlib::helper::GetCrvPNID();
  values["Port"] = std::to_string(serviceconfig::GetServiceConfig().CRVPort);
  auto [user, password] = storageAccountFn();
  values["Username"] = user + "@" + pkg::ssolib::SystemDomainName().Get();
  values["Password"] = escape(password);
  auto dc = getDatacenterFn(ctx, clusterID);
  if (!dc) {
    log.Infof("Cannot find datacenterMoref for clusterID %s. Error: %v", clusterID, dc.error());
    return std::unexpected(dc.error());
  }
  values["DatacenterMoref"] = dc->Value;
  values["DunmereFileShareClusters"] = fileShareClusters(fileConfig);

  auto text = renderConfig(values);
  if (!text) {
    log.Errorf("Failed to process storage config template: %v", text.error());
    return std::unexpected(text.error());
  }
  return text;
}

}  // namespace zt::server::storage
