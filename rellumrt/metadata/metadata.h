// API metadata: the loader of the metadata documents of an endpoint (one JSON file per API
// component) and the parsers of their "metamodel" and "privilege" sections, which fill one
// ComponentInfo tree (rellumrt/metadata/info) per component; and the operation metadata parser,
// which turns an operation's property-path privileges into parameter privileges per record.
//
//   ZT_TRY(auto md, metadata::NewApiMetadata(files, files));
//   for (auto& [name, comp] : md->ComponentInfo()) ...
//
// Every malformed document fails with the parser failure error: the framework's runtime error
// "rellum.metadata.parser.failure" ("metamodel or privilege Parser failed to ingest the given json
// files : <msg>"), its argument "msg" the step's message (see errors::As<l10n::RuntimeError>).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/metadata/info/info.h"

namespace zt::rellumrt::metadata {

using ComponentMap = std::map<std::string, info::ComponentInfoPtr, std::less<>>;

// The metadata of one endpoint, loaded once and only read afterwards.
class ApiMetadata {
 public:
  ApiMetadata(std::vector<std::string> metamodel_file_paths, std::vector<std::string> privilege_file_paths)
      : metamodel_file_paths_(std::move(metamodel_file_paths)),
        privilege_file_paths_(std::move(privilege_file_paths)) {}

  // The component trees by component name (the map itself).
  const ComponentMap& ComponentInfo() const { return comp_info_; }
  const std::vector<std::string>& MetamodelFilePaths() const { return metamodel_file_paths_; }
  const std::vector<std::string>& PrivilegeFilePaths() const { return privilege_file_paths_; }

  // Reads the metamodel section of every metamodel file, then the privilege section of every
  // privilege file, in list order, into the component map. The first error ends the load: a file
  // that cannot be read gives the read error unchanged (logged as "Error reading authorization
  // metadata file <path>"), a malformed document the parsers' error.
  Status LoadAuthzMetadata();

 private:
  ComponentMap comp_info_;
  std::vector<std::string> metamodel_file_paths_;
  std::vector<std::string> privilege_file_paths_;
};

// Makes the metadata and loads it; no object on the first error.
Result<std::shared_ptr<const ApiMetadata>> NewApiMetadata(std::vector<std::string> metamodel_file_paths,
                                                          std::vector<std::string> privilege_file_paths);

// The parser failure error with message msg (and, when field_name is given, the argument "field name").
Error GetError(std::string_view msg, std::string_view field_name = {});

// The component name of a document: the text at "metamodel" → "component" → "name".
Result<std::string> GetMetadataName(std::string_view data);

// Reads the "metamodel" section of one document into its component.
class MetamodelParser {
 public:
  explicit MetamodelParser(info::ComponentInfoPtr compinfo);
  Status Parse(std::string_view authz_data);
  const info::ComponentInfoPtr& ComponentInfo() const { return compinfo_; }

 private:
  struct Impl;
  info::ComponentInfoPtr compinfo_;
  // The structures read so far from this document, by name.
  info::InfoMap<info::StructureInfo> structure_info_;
};
std::unique_ptr<MetamodelParser> NewMetamodelParser(info::ComponentInfoPtr compinfo);

// Reads the "privilege" section of one document into its component: package defaults ("default"),
// operation privileges and property-path privileges ("<operation>.<path>") per service.
class PrivilegeParser {
 public:
  explicit PrivilegeParser(info::ComponentInfoPtr compinfo);
  Status Parse(std::string_view authz_data);
  const info::ComponentInfoPtr& ComponentInfo() const { return compinfo_; }

 private:
  info::ComponentInfoPtr compinfo_;
};
std::unique_ptr<PrivilegeParser> NewPrivilegeParser(info::ComponentInfoPtr compinfo);

// The text of a service identifier before its last "."; empty when it has none.
std::string GetPackageName(std::string_view service_identifier);

// Parameter privileges by the name of the record that holds the identifier field (the input's name
// for a parameter, a structure's identifier for one of its fields; "<record>-<name#suffix>" for a
// last name with a "#" suffix), each list in the order of the operation's paths.
using ParamPrivilegeMap = std::map<std::string, std::vector<info::ParamPrivilegeInfoPtr>, std::less<>>;

// Turns the property-path privileges of one operation into parameter privileges.
class OperationMetadataParser {
 public:
  OperationMetadataParser(std::string operation_input_name, info::OperationInfoPtr operation_info,
                          const info::InfoMap<info::StructureInfo>* structure_info_map);

  // The parameter privileges of every path of the operation. A path that does not resolve (a name
  // that is no field of the record the walk stands in) fails the whole result: a privilege that
  // cannot be placed is never skipped.
  Result<ParamPrivilegeMap> GeneratePrivilegeInfo();

 private:
  Status GeneratePrivInfoForPath(const std::string& path, const info::Strings& privileges);
  const info::StructureInfo* ProcessFieldType(const info::FieldInfo& field, const info::TypeInfo* type) const;
  Status ProcessFieldInfo(const std::string& record_name, const std::string& name,
                          const info::InfoMap<info::FieldInfo>& fields, const info::Strings& privileges,
                          const std::string& path);

  std::string operation_input_name_;
  info::OperationInfoPtr operation_info_;
  const info::InfoMap<info::StructureInfo>* structure_info_map_;
  ParamPrivilegeMap param_privilege_info_;
};

}  // namespace zt::rellumrt::metadata
