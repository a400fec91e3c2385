// The API metadata records: a light description of the management API (components, packages,
// services, structures, operations, fields and their types, privileges) that the metadata loader
// fills once at start-up and the authorization side only reads afterwards.
//
// Records are handed around as shared pointers; a parent owns its children. The one reference that
// does not own is the structure of a UserDefinedTypeInfo (recursive structures make a cycle through
// it): the component that a parser fills keeps every structure it made alive (KeepStructure), so
// such a reference never dangles while the component lives. Keyed maps are always present (an
// absent map and an empty one read the same); their key lists come in key order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt::rellumrt::metadata::info {

class ComponentInfo;
class PackageInfo;
class ServiceInfo;
class OperationInfo;
class StructureInfo;
class FieldInfo;
class TypeInfo;
class PrivilegeInfo;
class ParamPrivilegeInfo;
struct EnumerationInfo;
struct RoutingInfo;
struct UnionInfo;
struct AuthenticationScheme;

using ComponentInfoPtr = std::shared_ptr<ComponentInfo>;
using PackageInfoPtr = std::shared_ptr<PackageInfo>;
using ServiceInfoPtr = std::shared_ptr<ServiceInfo>;
using OperationInfoPtr = std::shared_ptr<OperationInfo>;
using StructureInfoPtr = std::shared_ptr<StructureInfo>;
using FieldInfoPtr = std::shared_ptr<FieldInfo>;
using TypeInfoPtr = std::shared_ptr<TypeInfo>;
using PrivilegeInfoPtr = std::shared_ptr<PrivilegeInfo>;
using ParamPrivilegeInfoPtr = std::shared_ptr<ParamPrivilegeInfo>;
using EnumerationInfoPtr = std::shared_ptr<EnumerationInfo>;
using RoutingInfoPtr = std::shared_ptr<RoutingInfo>;
using UnionInfoPtr = std::shared_ptr<UnionInfo>;

template <class T>
using InfoMap = std::map<std::string, std::shared_ptr<T>, std::less<>>;
using Strings = std::vector<std::string>;

