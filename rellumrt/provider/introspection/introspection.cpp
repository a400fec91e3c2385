#include "rellumrt/provider/introspection/introspection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::provider::introspection {
namespace {

using data::DataDefinitionPtr;
using data::DataType;

DataDefinitionPtr StringDef() {
  static const DataDefinitionPtr def = std::make_shared<data::StringDefinition>();
  return def;
}

DataDefinitionPtr ListOfStringsDef() {
  static const DataDefinitionPtr def = std::make_shared<data::ListDefinition>(StringDef());
  return def;
}

// "operation-input" with the given string fields.
DataDefinitionPtr InputDef(std::initializer_list<std::string_view> fields) {
  auto map = std::make_shared<data::DefinitionMap>();
  for (auto f : fields)
    (*map)[std::string(f)] = StringDef();
  return data::NewStructDefinition(std::string(OPERATION_INPUT), std::move(map));
}

DataDefinitionPtr StructDef(std::string_view name, data::DefinitionMap fields) {
  return data::NewStructDefinition(std::string(name),
                                   std::make_shared<data::DefinitionMap>(std::move(fields)));
}

core::MethodResultPtr NotFound(std::string id, std::map<std::string, std::string> args) {
  Errors errs{l10n::NewRuntimeError(std::move(id), std::move(args))};
  return core::NewErrorResult(bindings::CreateErrorValueFromMessages(bindings::NOT_FOUND_ERROR_DEF(), errs));
}

core::MethodResultPtr ServiceNotFound(std::string_view service_id) {
  return NotFound("rellum.introspection.service.not_found", {{"serviceName", std::string(service_id)}});
}

// A field of the input read as text; missing or not a string reads as "".
std::string InputString(const data::DataValuePtr& input, std::string_view field) {
  auto s = data::As<data::StructValue>(input);
  if (s == nullptr) return "";
  auto v = s->String(field);
  return v.has_value() ? *v : std::string();
}

// The operation names of a service's definition, as string values, in the definition's order.
data::ListValuePtr OperationNames(const core::ApiInterface& service) {
  auto list = data::NewListValue();
  const core::InterfaceDefinition def = service.Definition();
  for (const auto& [key, mid] : def.MethodIdentifiers())
    list->Add(data::NewStringValue(mid.Name()));
  return list;
}

// One introspection service: its operations' definitions and functions, keyed by operation name.
class IntrospectionService final : public core::ApiInterface {
 public:
  using Fn = std::function<core::MethodResultPtr(APIIntrospection&, const core::ExecutionContextPtr&,
                                                 const core::MethodIdentifier&, const data::DataValuePtr&)>;

  IntrospectionService(std::string_view id, std::weak_ptr<APIIntrospection> introspection)
      : interface_id_(std::string(id)), introspection_(std::move(introspection)) {}

  void AddOperation(std::string name, DataDefinitionPtr input, DataDefinitionPtr output,
                    std::vector<data::ErrorDefinitionPtr> errors, Fn fn) {
    core::MethodIdentifier mid(interface_id_, name);
    method_defs_[name] = std::make_shared<const core::MethodDefinition>(
        core::NewMethodDefinition(mid, std::move(input), std::move(output), std::move(errors)));
    methods_[name] = std::move(fn);
  }

  core::InterfaceDefinition Definition() const override {
    std::map<std::string, core::MethodIdentifier> ids;
    for (const auto& [name, def] : method_defs_)
      ids.emplace(name, core::MethodIdentifier(interface_id_, name));
    return core::InterfaceDefinition(interface_id_, std::move(ids));
  }

  core::InterfaceIdentifier Identifier() const override { return interface_id_; }

  core::MethodResultPtr Invoke(const core::ExecutionContextPtr& ctx, const core::MethodIdentifier& method,
                               const data::DataValuePtr& input) override {
    auto it = methods_.find(method.Name());
    auto introspection = introspection_.lock();
    if (it == methods_.end() || introspection == nullptr) {
      // Not reached through the provider, which asks for the definition first and keeps the
      // introspector alive.
      return core::NewErrorResult(bindings::CreateErrorValueFromMessageId(
          bindings::OP_NOT_FOUND_ERROR_DEF(), "rellum.method.input.invalid.method",
          {{"methodId", method.Name()}}));
    }
    return it->second(*introspection, ctx, method, input);
  }

