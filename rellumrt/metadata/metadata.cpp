#include "rellumrt/metadata/metadata.h"

#include <utility>

#include "platform/file/file.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/strings/strings.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::metadata {

namespace json = platform::json;
namespace errors = platform::errors;
using json::Value;

Error GetError(std::string_view msg, std::string_view field_name) {
  std::map<std::string, std::string> args{{"msg", std::string(msg)}};
  if (!field_name.empty()) args.emplace("field name", std::string(field_name));
  return l10n::NewRuntimeError("rellum.metadata.parser.failure", std::move(args));
}

namespace {

// The member key of an object, or nullptr (also when v is no object).
const Value* Member(const Value& v, std::string_view key) { return v.Find(key); }

// The member that must be present (missing) and of the wanted kind (wrong).
template <class Get>
auto Need(const Value& obj, std::string_view key, std::string_view missing, std::string_view wrong, Get get)
    -> Result<decltype(get(std::declval<const Value&>()))> {
  const Value* m = Member(obj, key);
  if (m == nullptr) return std::unexpected(GetError(missing));
  auto got = get(*m);
  if (!got) return std::unexpected(GetError(wrong));
  return got;
}
const Value::Object* AsObject(const Value& v) { return v.GetObject(); }
const Value::Array* AsArray(const Value& v) { return v.GetArray(); }
const std::string* AsString(const Value& v) { return v.GetString(); }

// Decoding as a generic value: the reader's error, as it comes.
Result<Value> Decode(std::string_view data) { return json::Parse(data); }

}  // namespace

Result<std::string> GetMetadataName(std::string_view data) {
  Value doc;
  if (auto v = Decode(data); v) {
    doc = std::move(*v);
  } else {
    log::Error(v.error().Message());
  }
  if (!doc.IsObject()) return std::unexpected(GetError("Json Metadata failed map[sting]interface assertion"));
  ZT_TRY(auto mm, Need(doc, "metamodel", "Json Metadata lookup failed to get value of `metamodel`",
                       "Metamodel data failed map[sting]interface assertion", AsObject));
  (void)mm;
  const Value& metamodel = *doc.Find("metamodel");
  ZT_TRY(auto comp, Need(metamodel, "component", "Metadata lookup failed to get value of `component`",
                         "Component data failed map[sting]interface assertion", AsObject));
  (void)comp;
  ZT_TRY(auto name, Need(*metamodel.Find("component"), "name", "Component data lookup failed to get value of `name`",
                         "value of Component data lookup of `name` failed to assert to type string", AsString));
  return *name;
}

// ---------------------------------------------------------------------------------------------
// Metamodel parser

struct MetamodelParser::Impl {
  MetamodelParser& p;

  Status ParsePackages(const Value::Array& packages) {
    for (const Value& el : packages) {
      if (!el.IsObject()) return std::unexpected(GetError("Packages failed to assert for type map[string]interface{}"));
      ZT_TRY(auto name, Need(el, "name", "packages attribute lookup for attribute `name` failed",
                             "packages attribute `name` assertion interface to string failed", AsString));
      info::PackageInfoPtr pkg = p.compinfo_->PackageInfo(*name);
      if (!pkg) pkg = info::NewPackageInfo();
      pkg->SetIdentifier(*name);
      p.compinfo_->SetPackageInfo(*name, pkg);
      ZT_TRY(auto services, Need(el, "services", "packages attribute lookup for attribute `services` failed",
                                 "packages attribute `services` assertion to []interface{} failed", AsArray));
      ZT_CHECK(ParseServices(*services, *pkg));
    }
    return {};
  }

  Status ParseServices(const Value::Array& services, info::PackageInfo& pkg) {
    for (const Value& el : services) {
      if (!el.IsObject()) return std::unexpected(GetError("services failed to assert for type map[string]interface"));
      ZT_TRY(auto name, Need(el, "name", "Service attribute lookup for attribute `name` failed",
                             "Service attribute `name` assertion interface to string failed", AsString));
      info::ServiceInfoPtr svc = pkg.ServiceInfo(*name);
      if (!svc) svc = info::NewServiceInfo();
      svc->SetIdentifier(*name);
      pkg.SetServiceInfo(*name, svc);
      ZT_TRY(auto structures, Need(el, "structures", "Service attribute lookup for attribute `structures` failed",
                                   "Service attribute `structures` assertion to []interface failed", AsArray));
      ZT_CHECK(ParseStructures(*structures, *svc));
      ZT_TRY(auto operations, Need(el, "operations", "Service attribute lookup for attribute `operations` failed",
                                   "Service attribute `operations` assertion to []interface failed", AsArray));
      ZT_CHECK(ParseOperations(*operations, *svc));
    }
    return {};
  }

