// Attaching the Elasticsearch hook to the service's main log, from the service configuration.
// The entry point calls it when the "ZELTOR_Observability_Logging" switch is on.
#pragma once

#include <string_view>

#include "platform/errors/errors.h"
#include "server/pkg/logger/hooks/hooks.h"
#include "server/pkg/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::logger::hooks {

using pkg::logger::hooks::ESHookOptions;

// Adds the hook for the configured "logging_fluentbit_elastic_host" and "..._port". Either one empty
// logs a warning and fails with "the host and port params should not be empty" (nothing is sent
// anywhere); a failure to add the hook is logged at error level and returned. The log keeps writing
// to its file in both cases.
Status AttachElasticHookToLogger(const serviceconfig::ServiceConfig& config, const pkg::logger::Logger& log,
                                 std::string_view hostName, std::string_view indexName,
                                 const ESHookOptions& options = {});

}  // namespace zt::server::logger::hooks
