// Readers and writer of the configuration files' content.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::serviceconfig::detail {

// Decodes one YAML document over config: members whose keys the document names are replaced
// (a null value makes a member zero, empty or absent), the others keep their values; unknown keys
// are ignored. An empty document names nothing.
Status DecodeServiceConfigYAML(std::string_view text, ServiceConfig& config);

std::string EncodeServiceConfigYAML(const ServiceConfig& config);

// Decodes the solution JSON document into a fresh record (member names match case-insensitively).
Result<LIFEKEEPSolutionConfig> DecodeSolutionJSON(std::string_view text);

}  // namespace zt::server::serviceconfig::detail
