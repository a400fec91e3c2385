#include "rellumrt/provider/local/local.h"

#include <mutex>
#include <utility>

#include "platform/fmt/gofmt.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::provider::local {
namespace errors = ::zt::platform::errors;
namespace {

core::MethodResultPtr ErrorResult(const data::ErrorDefinitionPtr& def, std::string id, std::string arg_name,
                                  std::string_view arg) {
  return core::NewErrorResult(
      bindings::CreateErrorValueFromMessageId(def, std::move(id), {{std::move(arg_name), std::string(arg)}}));
}

// The messages of a reported error against the operation's errors: those of its definition's
// Validate, or one "rellum.method.status.errors.invalid" for an error the operation may not report.
Errors validateError(const data::ErrorValuePtr& error, const core::MethodDefinition& def) {
  if (def.HasErrorDefinition(error->Name())) return def.ErrorDefinition(error->Name())->Validate(error);
  Error err = l10n::NewRuntimeError("rellum.method.status.errors.invalid",
                                    {{"errorName", error->Name()}, {"methodName", def.Identifier().Name()}});
  log::Error(err.Message());
  return {std::move(err)};
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

Result<LocalProviderPtr> NewLocalProvider(std::string name, bool load_introspection) {
  if (name.empty()) name = "LocalProvider";
  ZT_TRY(auto introspector, introspection::NewLocalProviderIntrospector(name));
  auto provider = std::make_shared<LocalProvider>(std::move(name), std::move(introspector));
  if (load_introspection) {
    log::Info("Loading Introspection Services");
    ZT_CHECK(provider->AddInterfaces(provider->Introspector()->GetIntrospectionServices()));
  }
  return provider;
}

Status LocalProvider::AddInterface(ApiInterfacePtr service) {
  if (service == nullptr) return errors::Fail(errors::New("interface cannot be nil"));
  std::string id = service->Identifier().Name();
  {
    std::unique_lock lock(mu_);
    if (service_map_.contains(id)) {
      static constexpr std::string_view kDuplicate = "Duplicate interface %s found. Registration failed ";
      log::Errorf(kDuplicate, id);
      return errors::Fail(errors::New(platform::gofmt::Sprintf(kDuplicate, id)));
    }
    service_map_.emplace(id, service);
    introspector_->AddService(id, std::move(service));
  }
  log::Info("Registered service ", id);
  return {};
}

Status LocalProvider::AddInterfaces(const std::vector<ApiInterfacePtr>* services) {
  if (services == nullptr) return errors::Fail(errors::New("interfaces cannot be nil"));
  for (const auto& svc : *services)
    ZT_CHECK(AddInterface(svc));
  return {};
}

Status LocalProvider::RegisterInterfaces(const std::vector<DualInterfacePtr>* services) {
  if (services == nullptr) return errors::Fail(errors::New("interfaces cannot be nil"));
  for (const auto& svc : *services)
    ZT_CHECK(AddInterface(svc));
  return {};
}

std::string LocalProvider::ComputeCheckSum() const {
  return introspector_->GetCheckSum();
}

ApiInterfacePtr LocalProvider::Find(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = service_map_.find(id);
  return it == service_map_.end() ? nullptr : it->second;
}

core::MethodResultPtr LocalProvider::Invoke(std::string_view service_id, std::string_view operation_id,
                                            const data::DataValuePtr& input,
                                            const core::ExecutionContextPtr& ctx) {
  log::Debugf("Searching for service %s", service_id);
  auto service = Find(service_id);
  if (service == nullptr) {
    return ErrorResult(bindings::OP_NOT_FOUND_ERROR_DEF(), "rellum.method.input.invalid.interface",
                       "serviceId", service_id);
  }

  log::Debugf("Searching for operation %s", operation_id);
  core::MethodIdentifier method{core::InterfaceIdentifier{std::string(service_id)},
                                std::string(operation_id)};
  auto def = service->GetMethodDefinition(method);
  if (def == nullptr) {
    return ErrorResult(bindings::OP_NOT_FOUND_ERROR_DEF(), "rellum.method.input.invalid.method", "methodId",
                       operation_id);
  }

  log::Debug("Validating input");
  if (input == nullptr || input->Type() != data::DataType::kStructure) {
    log::Error("Expected input of type STRUCTURE but found nil");
    return ErrorResult(bindings::INVALID_ARGUMENT_ERROR_DEF(), "rellum.method.input.invalid", "methodId",
                       operation_id);
  }
  const auto& input_def = def->InputDefinition();
  if (input_def == nullptr || input_def->Type() != data::DataType::kStructure) {
    log::Error("rellum.method.input.invalid.definition ");
    return ErrorResult(bindings::INTERNAL_SERVER_ERROR_DEF(), "rellum.method.input.invalid.definition",
                       "methodId", operation_id);
  }

  log::Debug("Invoking operation");
  core::MethodResultPtr result = service->Invoke(ctx, method, input);

  log::Debug("Validating output");
  static const data::DataDefinitionPtr kTaskOutput = std::make_shared<data::StringDefinition>();
  const data::DataDefinitionPtr& output_def =
      EndsWith(operation_id, core::TaskInvocationString) ? kTaskOutput : def->OutputDefinition();

  if (result->IsResponseStream()) return result;

  if (result->IsSuccess()) {
    data::DataValuePtr output = result->Output();
    Errors msgs = output_def != nullptr ? output_def->Validate(output) : Errors{};
    if (msgs.empty()) {
      log::Debug("Request processing complete");
      return core::NewDataResult(std::move(output));
    }
    log::Errorf("Output validation failed for method %s", operation_id);
    return core::NewMethodResult(
        nullptr, bindings::CreateErrorValueFromMessages(bindings::INTERNAL_SERVER_ERROR_DEF(), msgs));
  }

  data::ErrorValuePtr error = result->Error();
  Errors msgs = validateError(error, *def);
  if (!msgs.empty()) {
    return core::NewMethodResult(nullptr, bindings::CreateErrorValueFromErrorValueAndMessages(
                                              bindings::INTERNAL_SERVER_ERROR_DEF(), error, msgs));
  }
  return core::NewMethodResult(nullptr, std::move(error));
}

}  // namespace zt::rellumrt::provider::local
