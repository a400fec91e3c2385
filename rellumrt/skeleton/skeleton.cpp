#include "rellumrt/skeleton/skeleton.h"

#include <utility>

#include "platform/http/server/mux.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/bindings/validators.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rest/request.h"

namespace zt::rellumrt::skeleton {

namespace b = bindings;
namespace rest = protocol::server::rest;

namespace {

constexpr std::string_view kUnauthenticated = "example.brannix.rellum.std.errors.unauthenticated";

b::BindingTypePtr Built(const TypeNode* types, std::int16_t i) {
  return BuildType(types, i);
}

void LogDefinitionFailure(const ServiceSpec& spec, const OperationSpec& op, std::string_view what,
                          const Errors& errs) {
  log::Errorf("Error in ConvertToDataDefinition for %s.%s method's %s - %s", spec.skeleton, op.handler, what,
              b::RELLUMerrorsToError(errs).Message());
}

}  // namespace

b::BindingTypePtr BuildType(const TypeNode* types, std::int16_t index) {
  const TypeNode& n = types[index];
  switch (n.code) {
    case TypeCode::kVoid:
      return b::NewVoidType();
    case TypeCode::kString:
      return b::NewStringType();
    case TypeCode::kInteger:
      return b::NewIntegerType();
    case TypeCode::kDouble:
      return b::NewDoubleType();
    case TypeCode::kBoolean:
      return b::NewBooleanType();
    case TypeCode::kSecret:
      return b::NewSecretType();
    case TypeCode::kDateTime:
      return b::NewDateTimeType();
    case TypeCode::kUri:
      return b::NewUriType();
    case TypeCode::kBinary:
      return b::NewBlobType();
    case TypeCode::kOpaque:
      return b::NewOpaqueType();
    case TypeCode::kId:
      return std::make_shared<b::IdType>(std::vector<std::string>{n.name}, std::string());
    case TypeCode::kEnum:
      return std::make_shared<b::EnumType>(n.name, &n.native());
    case TypeCode::kOptional:
      return b::NewOptionalType(Built(types, n.elem));
    case TypeCode::kList:
      return std::make_shared<b::ListType>(Built(types, n.elem), &n.native());
    case TypeCode::kSet:
      return std::make_shared<b::SetType>(Built(types, n.elem), &n.native());
    case TypeCode::kMap:
      return std::make_shared<b::MapType>(Built(types, n.elem), Built(types, n.value), &n.native());
    case TypeCode::kRef: {
      RecordBuilder fn = n.ref;
      return std::make_shared<b::ReferenceType>([fn] { return b::BindingTypePtr(fn()); });
    }
  }
  return nullptr;
}

std::shared_ptr<const b::StructType> BuildRecord(const RecordSpec& record, const TypeNode* types) {
  b::BindingFieldMap fields;
  b::CanonicalFieldMap canonical;
  for (std::uint16_t i = 0; i < record.field_count; ++i) {
    const FieldSpec& f = record.fields[i];
    fields.emplace(f.wire, BuildType(types, f.type));
    canonical.emplace(f.wire, f.native);
  }
  std::vector<b::ValidatorPtr> validators;
  if (record.union_tag != nullptr) {
    std::map<std::string, std::vector<b::FieldData>> cases;
    for (std::uint16_t i = 0; i < record.case_count; ++i) {
      const CaseField& c = record.cases[i];
      auto& list = cases[c.tag_value];
      if (c.field != nullptr) list.push_back(b::FieldData{c.field, c.required});
    }
    validators.push_back(b::NewUnionValidator(record.union_tag, std::move(cases)));
  }
  return std::make_shared<b::StructType>(record.name, std::move(fields), &record.native(), std::move(canonical),
                                         std::move(validators));
}

Skeleton::Skeleton(const ServiceSpec& spec, std::shared_ptr<void> impl)
    : spec_(spec), impl_(std::move(impl)), interface_name_(spec.id) {
  core::InterfaceIdentifier iface(interface_name_);
  for (std::uint8_t i = 0; i < spec_.operation_count; ++i) {
    const char* wire = spec_.operations[i].wire;
    method_identifiers_.emplace(wire, core::MethodIdentifier(iface, wire));
  }
  for (std::uint8_t i = 0; i < spec_.operation_count; ++i) {
    const OperationSpec& op = spec_.operations[i];
    method_metadata_.emplace(op.wire, BuildMetadata(op, false));
  }
}

core::InterfaceDefinition Skeleton::Definition() const {
  return core::InterfaceDefinition(core::InterfaceIdentifier(interface_name_), method_identifiers_);
}

core::InterfaceIdentifier Skeleton::Identifier() const {
  return core::InterfaceIdentifier(interface_name_);
}

const void* Params::Zero(const b::NativeType& type) const {
  zeros_.push_back(b::NativeValue::Zero(type));
  return zeros_.back().Address();
}

const protocol::OperationMetadata* Skeleton::Metadata(std::string_view operation) const {
  auto it = method_metadata_.find(operation);
  return it == method_metadata_.end() ? nullptr : &it->second;
}

std::shared_ptr<const core::MethodDefinition> Skeleton::GetMethodDefinition(
    const core::MethodIdentifier& method) const {
  const protocol::OperationMetadata* m = Metadata(method.Name());
  return m == nullptr ? nullptr : m->MethodDefinition();
}

core::MethodResultPtr Skeleton::Invoke(const core::ExecutionContextPtr& ctx, const core::MethodIdentifier& method,
                                       const data::DataValuePtr& input) {
  for (std::uint8_t i = 0; i < spec_.operation_count; ++i) {
    const OperationSpec& op = spec_.operations[i];
    if (method.Name() == op.wire) return Handle(op, ctx, method, input);
  }
  return ErrorResult({}, "Invalid method call");
}

core::MethodResultPtr Skeleton::Handle(const OperationSpec& op, const core::ExecutionContextPtr& ctx,
                                       const core::MethodIdentifier& method,
                                       const data::DataValuePtr& input) const {
  // 1. The caller must accept a single result.
  auto [accepted, refusal] = core::ValidateServerBindings(ctx, core::BindingAcceptOptions{method.Name(), false, false});
  if (!accepted) return refusal;
  // 2. The operation's own metadata.
  const protocol::OperationMetadata& meta = method_metadata_.at(op.wire);
  b::TypeConverter tc;
  // 3. The parameters, in declaration order; the first that fails ends the call.
  std::vector<b::NativeValue> values;
  if (op.param_count > 0) {
    auto in = data::As<data::StructValue>(input);
    if (in == nullptr) return ErrorInput({}, "Invalid input");
    b::StructValueExtractor extractor(meta.InputType(), in, tc);
    values.reserve(op.param_count);
    for (std::uint8_t i = 0; i < op.param_count; ++i) {
      auto v = extractor.ExtractValue(op.params[i].wire);
      if (!v) return ErrorInput(v.error(), "Invalid input");
      values.push_back(std::move(*v));
    }
  }
  // 4. The provider.
  Outcome out = op.call(impl_.get(), Params(std::move(values)), ctx);
  // 5. Declared errors travel as they are; any other error is the server's fault.
  if (out.error) {
    auto found = meta.ErrorBindingMap().find(out.error->Message());
    if (found == meta.ErrorBindingMap().end()) return ErrorResult({*out.error}, "Invalid error returned by server");
    Errors errs;
    if (const b::StructurePtr* s = platform::errors::As<b::StructurePtr>(*out.error); s != nullptr && *s != nullptr) {
      auto dv = (*s)->GetDataValue__();
      if (dv) {
        if (auto ev = data::As<data::ErrorValue>(*dv)) return core::NewMethodResult(nullptr, ev);
      } else {
        errs = std::move(dv.error());
      }
    } else {
      // An error that only borrows a declared error's name: its record is missing.
      auto dv = tc.ConvertToRellum(b::NativeRef{}, found->second);
      if (!dv) errs = std::move(dv.error());
    }
    return ErrorResult(errs, "Invalid error");
  }
  // 6. The result.
  auto dv = tc.ConvertToRellum(b::NativeRef::To(out.output), meta.OutputType());
  if (!dv) return ErrorResult(dv.error(), "Invalid output");
  return core::NewMethodResult(*dv, nullptr);
}

std::shared_ptr<const b::StructType> Skeleton::InputType(const OperationSpec& op) const {
  b::BindingFieldMap fields;
  b::CanonicalFieldMap canonical;
  for (std::uint8_t i = 0; i < op.param_count; ++i) {
    fields.emplace(op.params[i].wire, BuildType(spec_.types, op.params[i].type));
    canonical.emplace(op.params[i].wire, op.params[i].native);
  }
  return std::make_shared<b::StructType>(std::string(protocol::kOperationInputName), std::move(fields),
                                         &b::StructValueNativeType(), std::move(canonical));
}

protocol::OperationRestMetadata Skeleton::RestMetadata(const OperationSpec& op) const {
  protocol::OperationRestMetadata::Init init;
  for (std::uint8_t i = 0; i < op.param_count; ++i) {
    init.fields.emplace(op.params[i].wire, BuildType(spec_.types, op.params[i].type));
    init.field_name_map.emplace(op.params[i].wire, op.params[i].native);
  }
  const RestSpec& r = op.rest;
  for (std::uint8_t i = 0; i < r.param_count; ++i) {
    const RestParam& p = r.params[i];
    init.params_type_map.emplace(p.path, BuildType(spec_.types, p.type));
    switch (p.where) {
      case RestWhere::kPath:
        init.path_params_name_map.emplace(p.path, p.name);
        break;
      case RestWhere::kQuery:
        init.query_params_name_map.emplace(p.path, p.name);
        break;
      case RestWhere::kBody:
        init.body_param_actual_name = p.path;
        break;
    }
  }
  init.dispatch_param = r.dispatch_param;
  init.http_method = r.http_method;
  init.url_template = r.url_template;
  init.success_code = r.success_code;
  const protocol::StatusByError& statuses = protocol::DeclaredErrorCodeMap();
  for (std::uint8_t i = 0; i < op.error_count; ++i) {
    const char* name = op.errors[i]->name;
    if (auto it = statuses.find(name); it != statuses.end()) init.error_code_map.emplace(name, it->second);
    if (name == kUnauthenticated) {
      init.error_headers_name_map.emplace(name, protocol::StringMap{{"challenge", "WWW-Authenticate"}});
    }
  }
  return protocol::OperationRestMetadata(std::move(init));
}

std::shared_ptr<const core::MethodDefinition> Skeleton::BuildMethodDefinition(const OperationSpec& op,
                                                                             bool is_task) const {
  b::TypeConverter tc;
  auto input = tc.ConvertToDataDefinition(InputType(op));
  if (!input) {
    LogDefinitionFailure(spec_, op, "input", input.error());
    return nullptr;
  }
  auto output = tc.ConvertToDataDefinition(is_task ? b::NewStringType() : BuildType(spec_.types, op.output));
  if (!output) {
    LogDefinitionFailure(spec_, op, "output", output.error());
    return nullptr;
  }
  std::vector<data::ErrorDefinitionPtr> errors;
  for (std::uint8_t i = 0; i < op.error_count; ++i) {
    const ErrorSpec& e = *op.errors[i];
    auto def = tc.ConvertToDataDefinition(e.binding());
    data::ErrorDefinitionPtr err = def ? std::dynamic_pointer_cast<const data::ErrorDefinition>(*def) : nullptr;
    if (err == nullptr) {
      Errors errs = def ? Errors{} : def.error();
      LogDefinitionFailure(spec_, op, std::string("rellumStdErrors_.") + e.record + " error", errs);
      return nullptr;
    }
    errors.push_back(std::move(err));
  }
  return std::make_shared<const core::MethodDefinition>(core::NewMethodDefinition(
      core::MethodIdentifier(core::InterfaceIdentifier(interface_name_), op.wire), std::move(*input),
      std::move(*output), std::move(errors)));
}

protocol::OperationMetadata Skeleton::BuildMetadata(const OperationSpec& op, bool is_task) const {
  protocol::OperationMetadata::Init init;
  init.method_definition = BuildMethodDefinition(op, is_task);
  init.output_type = is_task ? b::NewStringType() : BuildType(spec_.types, op.output);
  for (std::uint8_t i = 0; i < op.error_count; ++i) {
    init.error_binding_map.emplace(op.errors[i]->name, op.errors[i]->binding());
  }
  init.input_type = InputType(op);
  init.rest_metadata = RestMetadata(op);
  return protocol::OperationMetadata(std::move(init));
}

core::MethodResultPtr Skeleton::ErrorResult(const Errors& errs, std::string_view msg) {
  log::Error(msg);
  return core::NewMethodResult(nullptr, b::CreateErrorValueFromMessages(b::INTERNAL_SERVER_ERROR_DEF(), errs));
}

core::MethodResultPtr Skeleton::ErrorInput(const Errors& errs, std::string_view msg) {
  log::Error(msg);
  return core::NewMethodResult(nullptr, b::CreateErrorValueFromMessages(b::INVALID_ARGUMENT_ERROR_DEF(), errs));
}

void Skeleton::RegisterRoutesHandlers(rest::Router& router, core::APIProviderPtr provider,
                                      std::vector<rest::ApplicationContextBuilderPtr> app_ctx_builders,
                                      std::vector<rest::SecurityContextBuilderPtr> sec_ctx_builders,
                                      std::vector<rest::RequestHandlerOption> opts) const {
  opts.push_back(rest::WithApplicationContextBuilders(std::move(app_ctx_builders)));
  opts.push_back(rest::WithSecurityContextBuilders(std::move(sec_ctx_builders)));
  for (std::uint8_t i = 0; i < spec_.route_count; ++i) {
    const OperationSpec& op = spec_.operations[spec_.route_order[i]];
    const protocol::OperationMetadata& meta = method_metadata_.at(op.wire);
    rest::Route& route = router.AddRoute();
    route.Methods({op.rest.http_method});
    route.Path(op.rest.url_template);
    std::string_view dispatch = op.rest.dispatch_param;
    if (!dispatch.empty()) {
      constexpr std::string_view kAction = "action=";
      std::string verb(dispatch.starts_with(kAction) ? dispatch.substr(kAction.size()) : dispatch);
      route.MatcherFunc([verb](const rest::HttpRequest& request, rest::RouteMatch&) {
        return MatchesAction(request.raw_query, verb);
      });
    }
    route.Handler(rest::NewRequestHandler(meta, provider, opts));
  }
  router.AddNotFoundHandler(&NotFoundReply);
  router.AddMethodNotAllowedHandler(&NotFoundReply);
}

bool MatchesAction(std::string_view raw_query, std::string_view verb) {
  auto query = rest::ParseRELLUMQuery(raw_query);
  if (!query) return false;
  auto it = query->find("action");
  if (it == query->end() || it->second.size() != 1 || !it->second[0].has_value()) return false;
  return *it->second[0] == verb;
}

void NotFoundReply(const rest::HttpRequest&, rest::HttpResponseWriter& writer) {
  auto ev = b::CreateErrorValueFromMessages(b::NOT_FOUND_ERROR_DEF(),
                                            {l10n::NewRuntimeError("rellum.protocol.server.rest.http_not_found")});
  auto text = data::serializers::cleanjson::NewDataValueToJsonEncoder().Encode(ev);
  platform::http::server::WriteError(writer, text ? *text : std::string(), 404);
}

}  // namespace zt::rellumrt::skeleton
