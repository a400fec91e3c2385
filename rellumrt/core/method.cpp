#include "rellumrt/core/method.h"

#include <algorithm>
#include <any>
#include <utility>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/core/context.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::core {

std::string MethodIdentifier::FullyQualifiedName() const {
  std::string out = interface_identifier_.Name();
  out.append(MethodNameDelimiter()).append(method_name_);
  return out;
}

const std::vector<data::ErrorDefinitionPtr>& AllowedErrors() {
  static const std::vector<data::ErrorDefinitionPtr> allowed = {
      bindings::INTERNAL_SERVER_ERROR_DEF(), bindings::INVALID_ARGUMENT_ERROR_DEF(),
      bindings::UNEXPECTED_INPUT_ERROR_DEF(), bindings::OP_NOT_FOUND_ERROR_DEF()};
  return allowed;
}

MethodDefinition NewMethodDefinition(MethodIdentifier id, data::DataDefinitionPtr input,
                                     data::DataDefinitionPtr output,
                                     std::vector<data::ErrorDefinitionPtr> errors) {
  if (input == nullptr) {
    log::Errorf("Input data definition of the MethodIdentifier: %s is missing.", id.FullyQualifiedName());
    return MethodDefinition();
  }
  if (output == nullptr) {
    log::Errorf("Output data definition of the MethodIdentifier: %s is missing.", id.FullyQualifiedName());
    return MethodDefinition();
  }
  MethodDefinition def;
  def.id_ = std::move(id);
  def.input_ = std::move(input);
  def.output_ = std::move(output);
  for (const auto& e : AllowedErrors())
    def.error_definition_map_[e->Name()] = e;
  for (auto& e : errors) {
    if (e == nullptr) continue;
    def.error_definition_map_[e->Name()] = std::move(e);
  }
  return def;
}

std::vector<data::ErrorDefinitionPtr> MethodDefinition::ErrorDefinitions() const {
  std::vector<data::ErrorDefinitionPtr> out;
  out.reserve(error_definition_map_.size());
  for (const auto& [name, def] : error_definition_map_)
    out.push_back(def);
  return out;
}

data::ErrorDefinitionPtr MethodDefinition::ErrorDefinition(std::string_view name) const {
  auto it = error_definition_map_.find(name);
  if (it == error_definition_map_.end()) return std::make_shared<const data::ErrorDefinition>();
  return it->second;
}

bool MethodDefinition::HasErrorDefinition(std::string_view name) const {
  return error_definition_map_.find(name) != error_definition_map_.end();
}

std::string MethodDefinition::String() const {
  std::string out;
  if (!id_.GetInterfaceIdentifier().Name().empty() || !id_.Name().empty()) {
    out.append("Name: ").append(id_.FullyQualifiedName());
  }
  if (input_ != nullptr) out.append("Input: ").append(input_->String());
  if (output_ != nullptr) out.append("Output: ").append(output_->String());
  for (const auto& [name, def] : error_definition_map_)
    out.append("Error: ").append(name);
  return out;
}

ResponseTypePtr NewResponseType(bool mono, bool stream) {
  return std::make_shared<const ResponseType>(mono, stream);
}

const ResponseTypePtr& OnlyMonoResponse() {
  static const ResponseTypePtr r = NewResponseType(true, false);
  return r;
}

const ResponseTypePtr& OnlyStreamResponse() {
  static const ResponseTypePtr r = NewResponseType(false, true);
  return r;
}

const ResponseTypePtr& MonoAndStreamRespose() {
  static const ResponseTypePtr r = NewResponseType(true, true);
  return r;
}

ResponseTypePtr AcceptableResponseType(const zt::Context& ctx) {
  auto v = ConnectionMetadata(ctx, kResponseTypeMetadata);
  if (v) {
    if (const auto* r = std::any_cast<ResponseTypePtr>(&*v); r != nullptr && *r != nullptr) return *r;
  }
  return OnlyMonoResponse();
}

bool ClientAcceptsStream(const zt::Context& ctx) {
  return AcceptableResponseType(ctx)->AcceptsStreamResponse();
}

bool ClientAcceptsMono(const zt::Context& ctx) {
  return AcceptableResponseType(ctx)->AcceptsMonoResponse();
}

std::pair<bool, MethodResultPtr> ValidateServerBindings(const ExecutionContextPtr& ctx,
                                                        const BindingAcceptOptions& options) {
  auto invalid_request = [](std::string id) {
    return bindings::CreateErrorValueFromMessages(bindings::INVALID_REQUEST_ERROR_DEF(),
                                                  {l10n::NewRuntimeErrorNoParam(std::move(id))});
  };
  const zt::Context call = ctx != nullptr ? ctx->GetContext() : zt::Context::Background();
  if (options.IsStream && !ClientAcceptsStream(call)) {
    auto err = invalid_request("rellum.protocol.server.response.stream_type_not_acceptable");
    ExecutionContextPtr ec = ctx != nullptr ? ctx : NewExecutionContext(nullptr, nullptr);
    return {false, NewStreamErrorMethodResult(*ec, std::move(err))};
  }
  if (!options.IsStream && !ClientAcceptsMono(call)) {
    return {false,
            NewErrorResult(invalid_request("rellum.protocol.server.response.mono_type_not_acceptable"))};
  }
  if (options.IsTaskOnly && !options.MethodName.ends_with(TaskInvocationString)) {
    return {false,
            NewErrorResult(invalid_request("rellum.protocol.server.response.non_task_not_acceptable"))};
  }
  return {true, nullptr};
}

}  // namespace zt::rellumrt::core