  Status ParseStructures(const Value::Array& structures, info::ServiceInfo& svc) {
    for (const Value& el : structures) {
      if (!el.IsObject()) return std::unexpected(GetError("Structure failed to assert for type map[string]interface"));
      info::StructureInfoPtr st = info::NewStructureInfo();
      ZT_TRY(auto name, Need(el, "name", "Structures attribute lookup for attribute `name` failed",
                             "Structures attribute `name` assertion to string failed", AsString));
      st->SetIdentifier(*name);
      p.compinfo_->KeepStructure(st);
      svc.SetStructureInfo(*name, st);
      p.structure_info_[*name] = st;
      ZT_TRY(auto fields, Need(el, "fields", "Structures attribute lookup for attribute `fields` failed",
                               "Structures attribute `fields` assertion to []interface failed", AsArray));
      ZT_CHECK(ParseFields(*fields, *st));
    }
    return {};
  }

  Status ParseOperations(const Value::Array& operations, info::ServiceInfo& svc) {
    for (const Value& el : operations) {
      if (!el.IsObject()) return std::unexpected(GetError("Operation failed to assert for type map[string]interface"));
      info::OperationInfoPtr op = info::NewOperationInfo();
      ZT_TRY(auto name, Need(el, "name", "Operations attribute lookup for attribute `name` failed",
                             "Operations attribute `name` assertion to string failed", AsString));
      op->SetIdentifier(*name);
      svc.SetOperationInfo(*name, op);
      ZT_TRY(auto params, Need(el, "params", "Operations attribute lookup for attribute `params` failed",
                               "Operations attribute `params` assertion to []interface failed", AsArray));
      ZT_CHECK(ParseFields(*params, *op));
    }
    return {};
  }

  static Status ParseAnnotations(const Value::Object& metadata, info::FieldInfo& field) {
    for (const auto& [annotation, value] : metadata) {
      if (!value.IsObject()) continue;
      if (annotation == "HasFieldsOf") {
        const Value* v = value.Find("value");
        if (v == nullptr) continue;
        if (const std::string* s = v->GetString()) {
          field.SetHasFieldsOfTypeNames({*s});
        } else if (const Value::Array* a = v->GetArray()) {
          info::Strings names;
          for (const Value& n : *a) {
            const std::string* s = n.GetString();
            if (s == nullptr) {
              return std::unexpected(
                  GetError("fields attribute metadata `HasFieldsOf` value assertion to []string failed", field.FieldName()));
            }
            names.push_back(*s);
          }
          field.SetHasFieldsOfTypeNames(std::move(names));
        }
      } else if (annotation == "Resource") {
        for (const auto& [key, member] : *value.GetObject()) {
          if (key == "typeHolder") {
            const std::string* s = member.GetString();
            if (s == nullptr) {
              return std::unexpected(
                  GetError("fields attribute metadata `Resource` typeHolder assertion to string failed", field.FieldName()));
            }
            field.SetIsIdentifierPolymorphic(true);
            field.SetIdentifierTypeHolder(*s);
          } else if (key == "value") {
            if (const std::string* s = member.GetString()) field.SetIdentifierType(*s);
          }
        }
      }
    }
    return {};
  }

