// The built-in standard error definitions and their tables, built on first use and read-only
// afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rellumrt/data/definitions.h"

namespace zt::rellumrt::bindings {

const data::ErrorDefinitionPtr& ALREADY_EXISTS_ERROR_DEF();
const data::ErrorDefinitionPtr& ALREADY_IN_DESIRED_STATE_ERROR_DEF();
const data::ErrorDefinitionPtr& CANCELED_ERROR_DEF();
const data::ErrorDefinitionPtr& CONCURRENT_CHANGE_ERROR_DEF();
const data::ErrorDefinitionPtr& STANDARD_ERROR_DEF();
const data::ErrorDefinitionPtr& FEATURE_IN_USE_ERROR_DEF();
const data::ErrorDefinitionPtr& INTERNAL_SERVER_ERROR_DEF();
const data::ErrorDefinitionPtr& INVALID_ARGUMENT_ERROR_DEF();
const data::ErrorDefinitionPtr& INVALID_ELEMENT_CONFIGURATION_ERROR_DEF();
const data::ErrorDefinitionPtr& INVALID_ELEMENT_TYPE_ERROR_DEF();
const data::ErrorDefinitionPtr& INVALID_REQUEST_ERROR_DEF();
const data::ErrorDefinitionPtr& NOT_ALLOWED_IN_CURRENT_STATE_ERROR_DEF();
const data::ErrorDefinitionPtr& NOT_FOUND_ERROR_DEF();
const data::ErrorDefinitionPtr& OP_NOT_FOUND_ERROR_DEF();
const data::ErrorDefinitionPtr& RESOURCE_BUSY_ERROR_DEF();
const data::ErrorDefinitionPtr& RESOURCE_IN_USE_ERROR_DEF();
const data::ErrorDefinitionPtr& RESOURCE_INACCESSIBLE_ERROR_DEF();
const data::ErrorDefinitionPtr& SERVICE_UNAVAILABLE_ERROR_DEF();
const data::ErrorDefinitionPtr& TIMEDOUT_ERROR_DEF();
const data::ErrorDefinitionPtr& UNABLE_TO_ALLOCATE_RESOURCE_ERROR_DEF();
const data::ErrorDefinitionPtr& UNAUTHENTICATED_ERROR_DEF();
const data::ErrorDefinitionPtr& UNAUTHORIZED_ERROR_DEF();
const data::ErrorDefinitionPtr& UNEXPECTED_INPUT_ERROR_DEF();
const data::ErrorDefinitionPtr& UNSUPPORTED_ERROR_DEF();
const data::ErrorDefinitionPtr& UNVERIFIED_PEER_ERROR_DEF();

// The 25 definitions in the order in which they are built (the order of the list above).
const std::vector<data::ErrorDefinitionPtr>& StdErrorDefinitions();
// Standard error identifier -> definition.
const std::map<std::string, data::ErrorDefinitionPtr, std::less<>>& ERROR_MAP();
// Standard error identifier -> error type text ("NOT_FOUND").
const std::map<std::string, std::string, std::less<>>& ERROR_TYPE_MAP();

}  // namespace zt::rellumrt::bindings