  std::shared_ptr<const core::MethodDefinition> GetMethodDefinition(
      const core::MethodIdentifier& method) const override {
    auto it = method_defs_.find(method.Name());
    return it == method_defs_.end() ? nullptr : it->second;
  }

 private:
  core::InterfaceIdentifier interface_id_;
  std::weak_ptr<APIIntrospection> introspection_;
  std::map<std::string, std::shared_ptr<const core::MethodDefinition>, std::less<>> method_defs_;
  std::map<std::string, Fn, std::less<>> methods_;
};

DataDefinitionPtr OperationInfoDef() {
  static const DataDefinitionPtr def = [] {
    DataDefinitionPtr dd = DataDefinitionStructDefinition();
    return StructDef(OPERATION_INFO, {{"input_definition", dd},
                                      {"output_definition", dd},
                                      {"error_definitions", std::make_shared<data::ListDefinition>(dd)}});
  }();
  return def;
}

}  // namespace

const std::vector<data::ErrorDefinitionPtr>& ErrorDefs() {
  static const std::vector<data::ErrorDefinitionPtr> defs{
      bindings::INTERNAL_SERVER_ERROR_DEF(), bindings::INVALID_ARGUMENT_ERROR_DEF(),
      bindings::NOT_FOUND_ERROR_DEF(), bindings::UNEXPECTED_INPUT_ERROR_DEF()};
  return defs;
}

std::string_view IntrospectionTypeName(DataType type) {
  switch (type) {
    case DataType::kInteger:
      return "LONG";
    case DataType::kBlob:
      return "BINARY";
    default:
      return data::String(type);
  }
}

data::StructDefinitionPtr DataDefinitionStructDefinition() {
  // The structure refers to itself through its references: a cycle that lives as long as the
  // process, reachable from here.
  static const data::StructDefinitionPtr* def = [] {
    const std::string name(data::DATA_DEFINITION);
    auto element_ref = data::NewStructRefDefinition(name);
    auto value_ref = data::NewStructRefDefinition(name);
    auto entry = StructDef("map-entry", {{"key", StringDef()}, {"value", value_ref}});
    auto fields = std::make_shared<data::DefinitionMap>(data::DefinitionMap{
        {"type", StringDef()},
        {"element_definition", std::make_shared<data::OptionalDefinition>(element_ref)},
        {"name", std::make_shared<data::OptionalDefinition>(StringDef())},
        {"fields",
         std::make_shared<data::OptionalDefinition>(std::make_shared<data::ListDefinition>(entry))}});
    auto* root = new data::StructDefinitionPtr(data::NewStructDefinition(name, std::move(fields)));
    for (const auto& ref : {element_ref, value_ref}) {
      if (auto st = ref->SetTarget(*root); !st)
        log::Errorf("Cannot resolve %s: %s", name, st.error().Message());
    }
    return root;
  }();
  return *def;
}

