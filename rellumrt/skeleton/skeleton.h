// The generic engine behind every generated API service skeleton.
//
// The binding generator (tools/gen/bindgen.py) describes each package, service, operation and
// record by constant tables: a package's type nodes (one per distinct field, parameter or result
// type), record tables (fields, union cases) and service tables (operations with their parameters,
// declared errors and REST form). The engine turns them into binding types, operation metadata and
// method definitions, and runs the handler steps of every operation; the generated code adds only
// the native records, the provider interfaces and one small typed thunk per operation that calls
// the provider with the extracted parameters.
//
// Tables are constant data; a Skeleton is built once and only read afterwards, so any number of
// calls may run on one skeleton at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/core/method.h"
#include "rellumrt/protocol/operation_metadata.h"
#include "rellumrt/protocol/server/rest/handler.h"
#include "rellumrt/protocol/server/rest/router.h"
#include "rellumrt/skeleton/tables.h"

namespace zt::rellumrt::skeleton {

// A declared standard error: its full name, its record's native name and its binding type.
struct ErrorSpec {
  const char* name;
  const char* record;
  std::shared_ptr<const bindings::ErrorType> (*binding)();
};

enum class RestWhere : std::uint8_t { kPath, kQuery, kBody };

// One value that travels in the path, the query or as the whole body. path: the parameter's
// wire name, or for a structure parameter spread over the query "param.field"; name: the path
// variable or query key (unused for the body).
struct RestParam {
  RestWhere where;
  const char* path;
  const char* name;
  std::int16_t type;
};

struct RestSpec {
  const char* http_method;  // "null" for an operation without REST mapping
  const char* url_template;
  const char* dispatch_param;
  int success_code;
  const RestParam* params;
  std::uint8_t param_count;
};

// The parameters as the handler extracted them, in declaration order.
class Params {
 public:
  explicit Params(std::vector<bindings::NativeValue> values) : values_(std::move(values)) {}

  // The value as T; a value of another native form (or no value) gives T's zero value.
  template <class T>
  T Get(std::size_t i) const {
    if (i < values_.size()) {
      if (T* v = values_[i].Get<T>()) return *v;
    }
    return T{};
  }
  // The value as T without a copy (the generated thunks hand the provider references); a value of
  // another native form (or no value) gives a zero T. Valid while the Params live.
  template <class T>
  const T& Ref(std::size_t i) const {
    if (i < values_.size()) {
      if (const T* v = values_[i].Get<T>()) return *v;
    }
    return *static_cast<const T*>(Zero(bindings::NativeTypeOf<T>()));
  }
  // An optional parameter: absent when no value was extracted.
  template <class T>
  std::optional<T> Opt(std::size_t i) const {
    if (i < values_.size()) {
      if (T* v = values_[i].Get<T>()) return *v;
    }
    return std::nullopt;
  }

 private:
  // A new zero value of the type, kept with the parameters; made through the type's descriptor,
  // so that a thunk instantiates no constructor of T. The Params of a call serve that one call.
  const void* Zero(const bindings::NativeType& type) const;

  std::vector<bindings::NativeValue> values_;
  mutable std::vector<bindings::NativeValue> zeros_;
};

// What a provider method gave: its result (none for a void operation) and its error.
struct Outcome {
  bindings::NativeValue output;
  std::optional<Error> error;

