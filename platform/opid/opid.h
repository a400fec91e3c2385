// The operation id a call carries to its peer, in the context of the call.
//
// The service's operation ids (server/pkg/opid) set it for every request and task, and the SOAP
// client (trelkit/trel25/soap) sends it in the request header "operationID" of every call made with
// the context. It lives here, below both, so that the SOAP client does not depend on the service.
#pragma once

#include <string>

#include "platform/context/context.h"

namespace zt::platform::opid {

// The operation id the SOAP client sends in the request header "operationID".
inline constexpr context::Key<std::string> SoapOpIDKey{"soapOperationID"};

}  // namespace zt::platform::opid
