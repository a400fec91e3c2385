#include "server/locerrors/idlang1.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "platform/fmt/gofmt.h"

namespace zt::server::locerrors {
namespace {

namespace gofmt = platform::gofmt;

constexpr std::string_view kNotFoundID = "corvel.zeltor.resource.notfound";
constexpr std::string_view kApiErrorID = "corvel.zeltor.api.error";
constexpr std::string_view kApiIOErrorID = "corvel.zeltor.api.ioerror";

// A message that carries a text the remote service already localized.
LocalizableMessage LocalizedTextMsg(const std::string& text) {
  LocalizableMessage msg;
  msg.DefaultMessage = text;
  msg.Localized = text;
  return msg;
}

std::vector<LocalizableMessage> HostFaultMsgs(const std::vector<idlang1::LocalizedMethodFault>& faults) {
  std::vector<LocalizableMessage> out;
  out.reserve(faults.size());
  for (const auto& f : faults)
    out.push_back(LocalizedTextMsg(f.LocalizedMessage));
  return out;
}

std::string AnyText(const idlang1::AnyValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else {
          return gofmt::V(v);
        }
      },
      value);
}

}  // namespace

std::vector<LocalizableMessage> idlang1LocMsgsFromLocalizedMsgs::GetLocMsgsFromMethodFault(
    const idlang1::BaseMethodFault& fault) const {
  std::vector<LocalizableMessage> out;
  const idlang1::MethodFault* mf = &fault.GetMethodFault();
  while (mf != nullptr && mf->FaultCause != nullptr) {
    const idlang1::LocalizedMethodFault& cause = *mf->FaultCause;
    if (!cause.LocalizedMessage.empty()) out.push_back(LocalizedTextMsg(cause.LocalizedMessage));
    mf = cause.Fault ? &cause.Fault->GetMethodFault() : nullptr;
  }
  return out;
}

std::vector<LocalizableMessage> idlang1LocMsgsFromFaultMsgs::GetLocMsgsFromMethodFault(
    const idlang1::BaseMethodFault& fault) const {
  std::vector<LocalizableMessage> out;
  const idlang1::MethodFault* mf = &fault.GetMethodFault();
  while (mf != nullptr) {
    for (const auto& entry : mf->FaultMessage) {
      LocalizableMessage msg;
      msg.Id = entry.Key;
      msg.DefaultMessage = entry.Message;
      msg.Args = flattenIdlang1LocArgs(entry.Arg);
      out.push_back(std::move(msg));
    }
    mf = mf->FaultCause && mf->FaultCause->Fault ? &mf->FaultCause->Fault->GetMethodFault() : nullptr;
  }
  return out;
}

std::vector<LocalizableMessage> corveldLocMsgsGetter::GetLocMsgsFromMethodFault(
    const idlang1::BaseMethodFault& fault) const {
  if (const auto* errs = fault.NoCompatibleHostErrors()) return HostFaultMsgs(*errs);
  if (const auto* hosts = fault.GenericLoadwiseHostFaults()) return HostFaultMsgs(*hosts);
  return idlang1LocMsgsFromLocalizedMsgs().GetLocMsgsFromMethodFault(fault);
}

std::shared_ptr<const Idlang1LocMsgsGetter> LocMsgsFromLocalizedMsgs() {
  static const auto getter = std::make_shared<const idlang1LocMsgsFromLocalizedMsgs>();
  return getter;
}

std::shared_ptr<const Idlang1LocMsgsGetter> LocMsgsFromFaultMsgs() {
  static const auto getter = std::make_shared<const idlang1LocMsgsFromFaultMsgs>();
  return getter;
}

std::shared_ptr<const Idlang1LocMsgsGetter> CorveldLocMsgsGetter() {
  static const auto getter = std::make_shared<const corveldLocMsgsGetter>();
  return getter;
}

zt::Error NewCorveldApiError(const Context& ctx, zt::Error err) {
  return ToError(std::make_shared<Idlang1ApiError>(std::move(err), std::string(kCorveldEndpointName), ctx,
                                                   CorveldLocMsgsGetter()));
}

std::string Idlang1ApiError::ErrorText() const {
  return gofmt::Sprintf("API call to %s failed. Details '%v'", EndpointName, InternalErr);
}

std::vector<LocalizableMessage> Idlang1ApiError::GetLocMsgs() const {
  const Context ctx = LocalizationCtx ? *LocalizationCtx : Context::Background();
  const std::shared_ptr<const MsgCatalog> catalog = ErrMsgMap();

  std::vector<LocalizableMessage> out = Msgs;
  std::shared_ptr<const idlang1::BaseMethodFault> fault;
  if (InternalErr) fault = getIdlang1BaseMethodFault(*InternalErr);
  const std::string err_text = gofmt::V(InternalErr);

  if (fault == nullptr) {
    out.push_back(pkg::locerror::CreateSingleLocMsgCtx(ctx, *catalog, kApiIOErrorID, EndpointName, err_text));
    return out;
  }
  if (const idlang1::ManagedObjectReference* obj = fault->ManagedObjectNotFoundObj()) {
    out.push_back(pkg::locerror::CreateSingleLocMsgCtx(ctx, *catalog, kNotFoundID, obj->Type, obj->Value));
    return out;
  }
  out.push_back(pkg::locerror::CreateSingleLocMsgCtx(ctx, *catalog, kApiErrorID, EndpointName, err_text));
  if (Getter != nullptr) {
    for (auto& m : Getter->GetLocMsgsFromMethodFault(*fault))
      out.push_back(std::move(m));
  }
  return out;
}

std::shared_ptr<const idlang1::BaseMethodFault> getIdlang1BaseMethodFault(const zt::Error& err) {
  for (const zt::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const auto* task = e->Payload<idlang1::TaskFailure>()) return task->Fault.Fault;
    if (const auto* soap = e->Payload<idlang1::SoapFault>()) return soap->Detail;
  }
  return nullptr;
}

std::vector<std::string> flattenIdlang1LocArgs(const std::vector<idlang1::KeyAnyValue>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args)
    out.push_back(AnyText(a.Value));
  return out;
}

}  // namespace zt::server::locerrors
