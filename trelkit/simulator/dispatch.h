// The SOAP method dispatch of the simulator: a request envelope decoded into a Method, the call
// of the target object's operation under its lock, and the reply envelope.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/trel25/types/registry.h"

namespace zt::trelkit::simulator {

namespace errors = ::zt::platform::errors;

// One decoded request.
struct Method {
  std::string Name;  // the method element's local name ("RetrievePropertiesEx", "PowerOnVM_Task")
  MOR This;          // the request's _this
  simulator::Header Header;
  xml::Value Body;  // the request record
};

// The simulator's type lookup: its own internal methods ("Fetch", "RetrieveInternalContent"),
// then the type registry; a name with a ":" not found as it stands is looked up by what follows
// its first ":".
std::pair<const xml::TypeDescription*, bool> defaultMapType(std::string_view name);

// Decodes one request envelope. Errors: "xml.Unmarshal: %s", "decoding: %s", "no trelwire type
// defined for '%s'", "decoding %s: %s".
Result<Method> UnmarshalBody(const types::Func& typeFunc, std::string_view body);

// The operation name of a method name: letters after a non-alphanumeric (and the first) upper-
// cased, a trailing "_Task" written "Task".
std::string OperationName(std::string_view method);

// Calls the method on ctx: hook, session, target and operation checks, delay, the operation under
// the target's lock. Answers the body record (a fault body for every refusal).
xml::Value Call(Context& ctx, Method& m);

// The reply envelope of a body record: a response in namespace "urn:" + ns, or a fault.
// Errors: "%T: invalid response type (missing 'Res' field)", "%T: invalid response (nil 'Res' field)".
Result<std::string> MarshalReply(const xml::Value& body, std::string_view ns);

// The internal methods' records.
extern const xml::TypeDescription FetchType, FetchBodyType, FetchResponseType;
extern const xml::TypeDescription RetrieveInternalContentType, RetrieveInternalContentBodyType,
    RetrieveInternalContentResponseType, InternalServiceInstanceContentType;

// The body of the dispatch's own faults: one member, the fault (Fault_).
const xml::TypeDescription& ServerFaultBodyType();

// A method body of type body holding res as its response.
xml::Value ResponseBody(const xml::TypeDescription& body, xml::Value res);
// A method body of type body whose response (of type res) returns ref (a new object, a task).
xml::Value RefResponseBody(const xml::TypeDescription& body, const xml::TypeDescription& res, const MOR& ref);
// A method body of type body holding the fault ("ServerFaultCode", text, detail record).
xml::Value FaultBody(const xml::TypeDescription& body, std::string faultString, xml::Value detail);
// The SOAP fault record of a fault detail record.
xml::Value SoapFault(std::string faultString, xml::Value detail);
// A new, empty fault record of type t (e.g. types::desc::NotSupported).
xml::Value NewFault(const xml::TypeDescription& t);
// An InvalidArgument fault record naming property (none when empty).
xml::Value NewInvalidArgument(std::string_view property = {});
// A DuplicateName fault record: the name and the object that has it (or the container).
xml::Value NewDuplicateName(std::string_view name, const MOR& object);

}  // namespace zt::trelkit::simulator
