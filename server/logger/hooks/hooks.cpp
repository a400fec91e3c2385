#include "server/logger/hooks/hooks.h"

namespace zt::server::logger::hooks {

Status AttachElasticHookToLogger(const serviceconfig::ServiceConfig& config, const pkg::logger::Logger& log,
                                 std::string_view hostName, std::string_view indexName,
                                 const ESHookOptions& options) {
  const auto& es = config.ClusterConfig.LoggingElasticConfig;
  if (es.Host.empty() || es.Port.empty()) {
    log.Warningf("Require non-empty host and port params. Currently host is: %s, port is: %s.", es.Host,
                 es.Port);
    return platform::errors::Fail(platform::errors::New("the host and port params should not be empty"));
  }
  if (auto st = pkg::logger::hooks::AddESHookToLogger(log, indexName, hostName, es.Host, es.Port, options);
      !st) {
    log.Errorf("Unable to create a hook to the logger with index %v. Error: %v.", indexName, st.error());
    return st;
  }
  return {};
}

}  // namespace zt::server::logger::hooks
