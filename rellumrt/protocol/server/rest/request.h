// Reading an operation's input structure from an HTTP request: path, header and query
// parameters and the body, as the operation's REST metadata maps them.
//
// Every function fills the input structure and returns the framework runtime errors it met
// (empty on success); the handler answers with the first one.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/protocol/operation_metadata.h"
#include "rellumrt/protocol/server/rest/router.h"

namespace zt::rellumrt::protocol::server::rest {

Errors ParsePathParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                       data::StructValue& input);
Errors ParseHeaderParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                         data::StructValue& input);
Errors ParseQueryParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                        data::StructValue& input);
Errors ParseBodyParams(const HttpRequest& request, std::string_view body_param_name,
                       const OperationRestMetadata& metadata, data::StructValue& input);
Errors ParseBodyFieldParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                            data::StructValue& input);

// The keys of a raw query with their values in order; a key without "=" has an absent value.
using QueryValues = std::map<std::string, std::vector<std::optional<std::string>>, std::less<>>;
// "+" stays a plus sign; pieces are separated by "&" only and empty pieces are skipped. Fails
// on a malformed percent escape ("invalid URL escape \"%zz\"") and on more than
// kMaxQueryPieces pieces.
Result<QueryValues> ParseRELLUMQuery(std::string_view raw_query);

// Most "&"-separated pieces a query may have, and most texts one parameter name may carry
// (occurrences of a query key, lines of a header).
inline constexpr std::size_t kMaxQueryPieces = 10000;
inline constexpr std::size_t kMaxParamTexts = 1000;

// Places value at the dotted path names[0].names[1]... inside parent; binding is the binding
// type of names[0] in parent. Structures on the way are created when absent (named after their
// structure type) and keep the fields already there; only the last field is replaced. An absent
// value places nothing.
void ConvertToDataValueIfNested(data::StructValue& parent, std::span<const std::string> names,
                                data::DataValuePtr value, const bindings::BindingTypePtr& binding);

}  // namespace zt::rellumrt::protocol::server::rest