// The keys of a map as a new list.
template <class M>
Strings Keys(const M& m) {
  Strings out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// The entry under key, or none.
template <class T>
std::shared_ptr<T> Lookup(const InfoMap<T>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second;
}

// Session kinds of an authentication scheme.
using SessionType = std::int64_t;
inline constexpr SessionType kSessionLess = 1;   // SESSION_LESS
inline constexpr SessionType kSessionAware = 2;  // SESSION_AWARE
// "SESSION_LESS", "SESSION_AWARE", or the empty text for any other code.
std::string_view String(SessionType t);

// Primitive type codes; 0 is a name outside the table.
using PrimitiveType = std::int64_t;
// The codes of "VOID" .. "ID".
inline constexpr PrimitiveType kVoid = 1, kInteger = 2, kDouble = 3, kBoolean = 4, kBlob = 5, kString = 6, kError = 7,
                                kOptional = 8, kList = 9, kStructure = 10, kOpaque = 11, kSecret = 12,
                                kStructureRef = 13, kDynamicStructure = 14, kAnyError = 15, kId = 16;
// The code whose name ("STRING", "ID", ...) equals name byte for byte; 0 otherwise.
PrimitiveType PrimitiveTypeFromString(std::string_view name);

// The type of a field: one of PrimitiveTypeInfo, GenericTypeInfo and UserDefinedTypeInfo.
class TypeInfo {
 public:
  enum class Kind { kPrimitive, kGeneric, kUserDefined };
  virtual ~TypeInfo() = default;
  virtual const std::string& Name() const = 0;
  virtual Kind kind() const = 0;
};

class PrimitiveTypeInfo final : public TypeInfo {
 public:
  PrimitiveTypeInfo(std::string name, info::PrimitiveType type) : name_(std::move(name)), type_(type) {}
  const std::string& Name() const override { return name_; }
  Kind kind() const override { return Kind::kPrimitive; }
  void SetName(std::string v) { name_ = std::move(v); }
  info::PrimitiveType PrimitiveType() const { return type_; }
  void SetPrimitiveType(info::PrimitiveType v) { type_ = v; }

 private:
  std::string name_;
  info::PrimitiveType type_;
};
std::shared_ptr<PrimitiveTypeInfo> NewPrimitiveTypeInfo(std::string name, PrimitiveType type);

class GenericTypeInfo final : public TypeInfo {
 public:
  explicit GenericTypeInfo(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }
  Kind kind() const override { return Kind::kGeneric; }
  void SetName(std::string v) { name_ = std::move(v); }
  bool IsList() const { return is_list_; }
  void SetIsList(bool v) { is_list_ = v; }
  bool IsOptional() const { return is_optional_; }
  void SetIsOptional(bool v) { is_optional_ = v; }
  bool IsSet() const { return is_set_; }
  void SetIsSet(bool v) { is_set_ = v; }
  bool IsMap() const { return is_map_; }
  void SetIsMap(bool v) { is_map_ = v; }
  const TypeInfoPtr& ElementType() const { return element_; }
  void SetElementType(TypeInfoPtr t) { element_ = std::move(t); }
  void SetMapKeyType(TypeInfoPtr t) { key_ = std::move(t); }
  const TypeInfoPtr& MapValueType() const { return value_; }
  void SetMapValueType(TypeInfoPtr t) { value_ = std::move(t); }

 private:
  std::string name_;
  bool is_list_ = false, is_optional_ = false, is_set_ = false, is_map_ = false;
  TypeInfoPtr element_, key_, value_;
};
std::shared_ptr<GenericTypeInfo> NewGenericTypeInfo(std::string name);

class UserDefinedTypeInfo final : public TypeInfo {
 public:
  // structure does not own; it may be null (a structure the parser had not met).
  UserDefinedTypeInfo(std::string name, info::StructureInfo* structure) : name_(std::move(name)), structure_(structure) {}
  const std::string& Name() const override { return name_; }
  Kind kind() const override { return Kind::kUserDefined; }
  // The structure of that name, or none.
  info::StructureInfo* StructureInfo() const { return structure_; }

 private:
  std::string name_;
  info::StructureInfo* structure_;
};
std::shared_ptr<UserDefinedTypeInfo> NewUserDefinedTypeInfo(std::string name, StructureInfo* structure);

// The fields of a structure and the parameters of an operation are filled through this interface.
class Info {
 public:
  virtual ~Info() = default;
  virtual const std::string& Identifier() const = 0;
  virtual void SetFieldInfo(std::string name, FieldInfoPtr field) = 0;
};

class FieldInfo {
 public:
  explicit FieldInfo(std::string name) : field_name_(std::move(name)) {}
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string v) { field_name_ = std::move(v); }
  const std::string& Documentation() const { return documentation_; }
  void SetDocumentation(std::string v) { documentation_ = std::move(v); }
  bool IsIdentifierPolymorphic() const { return polymorphic_; }
  void SetIsIdentifierPolymorphic(bool v) { polymorphic_ = v; }
  const std::string& IdentifierType() const { return identifier_type_; }
  void SetIdentifierType(std::string v) { identifier_type_ = std::move(v); }
  const Strings& IdentifierTypes() const { return identifier_types_; }
  void SetIdentifierTypes(Strings v) { identifier_types_ = std::move(v); }
  const std::string& IdentifierTypeHolder() const { return identifier_type_holder_; }
  void SetIdentifierTypeHolder(std::string v) { identifier_type_holder_ = std::move(v); }
  const TypeInfoPtr& TypeInfo() const { return type_; }
  void SetTypeInfo(TypeInfoPtr t) { type_ = std::move(t); }
  const Strings& HasFieldsOfTypeNames() const { return has_fields_of_; }
  void SetHasFieldsOfTypeNames(Strings v) { has_fields_of_ = std::move(v); }
  void AddHasFieldsOfTypeName(std::string v) { has_fields_of_.push_back(std::move(v)); }
  const std::string& Resource() const { return resource_; }
  void SetResource(std::string v) { resource_ = std::move(v); }
  const Strings& IsOneOf() const { return is_one_of_; }
  void SetIsOneOf(Strings v) { is_one_of_ = std::move(v); }
  void AddIsOneOf(std::string v) { is_one_of_.push_back(std::move(v)); }

 private:
  std::string field_name_, documentation_;
  bool polymorphic_ = false;
  std::string identifier_type_;
  Strings identifier_types_;
  std::string identifier_type_holder_;
  TypeInfoPtr type_;
  Strings has_fields_of_;
  std::string resource_;
  Strings is_one_of_;
};
FieldInfoPtr NewFieldInfo(std::string name);