  Status ParseFields(const Value::Array& fields, info::Info& owner) {
    for (const Value& el : fields) {
      if (!el.IsObject()) return std::unexpected(GetError("fields failed to assert for type map[string]interface"));
      ZT_TRY(auto name, Need(el, "name", "fields attribute lookup for attribute `name` failed",
                             "fields attribute `name` assertion to string failed", AsString));
      info::FieldInfoPtr field = info::NewFieldInfo(*name);
      owner.SetFieldInfo(*name, field);
      const Value* metadata = el.Find("metadata");
      if (metadata == nullptr || !metadata->IsObject()) {
        return std::unexpected(
            GetError("fields attribute metadata doesnot exists or its assertion to map[string]interface failed", *name));
      }
      ZT_CHECK(ParseAnnotations(*metadata->GetObject(), *field));
      ZT_TRY(auto type, Need(el, "type", "fields attribute lookup for attribute `type` failed",
                             "fields attribute `type` assertion to map[string]interface failed", AsObject));
      (void)type;
      ZT_TRY(info::TypeInfoPtr ti, ParseTypeInfo(*el.Find("type")));
      field->SetTypeInfo(std::move(ti));
    }
    return {};
  }

  Result<info::TypeInfoPtr> ParseTypeInfo(const Value& type) {
    ZT_TRY(auto category, Need(type, "category", "Parse TypeInfo Data attribute lookup for attribute `category` failed",
                               "Parse TypeInfo Data attribute `category` assertion to string failed", AsString));
    if (*category == "primitive") return ParsePrimitive(type);
    if (*category == "generic") return ParseGeneric(type);
    if (*category == "user_defined") {
      const Value* n = type.Find("user_defined_type_name");
      if (n == nullptr || !n->IsString()) {
        return std::unexpected(
            GetError("TypeInfo.user_defined attribute user_defined_type_name doesnot exists or assertion to string failed"));
      }
      auto it = p.structure_info_.find(*n->GetString());
      return info::NewUserDefinedTypeInfo(*n->GetString(), it == p.structure_info_.end() ? nullptr : it->second.get());
    }
    return std::unexpected(GetError("Parse TypeInfo detected unknown category"));
  }

  static Result<info::TypeInfoPtr> ParsePrimitive(const Value& type) {
    ZT_TRY(auto name, Need(type, "primitive_type", "TypeInfo.Primitive attribute primitive_typelookup failed",
                           "TypeInfo.Primitive attribute primitive_type assertion to string failed", AsString));
    return info::NewPrimitiveTypeInfo("", info::PrimitiveTypeFromString(platform::strings::ToUpper(*name)));
  }

  // The nested type under key of a generic type (element, map key or map value).
  Result<info::TypeInfoPtr> Nested(const Value& type, std::string_view kind, std::string_view key) {
    const Value* v = type.Find(key);
    if (v == nullptr) {
      return std::unexpected(GetError(fmt::format("Generic.{} TypeInfo attribute {} lookup failed", kind, key)));
    }
    if (!v->IsObject()) {
      return std::unexpected(
          GetError(fmt::format("Generic.{} TypeInfo attribute {} assertion to map[string]interface failed", kind, key)));
    }
    return ParseTypeInfo(*v);
  }

  Result<info::TypeInfoPtr> ParseGeneric(const Value& type) {
    auto g = info::NewGenericTypeInfo("");
    ZT_TRY(auto name, Need(type, "generic_type", "Generic TypeInfo attribute generic_type lookup failed",
                           "Generic TypeInfo attribute generic_type assertion to string failed", AsString));
    if (*name == "Map") {
      g->SetIsMap(true);
      ZT_TRY(info::TypeInfoPtr key, Nested(type, "Map", "map_key_type"));
      ZT_TRY(info::TypeInfoPtr value, Nested(type, "Map", "map_value_type"));
      g->SetMapKeyType(std::move(key));
      g->SetMapValueType(std::move(value));
    } else if (*name == "Optional" || *name == "List" || *name == "Set") {
      ZT_TRY(info::TypeInfoPtr element, Nested(type, *name, "element_type"));
      if (*name == "Optional") g->SetIsOptional(true);
      if (*name == "List") g->SetIsList(true);
      if (*name == "Set") g->SetIsSet(true);
      g->SetElementType(std::move(element));
    }
    return info::TypeInfoPtr(std::move(g));
  }
};

MetamodelParser::MetamodelParser(info::ComponentInfoPtr compinfo) : compinfo_(std::move(compinfo)) {}

std::unique_ptr<MetamodelParser> NewMetamodelParser(info::ComponentInfoPtr compinfo) {
  return std::make_unique<MetamodelParser>(std::move(compinfo));
}

