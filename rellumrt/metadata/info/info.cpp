#include "rellumrt/metadata/info/info.h"

#include <array>
#include <utility>

namespace zt::rellumrt::metadata::info {

std::string_view String(SessionType t) {
  switch (t) {
    case kSessionLess:
      return "SESSION_LESS";
    case kSessionAware:
      return "SESSION_AWARE";
    default:
      return "";
  }
}

PrimitiveType PrimitiveTypeFromString(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "VOID",      "INTEGER", "DOUBLE",        "BOOLEAN",           "BLOB",      "STRING", "ERROR", "OPTIONAL",
      "LIST",      "STRUCTURE", "OPAQUE",      "SECRET",            "STRUCTURE_REF", "DYNAMIC_STRUCTURE",
      "ANY_ERROR", "ID"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PrimitiveType>(i + 1);
  }
  return 0;
}

std::string RoutingInfo::IdTypes(std::string_view id) const {
  auto it = idTypes.find(id);
  return it == idTypes.end() ? std::string() : it->second;
}

std::shared_ptr<PrimitiveTypeInfo> NewPrimitiveTypeInfo(std::string name, PrimitiveType type) {
  return std::make_shared<PrimitiveTypeInfo>(std::move(name), type);
}
std::shared_ptr<GenericTypeInfo> NewGenericTypeInfo(std::string name) {
  return std::make_shared<GenericTypeInfo>(std::move(name));
}
std::shared_ptr<UserDefinedTypeInfo> NewUserDefinedTypeInfo(std::string name, StructureInfo* structure) {
  return std::make_shared<UserDefinedTypeInfo>(std::move(name), structure);
}
FieldInfoPtr NewFieldInfo(std::string name) { return std::make_shared<FieldInfo>(std::move(name)); }
StructureInfoPtr NewStructureInfo() { return std::make_shared<StructureInfo>(); }
PrivilegeInfoPtr NewPrivilegeInfo() { return std::make_shared<PrivilegeInfo>(); }
ParamPrivilegeInfoPtr NewParamPrivilegeInfo(std::string param_name, std::string resource_type,
                                            std::string resource_type_holder, Strings privileges) {
  return std::make_shared<ParamPrivilegeInfo>(std::move(param_name), std::move(resource_type),
                                              std::move(resource_type_holder), std::move(privileges));
}
OperationInfoPtr NewOperationInfo() { return std::make_shared<OperationInfo>(); }
ServiceInfoPtr NewServiceInfo() { return std::make_shared<ServiceInfo>(); }
PackageInfoPtr NewPackageInfo() { return std::make_shared<PackageInfo>(); }
ComponentInfoPtr NewComponentInfo() { return std::make_shared<ComponentInfo>(); }

}  // namespace zt::rellumrt::metadata::info