struct EnumerationInfo {
  const std::string& Identifier() const { return identifier; }
  void SetIdentifier(std::string v) { identifier = std::move(v); }
  const std::string& Documentation() const { return documentation; }
  void SetDocumentation(std::string v) { documentation = std::move(v); }
  const Strings& EnumValues() const { return enumValues; }
  void SetEnumValues(Strings v) { enumValues = std::move(v); }

  std::string identifier, documentation;
  Strings enumValues;
};

struct RoutingInfo {
  const std::string& RoutingStrategy() const { return routingStrategy; }
  void SetRoutingStrategy(std::string v) { routingStrategy = std::move(v); }
  const std::string& RoutingPath() const { return routingPath; }
  void SetRoutingPath(std::string v) { routingPath = std::move(v); }
  const Strings& RoutingPaths() const { return routingPaths; }
  void SetRoutingPaths(Strings v) { routingPaths = std::move(v); }
  void AddToRoutingPaths(std::string v) { routingPaths.push_back(std::move(v)); }
  const Strings& OperationHints() const { return operationHints; }
  void SetOperationHints(Strings v) { operationHints = std::move(v); }
  void AddToOperationHints(std::string v) { operationHints.push_back(std::move(v)); }
  // The resource type stored under an identifier name; empty when absent.
  std::string IdTypes(std::string_view id) const;
  void SetIdTypes(std::string id, std::string type) { idTypes[std::move(id)] = std::move(type); }

  std::string routingStrategy, routingPath;
  Strings routingPaths, operationHints;
  std::map<std::string, std::string, std::less<>> idTypes;
};

struct AuthenticationScheme {
  const std::string& InterfaceName() const { return interfaceName; }
  void SetInterfaceName(std::string v) { interfaceName = std::move(v); }
  info::SessionType SessionType() const { return sessionType; }
  void SetSessionType(info::SessionType v) { sessionType = v; }
  const std::string& SessionManager() const { return sessionManager; }
  void SetSessionManager(std::string v) { sessionManager = std::move(v); }

  std::string interfaceName, sessionManager;
  info::SessionType sessionType = 0;
};

struct UnionCase {
  const std::string& CaseValue() const { return caseValue; }
  void SetCaseValue(std::string v) { caseValue = std::move(v); }
  const Strings& FieldNames() const { return fieldNames; }
  void SetFieldNames(Strings v) { fieldNames = std::move(v); }
  void AddToFieldNames(std::string v) { fieldNames.push_back(std::move(v)); }

  std::string caseValue;
  Strings fieldNames;
};

struct UnionInfo {
  const std::string& Tag() const { return tag; }
  void SetTag(std::string v) { tag = std::move(v); }
  const std::vector<UnionCase>& Cases() const { return cases; }
  void SetCases(std::vector<UnionCase> v) { cases = std::move(v); }
  void AddToCase(UnionCase c) { cases.push_back(std::move(c)); }

  std::string tag;
  std::vector<UnionCase> cases;
};

class StructureInfo final : public Info {
 public:
  const std::string& Identifier() const override { return identifier_; }
  void SetIdentifier(std::string v) { identifier_ = std::move(v); }
  bool IsError() const { return is_error_; }
  void SetIsError(bool v) { is_error_ = v; }
  FieldInfoPtr FieldInfo(std::string_view name) const { return Lookup(fields_, name); }
  void SetFieldInfo(std::string name, FieldInfoPtr field) override { fields_[std::move(name)] = std::move(field); }
  const InfoMap<info::FieldInfo>& FieldInfoMap() const { return fields_; }
  Strings ListFieldInfo() const { return Keys(fields_); }