Status MetamodelParser::Parse(std::string_view authz_data) {
  if (!compinfo_) compinfo_ = info::NewComponentInfo();
  ZT_TRY(Value doc, Decode(authz_data));
  if (!doc.IsObject()) return std::unexpected(GetError("Json Metadata failed map[sting]interface assertion"));
  ZT_TRY(auto mm, Need(doc, "metamodel", "Json Metadata lookup failed to get value of `metamodel`",
                       "Metamodel data failed map[sting]interface assertion", AsObject));
  (void)mm;
  const Value& metamodel = *doc.Find("metamodel");
  ZT_TRY(auto c, Need(metamodel, "component", "Metadata lookup failed to get value of `component`",
                      "Component data failed map[sting]interface assertion", AsObject));
  (void)c;
  const Value& component = *metamodel.Find("component");
  ZT_TRY(auto packages, Need(component, "packages", "Component data lookup failed to get value of `packages`",
                             "Packages array failed to assert to type []interface", AsArray));
  ZT_TRY(auto name, Need(component, "name", "Component data lookup failed to get value of `name`",
                         "value of Component data lookup of `name` failed to assert to type string", AsString));
  compinfo_->SetIdentifier(*name);
  Impl impl{*this};
  return impl.ParsePackages(*packages);
}

// ---------------------------------------------------------------------------------------------
// Privilege parser

PrivilegeParser::PrivilegeParser(info::ComponentInfoPtr compinfo) : compinfo_(std::move(compinfo)) {}

std::unique_ptr<PrivilegeParser> NewPrivilegeParser(info::ComponentInfoPtr compinfo) {
  return std::make_unique<PrivilegeParser>(std::move(compinfo));
}

std::string GetPackageName(std::string_view service_identifier) {
  auto dot = service_identifier.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(service_identifier.substr(0, dot));
}

namespace {

using PrivilegeLists = std::vector<std::pair<std::string, info::Strings>>;

// A member of the privilege component as an object of string lists (null reads as empty, as when
// decoding into a map); anything else is a decoding error.
Result<PrivilegeLists> DecodePrivilegeLists(const Value& v) {
  PrivilegeLists out;
  if (v.IsNull()) return out;
  const Value::Object* obj = v.GetObject();
  if (obj == nullptr) {
    return std::unexpected(
        errors::New(fmt::format("json: cannot unmarshal {} into a map of privilege lists", json::KindName(v.kind()))));
  }
  for (const auto& [key, list] : *obj) {
    info::Strings privileges;
    if (!list.IsNull()) {
      const Value::Array* arr = list.GetArray();
      if (arr == nullptr) {
        return std::unexpected(errors::New(fmt::format("json: cannot unmarshal {} into the privilege list of {}",
                                                       json::KindName(list.kind()), key)));
      }
      for (const Value& p : *arr) {
        const std::string* s = p.GetString();
        if (s == nullptr) {
          return std::unexpected(errors::New(
              fmt::format("json: cannot unmarshal {} into a privilege of {}", json::KindName(p.kind()), key)));
        }
        privileges.push_back(*s);
      }
    }
    out.emplace_back(key, std::move(privileges));
  }
  return out;
}

info::PackageInfoPtr PackageOf(info::ComponentInfo& comp, const std::string& name) {
  info::PackageInfoPtr pkg = comp.PackageInfo(name);
  if (!pkg) {
    pkg = info::NewPackageInfo();
    comp.SetPackageInfo(name, pkg);
  }
  return pkg;
}

void HandleDefaultData(const PrivilegeLists& defaults, info::ComponentInfo& comp) {
  for (const auto& [pkg_name, privileges] : defaults) PackageOf(comp, pkg_name)->SetPrivileges(privileges);
}

void HandleServiceData(const std::string& service_id, const PrivilegeLists& entries, info::ComponentInfo& comp) {
  info::PackageInfoPtr pkg = PackageOf(comp, GetPackageName(service_id));
  info::ServiceInfoPtr svc = pkg->ServiceInfo(service_id);
  if (!svc) {
    svc = info::NewServiceInfo();
    pkg->SetServiceInfo(service_id, svc);
  }
  for (const auto& [key, privileges] : entries) {
    auto dot = key.find('.');
    std::string op_name = key.substr(0, dot);
    info::OperationInfoPtr op = svc->OperationInfo(op_name);
    if (!op) op = info::NewOperationInfo();
    if (dot == std::string::npos) {
      op->SetPrivileges(privileges);
      svc->SetOperationInfo(op_name, op);
    } else {
      svc->SetOperationInfo(op_name, op);
      auto pi = info::NewPrivilegeInfo();
      pi->SetPropertyPath(key.substr(dot + 1));
      pi->SetPrivileges(privileges);
      op->AddPrivilegeInfo(std::move(pi));
    }
  }
}

}  // namespace