  template <class T>
    requires(!std::is_void_v<T>)
  static Outcome Of(Result<T> r) {
    if (!r) return Outcome{{}, std::move(r.error())};
    return Outcome{bindings::NativeValue::Of<T>(std::move(*r)), std::nullopt};
  }
  static Outcome Of(Status s) {
    if (!s) return Outcome{{}, std::move(s.error())};
    return Outcome{};
  }
  // A provider method declared without an error.
  template <class T>
  static Outcome Value(T v) {
    return Outcome{bindings::NativeValue::Of<T>(std::move(v)), std::nullopt};
  }
};

// Calls the provider (type-erased) with the parameters and the call's context.
using Thunk = Outcome (*)(void* impl, const Params& params, const core::ExecutionContextPtr& ctx);

struct OperationSpec {
  const char* wire;     // "rotate_password"
  const char* handler;  // "rotatePassword"
  const FieldSpec* params;
  std::uint8_t param_count;
  std::int16_t output;  // type index
  const ErrorSpec* const* errors;
  std::uint8_t error_count;
  RestSpec rest;
  Thunk call;
};

struct ServiceSpec {
  const char* id;          // "example.brannix.corvel.namespace_management.clusters"
  const char* skeleton;    // "ClustersApiInterface", in log texts
  const OperationSpec* operations;  // declaration order
  std::uint8_t operation_count;
  const std::uint8_t* route_order;  // operation indexes in route registration order
  std::uint8_t route_count;         // operations with a REST mapping
  const TypeNode* types;
};

// The skeleton of one service over its tables. The generated <Service>ApiInterface derives from
// it and hands it the provider.
class Skeleton : public core::ApiInterface {
 public:
  Skeleton(const ServiceSpec& spec, std::shared_ptr<void> impl);

  core::InterfaceDefinition Definition() const override;
  core::InterfaceIdentifier Identifier() const override;
  core::MethodResultPtr Invoke(const core::ExecutionContextPtr& ctx, const core::MethodIdentifier& method,
                               const data::DataValuePtr& input) override;
  std::shared_ptr<const core::MethodDefinition> GetMethodDefinition(
      const core::MethodIdentifier& method) const override;

  // Adds the REST routes of the operations in the service's route order, then the two 404
  // responders.
  void RegisterRoutesHandlers(protocol::server::rest::Router& router, core::APIProviderPtr provider,
                              std::vector<protocol::server::rest::ApplicationContextBuilderPtr> app_ctx_builders,
                              std::vector<protocol::server::rest::SecurityContextBuilderPtr> sec_ctx_builders,
                              std::vector<protocol::server::rest::RequestHandlerOption> opts) const;

  // The stored metadata of an operation (by wire name), or null.
  const protocol::OperationMetadata* Metadata(std::string_view operation) const;

  // The builders of one operation, as the constructor runs them (isTask: the task form, whose
  // output is a string).
  protocol::OperationMetadata BuildMetadata(const OperationSpec& op, bool is_task) const;
  std::shared_ptr<const core::MethodDefinition> BuildMethodDefinition(const OperationSpec& op, bool is_task) const;
  std::shared_ptr<const bindings::StructType> InputType(const OperationSpec& op) const;
  protocol::OperationRestMetadata RestMetadata(const OperationSpec& op) const;

  // The error results of the service: internal_server_error (create<Service>ErrorResult) and
  // invalid_argument (create<Service>ErrorInput) carrying the runtime errors of errs; msg is logged.
  static core::MethodResultPtr ErrorResult(const Errors& errs, std::string_view msg);
  static core::MethodResultPtr ErrorInput(const Errors& errs, std::string_view msg);

  const ServiceSpec& Spec() const { return spec_; }

 protected:
  void* Impl() const { return impl_.get(); }

 private:
  core::MethodResultPtr Handle(const OperationSpec& op, const core::ExecutionContextPtr& ctx,
                               const core::MethodIdentifier& method, const data::DataValuePtr& input) const;

  const ServiceSpec& spec_;
  std::shared_ptr<void> impl_;
  std::string interface_name_;
  std::map<std::string, core::MethodIdentifier> method_identifiers_;
  std::map<std::string, protocol::OperationMetadata, std::less<>> method_metadata_;
};

// The HTTP matcher of an operation selected by "action=<verb>": true only when the query holds
// the key "action" exactly once, with a value, and that value is the verb.
bool MatchesAction(std::string_view raw_query, std::string_view verb);

// The 404 reply of every skeleton's not-found and method-not-allowed handlers.
void NotFoundReply(const protocol::server::rest::HttpRequest& request,
                   protocol::server::rest::HttpResponseWriter& writer);

}  // namespace zt::rellumrt::skeleton
