// Services and operations as the framework sees them: identifiers, method definitions, the
// interfaces through which calls travel, response forms and the server binding check.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "rellumrt/core/context.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::core {


// The operation-id suffix that selects the task form of an operation.
inline constexpr std::string_view TaskInvocationString = "$task";

class InterfaceIdentifier {
 public:
  InterfaceIdentifier() = default;
  explicit InterfaceIdentifier(std::string name) : interface_name_(std::move(name)) {}
  const std::string& Name() const { return interface_name_; }
  const std::string& String() const { return interface_name_; }
  bool Equals(const InterfaceIdentifier& other) const { return interface_name_ == other.interface_name_; }

 private:
  std::string interface_name_;
};

class MethodIdentifier {
 public:
  MethodIdentifier() = default;
  MethodIdentifier(InterfaceIdentifier iface, std::string method)
      : interface_identifier_(std::move(iface)), method_name_(std::move(method)) {}
  const std::string& Name() const { return method_name_; }
  const InterfaceIdentifier& GetInterfaceIdentifier() const { return interface_identifier_; }
  static std::string_view MethodNameDelimiter() { return "."; }
  // "<interface>.<method>".
  std::string FullyQualifiedName() const;

 private:
  InterfaceIdentifier interface_identifier_;
  std::string method_name_;
};

class InterfaceDefinition {
 public:
  InterfaceDefinition() = default;
  InterfaceDefinition(InterfaceIdentifier id, std::map<std::string, MethodIdentifier> method_ids)
      : id_(std::move(id)), method_ids_(std::move(method_ids)) {}
  const InterfaceIdentifier& Identifier() const { return id_; }
  std::map<std::string, MethodIdentifier>& MethodIdentifiers() { return method_ids_; }
  const std::map<std::string, MethodIdentifier>& MethodIdentifiers() const { return method_ids_; }
  // Same identifier name, whatever the operations.
  bool Equals(const InterfaceDefinition& other) const { return id_.Equals(other.id_); }

 private:
  InterfaceIdentifier id_;
  std::map<std::string, MethodIdentifier> method_ids_;
};

class MethodDefinition {
 public:
  // The empty definition.
  MethodDefinition() = default;

  const MethodIdentifier& Identifier() const { return id_; }
  const data::DataDefinitionPtr& InputDefinition() const { return input_; }
  const data::DataDefinitionPtr& OutputDefinition() const { return output_; }
  // Ordered by name.
  std::vector<data::ErrorDefinitionPtr> ErrorDefinitions() const;
  // The definition of that name, or the empty error definition.
  data::ErrorDefinitionPtr ErrorDefinition(std::string_view name) const;
  bool HasErrorDefinition(std::string_view name) const;
  // "Name: a.b.cInput: STRUCTUREOutput: VOIDError: ..."
  std::string String() const;

 private:
  friend MethodDefinition NewMethodDefinition(MethodIdentifier, data::DataDefinitionPtr,
                                              data::DataDefinitionPtr, std::vector<data::ErrorDefinitionPtr>);
  MethodIdentifier id_;
  data::DataDefinitionPtr input_;
  data::DataDefinitionPtr output_;
  std::map<std::string, data::ErrorDefinitionPtr, std::less<>> error_definition_map_;
};

// The error map holds the allowed errors, replaced by given definitions of the same name. A
// missing input or output definition is logged and gives the empty definition.
MethodDefinition NewMethodDefinition(MethodIdentifier id, data::DataDefinitionPtr input,
                                     data::DataDefinitionPtr output,
                                     std::vector<data::ErrorDefinitionPtr> errors);

// The errors every operation may report besides its declared ones: internal_server_error,
// invalid_argument, unexpected_input and operation_not_found, in this order.
const std::vector<data::ErrorDefinitionPtr>& AllowedErrors();

// One registered service.
class ApiInterface {
 public:
  virtual ~ApiInterface() = default;
  virtual InterfaceDefinition Definition() const = 0;
  virtual InterfaceIdentifier Identifier() const = 0;
  virtual MethodResultPtr Invoke(const ExecutionContextPtr& ctx, const MethodIdentifier& method,
                                 const data::DataValuePtr& input) = 0;
  // The operation's definition, or null for an operation the service does not have.
  virtual std::shared_ptr<const MethodDefinition> GetMethodDefinition(
      const MethodIdentifier& method) const = 0;
};

// A provider chain (the local provider and every filter in front of it).
class APIProvider {
 public:
  virtual ~APIProvider() = default;
  virtual MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                                 const data::DataValuePtr& input, const ExecutionContextPtr& ctx) = 0;
};
using APIProviderPtr = std::shared_ptr<APIProvider>;
using APIProviderDecorator = std::function<APIProviderPtr(APIProviderPtr)>;

// Which result forms a caller accepts.
class ResponseType {
 public:
  ResponseType(bool mono, bool stream) : mono_response_(mono), stream_response_(stream) {}
  bool AcceptsMonoResponse() const { return mono_response_; }
  bool AcceptsStreamResponse() const { return stream_response_; }

 private:
  bool mono_response_;
  bool stream_response_;
};
using ResponseTypePtr = std::shared_ptr<const ResponseType>;
ResponseTypePtr NewResponseType(bool mono, bool stream);
const ResponseTypePtr& OnlyMonoResponse();
const ResponseTypePtr& OnlyStreamResponse();
const ResponseTypePtr& MonoAndStreamRespose();

// The response type stored in the context under kResponseTypeMetadata (a ResponseTypePtr), or
// OnlyMonoResponse when none is.
ResponseTypePtr AcceptableResponseType(const zt::Context& ctx);
bool ClientAcceptsStream(const zt::Context& ctx);
bool ClientAcceptsMono(const zt::Context& ctx);

struct BindingAcceptOptions {
  std::string MethodName;
  bool IsStream = false;
  bool IsTaskOnly = false;
};

// Whether the caller can take the operation's result form; when not, the error result to answer
// with (an invalid_request error value).
std::pair<bool, MethodResultPtr> ValidateServerBindings(const ExecutionContextPtr& ctx,
                                                        const BindingAcceptOptions& options);

}  // namespace zt::rellumrt::core
