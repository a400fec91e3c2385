// The SOAP 1.1 envelope and header of a call, the context values a round trip reads, and the
// errors by which callers recognise server faults and unexpected statuses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"
#include "platform/opid/opid.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::soap {

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// What precedes every serialized envelope on the wire (39 bytes, line feed included).
inline constexpr std::string_view kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class Signer;

// The SOAP header of a call.
struct Header {
  // Sent as the SOAPAction value instead of the default when not empty; never written.
  std::string Action;
  // Element crvSessionCookie (left out when empty). The round trip sets it from the client.
  std::string Cookie;
  // Element operationID (left out when empty).
  std::string ID;
  // The security element: a value written as one element named by the value itself (absent when
  // it holds no value), or a signer, which then writes the whole envelope.
  xml::Value Security;
  std::shared_ptr<soap::Signer> SecuritySigner;

  bool HasSecurity() const { return Security.IsValid() || SecuritySigner != nullptr; }
};

// A SOAP message: an optional header and the method body record (a value of a body record type,
// or a reference to one).
struct Envelope {
  std::optional<soap::Header> Header;
  xml::Value Body;
};

// Writes the whole request envelope itself (a token signer): puts its security element into the
// envelope's header and returns the serialized envelope, without the XML declaration.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual Result<std::string> Sign(const Envelope& env) = 0;
};

// The codec's encoding of the envelope (no XML declaration): Envelope in the SOAP 1.1 envelope
// namespace, the Header when present (crvSessionCookie, operationID, the security value), Body.
Result<std::string> MarshalEnvelope(const Envelope& env);

// The records of the envelope as the codec sees them. The Envelope's Body is an any-value field
// holding the body record; a Header's security value is an any-value field.
extern const xml::TypeDescription EnvelopeType;
extern const xml::TypeDescription EnvelopePtrType;
extern const xml::TypeDescription HeaderType;
extern const xml::TypeDescription HeaderPtrType;
// The any-value interface type of these records.
extern const xml::TypeDescription AnyType;

// A reference type to t: t.pointer when described, else one made once per type for the process.
const xml::TypeDescription& PointerTo(const xml::TypeDescription& t);

// ---- Context values -----------------------------------------------------------------------------

// A child of ctx that carries the header for the round trips made with it.
Context WithHeader(const Context& ctx, Header h);
// The header that ctx carries, or null.
const Header* HeaderFromContext(const Context& ctx);

// The key under which a call's context carries its operation identifier as text; sent as the
// header element operationID. The service's operation-id functions set it.
inline constexpr const platform::context::Key<std::string>& IDKey = platform::opid::SoapOpIDKey;

// ---- Faults ---------------------------------------------------------------------------------

// The fault code, string and detail fault of a Fault record value (empty texts and null when the
// value is not a Fault).
std::string FaultCode(const xml::Value& fault);
std::string FaultString(const xml::Value& fault);
// The management-API fault value held by the fault's detail, or null when there is none.
const xml::Value* TrelxFault(const xml::Value& fault);

// Payload of a SOAP fault answer (errors::As<SoapFaultError>): the decoded Fault record. Its text
// is "<faultcode>: <faultstring>", with the detail fault's record type name when the string is
// empty, and "unknown fault" when that is absent too.
struct SoapFaultError {
  std::shared_ptr<const xml::Value> Fault;
};
Error NewSoapFaultError(xml::Value fault);
bool IsSoapFault(const Error& err);
// The Fault record of a SOAP fault error (null when err is none); test with IsSoapFault first.
const xml::Value* ToSoapFault(const Error& err);
// The JSON form of a SOAP fault error: {"Fault": the fault record, members by field name}.
std::string SoapFaultJSON(const Error& err);

// Payload of a management-API fault carried as an error (a property the server left out with a
// fault): the fault handle (a BaseMethodFault value, usually a reference to the fault record).
// Its text is the name of the fault's record type.
struct TrelxFaultError {
  xml::Value Fault;
};
Error WrapTrelxFault(xml::Value fault);
bool IsTrelxFault(const Error& err);
const xml::Value* ToTrelxFault(const Error& err);

// Whether err carries the management-API fault x: a SOAP fault error whose detail fault, or a
// management-API fault error whose fault, is x or its twin "xFault" (types::IsFault). How callers
// test "the fault is NotAuthenticated".
bool IsFault(const Error& err, const xml::TypeDescription& x);

// The name of the record type a value holds, references and interface values followed ("" for
// none).
std::string_view RecordTypeName(const xml::Value& v);

// ---- Statuses ---------------------------------------------------------------------------------

// Payload of an unexpected HTTP status (errors::As<StatusError>); its text is the status line.
struct StatusError {
  int StatusCode = 0;
  std::string Status;  // "502 Bad Gateway"
  platform::http::Headers Header;
  // Only a 502 is worth retrying.
  bool Temporary() const { return StatusCode == 502; }
};

// Payload of the link around a StatusError: "<Op> <URL in quotes>: <status line>", URL being the
// request's path.
struct URLError {
  std::string Op;
  std::string URL;
};

// The error "POST \"/sdk\": 502 Bad Gateway" (method, path, status).
Error NewStatusError(std::string_view method, std::string_view path, int code, std::string status,
                     platform::http::Headers header = {});
// Whether err reports itself temporary (an unexpected 502).
bool IsTemporary(const Error& err);

}  // namespace zt::trelkit::trel25::soap
