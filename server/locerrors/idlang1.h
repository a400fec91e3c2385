// User messages for failed calls to the management server and its SOAP side services.
//
//   auto e = std::make_shared<locerrors::Idlang1ApiError>(
//       call_err, locerrors::kCorveldEndpointName, ctx, locerrors::CorveldLocMsgsGetter());
//   return std::unexpected(locerrors::ToError(e));
//
// GetLocMsgs() gives the caller's own messages, then either a not-found message for a missing
// inventory object, or a generic message naming the service followed by the texts the service
// supplied with its fault, or an input/output message when the call failed without a fault.
//
// The management-API records are reached through the small fault family below (idlang1::...):
// the SOAP client's fault records implement BaseMethodFault, and its errors carry a TaskFailure
// or a SoapFault payload so that the fault can be found in a zt::Error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/locerrors/locerrors.h"

namespace zt::server::locerrors {

namespace idlang1 {

// A reference to an inventory object: its type ("VirtualMachine") and id ("vm-42").
struct ManagedObjectReference {
  std::string Type;
  std::string Value;

  // "Type:Value", the reference's usual text.
  std::string String() const { return Type + ":" + Value; }
  bool operator==(const ManagedObjectReference&) const = default;
};

// The value of a message argument as the management API sends it (an XML Schema any-type value);
// std::monostate is a missing value.
using AnyValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::int32_t, std::int16_t,
                              std::int8_t, double, float, ManagedObjectReference>;

struct KeyAnyValue {
  std::string Key;
  AnyValue Value;
};

// A message of the management API (not the Rellum record of the same name).
struct LocalizableMessage {
  std::string Key;
  std::vector<KeyAnyValue> Arg;
  std::string Message;
};

class BaseMethodFault;

// A fault with the text the service localized for it.
struct LocalizedMethodFault {
  std::shared_ptr<const BaseMethodFault> Fault;  // may be null
  std::string LocalizedMessage;
};

// The members every management-API fault has.
struct MethodFault {
  std::shared_ptr<const LocalizedMethodFault> FaultCause;  // may be null
  std::vector<LocalizableMessage> FaultMessage;
};

// A management-API fault. The kind tests answer for the record itself only: a kind derived from
// NoCompatibleHost, for example, answers null to NoCompatibleHostErrors().
class BaseMethodFault {
 public:
  virtual ~BaseMethodFault() = default;

  // The record's type name ("ManagedObjectNotFound", "InvalidArgument", ...).
  virtual std::string_view FaultTypeName() const = 0;
  virtual const MethodFault& GetMethodFault() const = 0;

  // A ManagedObjectNotFound: its Obj.
  virtual const ManagedObjectReference* ManagedObjectNotFoundObj() const { return nullptr; }
  // A NoCompatibleHost: its Error list.
  virtual const std::vector<LocalizedMethodFault>* NoCompatibleHostErrors() const { return nullptr; }
  // A GenericLoadwiseFault: its HostFaults list.
  virtual const std::vector<LocalizedMethodFault>* GenericLoadwiseHostFaults() const { return nullptr; }
};

// Payload of the error that waiting on a failed task returns.
struct TaskFailure {
  LocalizedMethodFault Fault;
};

// Payload of a SOAP fault error: the value of the fault's detail, null when the detail is not a
// management-API fault.
struct SoapFault {
  std::shared_ptr<const BaseMethodFault> Detail;
};

}  // namespace idlang1

// Display names of the services whose failures are wrapped.
inline constexpr std::string_view kCorveldEndpointName = "Brannix Corvel Server (corveld)";
inline constexpr std::string_view kAuthorizationManagerEndpointName = "Authorization Manager (corveld)";
inline constexpr std::string_view kQuxamEndpointName = "Brannix Quarn Agent Manager (quxam)";

// Extracts the messages a service put in its fault.
class Idlang1LocMsgsGetter {
 public:
  virtual ~Idlang1LocMsgsGetter() = default;
  virtual std::vector<LocalizableMessage> GetLocMsgsFromMethodFault(
      const idlang1::BaseMethodFault& fault) const = 0;
};

// The localized texts of the fault's chain of causes (the fault's own text is not used).
class idlang1LocMsgsFromLocalizedMsgs : public Idlang1LocMsgsGetter {
 public:
  std::vector<LocalizableMessage> GetLocMsgsFromMethodFault(
      const idlang1::BaseMethodFault& fault) const override;
};

// The message lists of the fault and of each fault in its chain of causes, in English only.
class idlang1LocMsgsFromFaultMsgs : public Idlang1LocMsgsGetter {
 public:
  std::vector<LocalizableMessage> GetLocMsgsFromMethodFault(
      const idlang1::BaseMethodFault& fault) const override;
};

// The per-host texts of NoCompatibleHost and GenericLoadwiseFault; otherwise as
// idlang1LocMsgsFromLocalizedMsgs.
class corveldLocMsgsGetter : public Idlang1LocMsgsGetter {
 public:
  std::vector<LocalizableMessage> GetLocMsgsFromMethodFault(
      const idlang1::BaseMethodFault& fault) const override;
};

// Shared instances of the strategies (they have no state).
std::shared_ptr<const Idlang1LocMsgsGetter> LocMsgsFromLocalizedMsgs();
std::shared_ptr<const Idlang1LocMsgsGetter> LocMsgsFromFaultMsgs();
std::shared_ptr<const Idlang1LocMsgsGetter> CorveldLocMsgsGetter();

// The zt::Error of an Idlang1ApiError for a failed call to the management server: err inside, the
// endpoint kCorveldEndpointName, ctx for localization and CorveldLocMsgsGetter().
zt::Error NewCorveldApiError(const Context& ctx, zt::Error err);

// A failed call to the management server or one of its side services.
class Idlang1ApiError : public baseError {
 public:
  Idlang1ApiError(std::optional<zt::Error> internal, std::string endpoint_name,
                  std::optional<Context> localization_ctx, std::shared_ptr<const Idlang1LocMsgsGetter> getter)
      : InternalErr(std::move(internal)),
        EndpointName(std::move(endpoint_name)),
        LocalizationCtx(std::move(localization_ctx)),
        Getter(std::move(getter)) {}

  // "API call to <endpoint> failed. Details '<error text>'" ("<nil>" without an error).
  std::string ErrorText() const override;
  // The caller's messages, then the messages of the failed call (see the top of this file).
  std::vector<LocalizableMessage> GetLocMsgs() const override;

  std::optional<zt::Error> InternalErr;
  std::string EndpointName;
  std::optional<Context> LocalizationCtx;
  std::shared_ptr<const Idlang1LocMsgsGetter> Getter;  // null extracts nothing
};

// The management-API fault inside err: the fault of a task failure, or the detail of a SOAP fault
// when that is a management-API fault. The links of err's chain are searched in order.
std::shared_ptr<const idlang1::BaseMethodFault> getIdlang1BaseMethodFault(const zt::Error& err);

// The arguments' values as "%v" texts, in order; the keys are dropped.
std::vector<std::string> flattenIdlang1LocArgs(const std::vector<idlang1::KeyAnyValue>& args);

}  // namespace zt::server::locerrors