data::StructValuePtr ConvertDataDefinition(const DataDefinitionPtr& def) {
  auto result = data::NewStructValue(std::string(data::DATA_DEFINITION));
  data::DataValuePtr name;
  data::DataValuePtr element;
  const data::DefinitionMap* field_defs = nullptr;
  std::vector<std::string> field_names;
  std::string_view type;
  if (def != nullptr) {
    type = IntrospectionTypeName(def->Type());
    switch (def->Type()) {
      case DataType::kStructure: {
        const auto& s = static_cast<const data::StructDefinition&>(*def);
        name = data::NewStringValue(s.Name());
        field_defs = s.FieldsPtr().get();
        field_names = s.FieldNames();
        break;
      }
      case DataType::kError: {
        const auto& e = static_cast<const data::ErrorDefinition&>(*def);
        name = data::NewStringValue(e.Name());
        field_defs = e.FieldsPtr().get();
        field_names = e.FieldNames();
        break;
      }
      case DataType::kStructureRef:
        // Only the name: this is where a recursive structure ends.
        name = data::NewStringValue(static_cast<const data::StructRefDefinition&>(*def).Name());
        break;
      case DataType::kOptional:
        element = ConvertDataDefinition(static_cast<const data::OptionalDefinition&>(*def).ElementType());
        break;
      case DataType::kList:
        element = ConvertDataDefinition(static_cast<const data::ListDefinition&>(*def).ElementType());
        break;
      default:
        break;
    }
  }
  data::DataValuePtr fields;
  if (field_defs != nullptr) {
    auto list = data::NewListValue();
    for (const auto& field_name : field_names) {
      auto it = field_defs->find(field_name);
      auto entry = data::NewStructValue("map-entry");
      entry->SetStringField("key", field_name);
      entry->SetField("value", ConvertDataDefinition(it == field_defs->end() ? nullptr : it->second));
      list->Add(std::move(entry));
    }
    fields = std::move(list);
  }
  result->SetStringField("type", std::string(type));
  result->SetField("element_definition", data::NewOptionalValue(std::move(element)));
  result->SetField("name", data::NewOptionalValue(std::move(name)));
  result->SetField("fields", data::NewOptionalValue(std::move(fields)));
  return result;
}

Result<ApiInterfacePtr> NewProviderApiInterface(std::string /*provider_name*/,
                                                const std::shared_ptr<APIIntrospection>& introspection) {
  auto svc = std::make_shared<IntrospectionService>(PROVIDER_SERVICE_ID, introspection);
  svc->AddOperation("get", InputDef({}),
                    StructDef(PROVIDER_INFO, {{"id", StringDef()}, {"checksum", StringDef()}}), {},
                    [](APIIntrospection& in, const core::ExecutionContextPtr&, const core::MethodIdentifier&,
                       const data::DataValuePtr&) {
                      auto info = data::NewStructValue(std::string(PROVIDER_INFO));
                      info->SetStringField("id", std::string(PROVIDER_INFO));
                      info->SetStringField("checksum", in.GetCheckSum());
                      return core::NewDataResult(std::move(info));
                    });
  return svc;
}

Result<ApiInterfacePtr> NewServiceApiInterface(std::string /*provider_name*/,
                                               const std::shared_ptr<APIIntrospection>& introspection) {
  auto svc = std::make_shared<IntrospectionService>(SERVICE_SERVICE_ID, introspection);
  svc->AddOperation("list", InputDef({}), ListOfStringsDef(), {},
                    [](APIIntrospection& in, const core::ExecutionContextPtr&, const core::MethodIdentifier&,
                       const data::DataValuePtr&) {
                      auto list = data::NewListValue();
                      for (auto& id : in.GetServices())
                        list->Add(data::NewStringValue(std::move(id)));
                      return core::NewDataResult(std::move(list));
                    });
  svc->AddOperation(
      "get", InputDef({"id"}), StructDef(SERVICE_INFO, {{"operations", ListOfStringsDef()}}), ErrorDefs(),
      [](APIIntrospection& in, const core::ExecutionContextPtr&, const core::MethodIdentifier&,
         const data::DataValuePtr& input) { return in.GetServiceInfo(InputString(input, "id")); });
  return svc;
}

Result<ApiInterfacePtr> NewOperationApiInterface(std::string /*provider_name*/,
                                                 const std::shared_ptr<APIIntrospection>& introspection) {
  auto svc = std::make_shared<IntrospectionService>(OPERATION_SERVICE_ID, introspection);
  svc->AddOperation(
      "list", InputDef({"service_id"}), ListOfStringsDef(), ErrorDefs(),
      [](APIIntrospection& in, const core::ExecutionContextPtr&, const core::MethodIdentifier&,
         const data::DataValuePtr& input) { return in.GetOperations(InputString(input, "service_id")); });
  svc->AddOperation("get", InputDef({"service_id", "operation_id"}), OperationInfoDef(), ErrorDefs(),
                    [](APIIntrospection& in, const core::ExecutionContextPtr&, const core::MethodIdentifier&,
                       const data::DataValuePtr& input) {
                      return in.GetOperationInfo(InputString(input, "service_id"),
                                                 InputString(input, "operation_id"));
                    });
  return svc;
}