 private:
  std::string identifier_;
  bool is_error_ = false;
  InfoMap<info::FieldInfo> fields_;
};
StructureInfoPtr NewStructureInfo();

// A privilege required on the resource that a property path of an operation's input names.
class PrivilegeInfo {
 public:
  const std::string& PropertyPath() const { return path_; }
  void SetPropertyPath(std::string v) { path_ = std::move(v); }
  const Strings& Privileges() const { return privileges_; }
  void SetPrivileges(Strings v) { privileges_ = std::move(v); }
  void AddPrivilege(std::string v) { privileges_.push_back(std::move(v)); }

 private:
  std::string path_;
  Strings privileges_;
};
PrivilegeInfoPtr NewPrivilegeInfo();

// A field of a record that holds a resource identifier, with the privileges required on it.
class ParamPrivilegeInfo {
 public:
  ParamPrivilegeInfo(std::string param, std::string type, std::string holder, Strings privileges)
      : param_(std::move(param)), type_(std::move(type)), holder_(std::move(holder)), privileges_(std::move(privileges)) {}
  const std::string& ParamName() const { return param_; }
  const std::string& ResourceType() const { return type_; }
  const std::string& ResourceTypeHolder() const { return holder_; }
  const Strings& Privileges() const { return privileges_; }

 private:
  std::string param_, type_, holder_;
  Strings privileges_;
};
ParamPrivilegeInfoPtr NewParamPrivilegeInfo(std::string param_name, std::string resource_type,
                                            std::string resource_type_holder, Strings privileges);

class OperationInfo final : public Info {
 public:
  const std::string& Identifier() const override { return identifier_; }
  void SetIdentifier(std::string v) { identifier_ = std::move(v); }
  const Strings& Privileges() const { return privileges_; }
  void SetPrivileges(Strings v) { privileges_ = std::move(v); }
  void AddPrivilege(std::string v) { privileges_.push_back(std::move(v)); }
  const std::vector<PrivilegeInfoPtr>& PrivilegeInfo() const { return privilege_info_; }
  void AddPrivilegeInfo(PrivilegeInfoPtr p) { privilege_info_.push_back(std::move(p)); }
  FieldInfoPtr FieldInfo(std::string_view name) const { return Lookup(parameters_, name); }
  void SetFieldInfo(std::string name, FieldInfoPtr field) override { parameters_[std::move(name)] = std::move(field); }
  const InfoMap<info::FieldInfo>& FieldInfoMap() const { return parameters_; }
  Strings ListFieldInfo() const { return Keys(parameters_); }

 private:
  Strings privileges_;
  std::string identifier_;
  std::vector<PrivilegeInfoPtr> privilege_info_;
  InfoMap<info::FieldInfo> parameters_;
};
OperationInfoPtr NewOperationInfo();

class ServiceInfo {
 public:
  const std::string& Identifier() const { return identifier_; }
  void SetIdentifier(std::string v) { identifier_ = std::move(v); }
  OperationInfoPtr OperationInfo(std::string_view name) const { return Lookup(operations_, name); }
  void SetOperationInfo(std::string name, OperationInfoPtr op) { operations_[std::move(name)] = std::move(op); }
  const InfoMap<info::OperationInfo>& OperationInfoMap() const { return operations_; }
  Strings ListOperationInfo() const { return Keys(operations_); }
  StructureInfoPtr StructureInfo(std::string_view name) const { return Lookup(structures_, name); }
  void SetStructureInfo(std::string name, StructureInfoPtr s) { structures_[std::move(name)] = std::move(s); }
  const InfoMap<info::StructureInfo>& StructureInfoMap() const { return structures_; }
  Strings ListStructureInfo() const { return Keys(structures_); }

 private:
  std::string identifier_;
  InfoMap<info::OperationInfo> operations_;
  InfoMap<info::StructureInfo> structures_;
};
ServiceInfoPtr NewServiceInfo();