Status PrivilegeParser::Parse(std::string_view authz_data) {
  if (!compinfo_) compinfo_ = info::NewComponentInfo();
  ZT_TRY(Value doc, Decode(authz_data));
  const Value* privilege = doc.Find("privilege");
  if (privilege == nullptr || !privilege->IsObject()) {
    return std::unexpected(
        GetError("Json Data attribute privilege doesnot exists or assertion to map[string]interface{} failed"));
  }
  const Value* component = privilege->Find("component");
  if (component == nullptr || !component->IsObject()) {
    return std::unexpected(
        GetError("Json Data attribute privilege.component doesnot exists or assertion to map[string]interface{} failed"));
  }
  // Every member is checked before any is stored, so a bad document leaves the tree as it was.
  std::vector<std::pair<std::string, PrivilegeLists>> members;
  for (const auto& [key, value] : *component->GetObject()) {
    if (key == "name") continue;
    if (key != "default" && GetPackageName(key).empty()) {
      return std::unexpected(GetError(fmt::format("privilege service identifier {} has no package name", key)));
    }
    ZT_TRY(PrivilegeLists lists, DecodePrivilegeLists(value));
    members.emplace_back(key, std::move(lists));
  }
  for (const auto& [key, lists] : members) {
    if (key == "default") {
      HandleDefaultData(lists, *compinfo_);
    } else {
      HandleServiceData(key, lists, *compinfo_);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Operation metadata parser

OperationMetadataParser::OperationMetadataParser(std::string operation_input_name,
                                                 info::OperationInfoPtr operation_info,
                                                 const info::InfoMap<info::StructureInfo>* structure_info_map)
    : operation_input_name_(std::move(operation_input_name)),
      operation_info_(std::move(operation_info)),
      structure_info_map_(structure_info_map) {}

Result<ParamPrivilegeMap> OperationMetadataParser::GeneratePrivilegeInfo() {
  if (operation_info_) {
    for (const info::PrivilegeInfoPtr& pi : operation_info_->PrivilegeInfo()) {
      ZT_CHECK(GeneratePrivInfoForPath(pi->PropertyPath(), pi->Privileges()));
    }
  }
  return param_privilege_info_;
}

namespace {
Error Unresolved(const std::string& path, const std::string& name, const std::string& record) {
  return errors::New(fmt::format("privilege path {} does not resolve: {} is not a field of {}", path, name, record));
}
}  // namespace

Status OperationMetadataParser::GeneratePrivInfoForPath(const std::string& path, const info::Strings& privileges) {
  std::vector<std::string_view> names = platform::strings::Split(path, '.');
  const info::InfoMap<info::FieldInfo>* fields = &operation_info_->FieldInfoMap();
  std::string record = operation_input_name_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name(names[i]);
    if (i + 1 == names.size()) return ProcessFieldInfo(record, name, *fields, privileges, path);
    if (auto hash = name.find('#'); hash != std::string::npos) {
      if (name.find("#key") != std::string::npos) log::Error("'#key' is only supported at the end, detected: " + path);
      name.resize(hash);
    }
    info::FieldInfoPtr field = info::Lookup(*fields, name);
    if (!field) return std::unexpected(Unresolved(path, name, record));
    if (const info::StructureInfo* next = ProcessFieldType(*field, field->TypeInfo().get())) {
      record = next->Identifier();
      fields = &next->FieldInfoMap();
    }
  }
  return {};
}

const info::StructureInfo* OperationMetadataParser::ProcessFieldType(const info::FieldInfo& field,
                                                                     const info::TypeInfo* type) const {
  if (type == nullptr) {
    log::Error("processFieldType unknown fieldType info.TypeInfo provided : ", "<nil>");
    return nullptr;
  }
  switch (type->kind()) {
    case info::TypeInfo::Kind::kGeneric: {
      const auto& g = static_cast<const info::GenericTypeInfo&>(*type);
      return ProcessFieldType(field, g.IsMap() ? g.MapValueType().get() : g.ElementType().get());
    }
    case info::TypeInfo::Kind::kUserDefined:
      return static_cast<const info::UserDefinedTypeInfo&>(*type).StructureInfo();
    case info::TypeInfo::Kind::kPrimitive: {
      auto code = static_cast<const info::PrimitiveTypeInfo&>(*type).PrimitiveType();
      if (code != info::kStructure && code != info::kDynamicStructure) return nullptr;
      const info::Strings& names = field.HasFieldsOfTypeNames();
      if (names.empty()) {
        log::Error("No values for hasFieldsOfTypeNames detected");
        return nullptr;
      }
      if (names.size() > 1) {
        log::Error("Mulitple values for hasFieldsOfTypeNames detected");
        return nullptr;
      }
      if (structure_info_map_ == nullptr) return nullptr;
      return info::Lookup(*structure_info_map_, names.front()).get();
    }
  }
  return nullptr;
}

Status OperationMetadataParser::ProcessFieldInfo(const std::string& record_name, const std::string& name,
                                                 const info::InfoMap<info::FieldInfo>& fields,
                                                 const info::Strings& privileges, const std::string& path) {
  auto hash = name.find('#');
  std::string lookup = name.substr(0, hash);
  info::FieldInfoPtr field = info::Lookup(fields, lookup);
  if (!field) return std::unexpected(Unresolved(path, lookup, record_name));
  std::string key = record_name;
  std::string param = name;
  if (hash != std::string::npos) {
    key += "-" + name;
    param = name.substr(hash + 1);
  }
  auto entry = info::NewParamPrivilegeInfo(param, field->IdentifierType(), field->IdentifierTypeHolder(), privileges);
  log::Debugf("typeName: %s", key);
  param_privilege_info_[key].push_back(std::move(entry));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Loader

namespace {
struct ReadDocument {
  std::string data;
  std::string name;
};
Result<ReadDocument> ReadMetadataFile(const std::string& path) {
  auto data = platform::file::ReadFile(path);
  if (!data) {
    log::Errorf("Error reading authorization metadata file %s", path);
    return std::unexpected(std::move(data).error());
  }
  ZT_TRY(std::string name, GetMetadataName(*data));
  return ReadDocument{std::move(*data), std::move(name)};
}
}  // namespace

Status ApiMetadata::LoadAuthzMetadata() {
  auto component_of = [&](const std::string& name) {
    auto it = comp_info_.find(name);
    return it == comp_info_.end() ? info::NewComponentInfo() : it->second;
  };
  for (const std::string& path : metamodel_file_paths_) {
    ZT_TRY(ReadDocument doc, ReadMetadataFile(path));
    info::ComponentInfoPtr comp = component_of(doc.name);
    ZT_CHECK(NewMetamodelParser(comp)->Parse(doc.data));
    comp_info_[doc.name] = std::move(comp);
  }
  for (const std::string& path : privilege_file_paths_) {
    ZT_TRY(ReadDocument doc, ReadMetadataFile(path));
    info::ComponentInfoPtr comp = component_of(doc.name);
    ZT_CHECK(NewPrivilegeParser(comp)->Parse(doc.data));
    comp_info_[doc.name] = std::move(comp);
  }
  return {};
}

Result<std::shared_ptr<const ApiMetadata>> NewApiMetadata(std::vector<std::string> metamodel_file_paths,
                                                          std::vector<std::string> privilege_file_paths) {
  auto md = std::make_shared<ApiMetadata>(std::move(metamodel_file_paths), std::move(privilege_file_paths));
  ZT_CHECK(md->LoadAuthzMetadata());
  return std::shared_ptr<const ApiMetadata>(std::move(md));
}

}  // namespace zt::rellumrt::metadata