Result<LocalProviderIntrospectorPtr> NewLocalProviderIntrospector(std::string provider_name) {
  auto in = std::make_shared<LocalProviderIntrospector>(provider_name);
  for (auto make : {NewProviderApiInterface, NewServiceApiInterface, NewOperationApiInterface}) {
    ZT_TRY(auto svc, make(provider_name, in));
    in->introspection_services_.push_back(std::move(svc));
  }
  return in;
}

void LocalProviderIntrospector::AddService(std::string id, ApiInterfacePtr service) {
  std::unique_lock lock(mu_);
  service_data_[std::move(id)] = std::move(service);
}

ApiInterfacePtr LocalProviderIntrospector::Find(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = service_data_.find(id);
  return it == service_data_.end() ? nullptr : it->second;
}

std::vector<std::string> LocalProviderIntrospector::GetServices() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(service_data_.size());
  for (const auto& [id, svc] : service_data_)
    ids.push_back(id);
  return ids;
}

core::MethodResultPtr LocalProviderIntrospector::GetServiceInfo(std::string_view service_id) const {
  auto svc = Find(service_id);
  if (svc == nullptr) return ServiceNotFound(service_id);
  auto info = data::NewStructValue(std::string(SERVICE_INFO));
  info->SetField("operations", OperationNames(*svc));
  return core::NewDataResult(std::move(info));
}

core::MethodResultPtr LocalProviderIntrospector::GetOperations(std::string_view service_id) const {
  auto svc = Find(service_id);
  if (svc == nullptr) return ServiceNotFound(service_id);
  return core::NewDataResult(OperationNames(*svc));
}

core::MethodResultPtr LocalProviderIntrospector::GetOperationInfo(std::string_view service_id,
                                                                  std::string_view operation_id) const {
  auto svc = Find(service_id);
  if (svc == nullptr) return ServiceNotFound(service_id);
  const core::InterfaceDefinition iface = svc->Definition();
  for (const auto& [key, mid] : iface.MethodIdentifiers()) {
    if (mid.Name() != operation_id) continue;
    auto def = svc->GetMethodDefinition(mid);
    if (def == nullptr) break;
    auto info = data::NewStructValue(std::string(OPERATION_INFO));
    info->SetField("input_definition", ConvertDataDefinition(def->InputDefinition()));
    info->SetField("output_definition", ConvertDataDefinition(def->OutputDefinition()));
    auto errs = data::NewListValue();
    for (const auto& e : def->ErrorDefinitions())
      errs->Add(ConvertDataDefinition(e));
    for (const auto& e : ErrorDefs())
      errs->Add(ConvertDataDefinition(e));
    info->SetField("error_definitions", std::move(errs));
    return core::NewDataResult(std::move(info));
  }
  return NotFound("rellum.introspection.operation.not_found",
                  {{"serviceName", std::string(service_id)}, {"operationName", std::string(operation_id)}});
}

std::string LocalProviderIntrospector::GetCheckSum() const {
  std::vector<ApiInterfacePtr> services;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, svc] : service_data_)
      services.push_back(svc);
  }
  std::vector<std::pair<std::string, ApiInterfacePtr>> by_id;
  for (auto& svc : services)
    by_id.emplace_back(svc->Identifier().Name(), svc);
  std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr);
  auto feed = [&](std::string_view s) { EVP_DigestUpdate(md.get(), s.data(), s.size()); };
  for (const auto& [id, svc] : by_id) {
    feed(id);
    std::vector<core::MethodIdentifier> methods;
    const core::InterfaceDefinition iface = svc->Definition();
    for (const auto& [key, mid] : iface.MethodIdentifiers())
      methods.push_back(mid);
    std::sort(methods.begin(), methods.end(),
              [](const auto& a, const auto& b) { return a.Name() < b.Name(); });
    for (const auto& mid : methods) {
      feed(mid.Name());
      if (auto def = svc->GetMethodDefinition(mid); def != nullptr) feed(def->String());
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace zt::rellumrt::provider::introspection