class PackageInfo {
 public:
  const std::string& Identifier() const { return identifier_; }
  void SetIdentifier(std::string v) { identifier_ = std::move(v); }
  const std::string& Documentation() const { return documentation_; }
  void SetDocumentation(std::string v) { documentation_ = std::move(v); }
  // The package's default privileges.
  const Strings& Privileges() const { return privileges_; }
  void SetPrivileges(Strings v) { privileges_ = std::move(v); }
  void AddPrivilege(std::string v) { privileges_.push_back(std::move(v)); }
  const std::vector<info::AuthenticationScheme>& AuthenticationScheme() const { return schemes_; }
  void SetAuthenticationScheme(std::vector<info::AuthenticationScheme> v) { schemes_ = std::move(v); }
  void AddToAuthenticationScheme(info::AuthenticationScheme s) { schemes_.push_back(std::move(s)); }
  EnumerationInfoPtr EnumerationInfo(std::string_view name) const { return Lookup(enums_, name); }
  void SetEnumerationInfo(std::string name, EnumerationInfoPtr e) { enums_[std::move(name)] = std::move(e); }
  Strings ListEnumerationInfo() const { return Keys(enums_); }
  RoutingInfoPtr RoutingInfo(std::string_view name) const { return Lookup(routing_, name); }
  void SetRoutingInfo(std::string name, RoutingInfoPtr r) { routing_[std::move(name)] = std::move(r); }
  Strings ListRoutingInfo() const { return Keys(routing_); }
  ServiceInfoPtr ServiceInfo(std::string_view name) const { return Lookup(services_, name); }
  void SetServiceInfo(std::string name, ServiceInfoPtr s) { services_[std::move(name)] = std::move(s); }
  const InfoMap<info::ServiceInfo>& ServiceInfoMap() const { return services_; }
  Strings ListServiceInfo() const { return Keys(services_); }
  StructureInfoPtr StructureInfo(std::string_view name) const { return Lookup(structures_, name); }
  void SetStructureInfo(std::string name, StructureInfoPtr s) { structures_[std::move(name)] = std::move(s); }
  const InfoMap<info::StructureInfo>& StructureInfoMap() const { return structures_; }
  Strings ListStructureInfo() const { return Keys(structures_); }

 private:
  std::string identifier_, documentation_;
  Strings privileges_;
  std::vector<info::AuthenticationScheme> schemes_;
  InfoMap<info::EnumerationInfo> enums_;
  InfoMap<info::RoutingInfo> routing_;
  InfoMap<info::ServiceInfo> services_;
  InfoMap<info::StructureInfo> structures_;
};
PackageInfoPtr NewPackageInfo();

class ComponentInfo {
 public:
  const std::string& Identifier() const { return identifier_; }
  void SetIdentifier(std::string v) { identifier_ = std::move(v); }
  const std::string& Documentation() const { return documentation_; }
  void SetDocumentation(std::string v) { documentation_ = std::move(v); }
  const std::string& Checksum() const { return checksum_; }
  void SetChecksum(std::string v) { checksum_ = std::move(v); }
  PackageInfoPtr PackageInfo(std::string_view name) const { return Lookup(packages_, name); }
  void SetPackageInfo(std::string name, PackageInfoPtr p) { packages_[std::move(name)] = std::move(p); }
  const InfoMap<info::PackageInfo>& PackageMap() const { return packages_; }
  Strings ListPackageInfo() const { return Keys(packages_); }

  // Keeps a structure alive as long as the component, for the non-owning references of user-defined
  // types (a structure replaced in its service's map by a later one of the same name).
  void KeepStructure(StructureInfoPtr s) { kept_.push_back(std::move(s)); }

 private:
  std::string identifier_, documentation_, checksum_;
  InfoMap<info::PackageInfo> packages_;
  std::vector<StructureInfoPtr> kept_;
};
ComponentInfoPtr NewComponentInfo();

}  // namespace zt::rellumrt::metadata::info
