// The records of the management server's OVF and VM-template services: OVF item creation and
// deployment, their errors, OVF inspection, VM-template creation, deployment, check-out and
// check-in, and the synchronisation of a template library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/context/context.h"
#include "trelkit/rellum/library/fields.h"
#include "trelkit/rellum/library/records.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::corvel {

namespace errors = ::zt::platform::errors;

using library::Decode;
using library::Encode;
using library::kOmitEmpty;
using library::Member;

// ---- OVF item creation ----

struct CreateSpec {
  std::string Description;
  std::string Name;
  std::vector<std::string> Flags;
  static constexpr auto JSONFields() {
    return std::tuple{Member("description", &CreateSpec::Description, kOmitEmpty),
                      Member("name", &CreateSpec::Name, kOmitEmpty), Member("flags", &CreateSpec::Flags, kOmitEmpty)};
  }
};

// A managed object by type ("VirtualMachine", ...) and identifier.
struct ResourceID {
  std::string Type;
  std::string Value;
  static constexpr auto JSONFields() {
    return std::tuple{Member("type", &ResourceID::Type, kOmitEmpty), Member("id", &ResourceID::Value, kOmitEmpty)};
  }
};

struct LibraryTarget {
  std::string LibraryID;
  std::string LibraryItemID;
  static constexpr auto JSONFields() {
    return std::tuple{Member("library_id", &LibraryTarget::LibraryID, kOmitEmpty),
                      Member("library_item_id", &LibraryTarget::LibraryItemID, kOmitEmpty)};
  }
};

struct OVF {
  CreateSpec Spec;
  ResourceID Source;
  LibraryTarget Target;
  static constexpr auto JSONFields() {
    return std::tuple{Member("create_spec", &OVF::Spec), Member("source", &OVF::Source),
                      Member("target", &OVF::Target)};
  }
};

// ---- Errors of OVF operations ----

struct ParseIssue {
  std::string Category;
  std::string File;
  int64_t LineNumber = 0;
  int64_t ColumnNumber = 0;
  rest::LocalizableMessage Message;
  static constexpr auto JSONFields() {
    return std::tuple{Member("@classcategory", &ParseIssue::Category, kOmitEmpty),
                      Member("file", &ParseIssue::File, kOmitEmpty),
                      Member("line_number", &ParseIssue::LineNumber, kOmitEmpty),
                      Member("column_number", &ParseIssue::ColumnNumber, kOmitEmpty),
                      Member("message", &ParseIssue::Message)};  // a record: always written
  }
};

struct Error {
  std::string Class;
  std::vector<rest::LocalizableMessage> Messages;
  static constexpr auto JSONFields() {
    return std::tuple{Member("@class", &Error::Class, kOmitEmpty), Member("messages", &Error::Messages, kOmitEmpty)};
  }
};

struct OVFError {
  std::string Category;
  std::optional<corvel::Error> Error;
  std::vector<ParseIssue> Issues;
  std::optional<rest::LocalizableMessage> Message;
  static constexpr auto JSONFields() {
    return std::tuple{Member("category", &OVFError::Category, kOmitEmpty),
                      Member("error", &OVFError::Error, kOmitEmpty), Member("issues", &OVFError::Issues, kOmitEmpty),
                      Member("message", &OVFError::Message, kOmitEmpty)};
  }
};

// The failure a deployment or creation answer reports.
struct DeploymentError {
  std::vector<OVFError> Errors;
  static constexpr auto JSONFields() {
    return std::tuple{Member("errors", &DeploymentError::Errors, kOmitEmpty)};
  }
  // "deploy error: " and the first error's message, or a dump of the record when there is none.
  std::string Text() const;
  // The error value carrying Text(), with this record as its payload.
  zt::Error AsError() const;
};

// The record with its type and member names, Go's "%#v" form:
// corvel.DeploymentError{Errors:[]corvel.OVFError(nil)}.
std::string GoSyntax(const DeploymentError& e);

struct CreateResult {
  bool Succeeded = false;
  std::string ID;
  std::optional<DeploymentError> Error;
  static constexpr auto JSONFields() {
    return std::tuple{Member("succeeded", &CreateResult::Succeeded, kOmitEmpty),
                      Member("ovf_library_item_id", &CreateResult::ID, kOmitEmpty),
                      Member("error", &CreateResult::Error, kOmitEmpty)};
  }
};

// ---- OVF deployment ----

struct NetworkMapping {
  std::string Key;
  std::string Value;
  static constexpr auto JSONFields() {
    return std::tuple{Member("key", &NetworkMapping::Key), Member("value", &NetworkMapping::Value)};
  }
};

struct StorageGroupMapping {
  std::string Type;
  std::string StorageProfileID;
  std::string DatastoreID;
  std::string Provisioning;
  static constexpr auto JSONFields() {
    return std::tuple{Member("type", &StorageGroupMapping::Type),
                      Member("storage_profile_id", &StorageGroupMapping::StorageProfileID, kOmitEmpty),
                      Member("datastore_id", &StorageGroupMapping::DatastoreID, kOmitEmpty),
                      Member("provisioning", &StorageGroupMapping::Provisioning, kOmitEmpty)};
  }
};

struct StorageMapping {
  std::string Key;
  StorageGroupMapping Value;
  static constexpr auto JSONFields() {
    return std::tuple{Member("key", &StorageMapping::Key), Member("value", &StorageMapping::Value)};
  }
};

struct DeploymentOption {
  std::string Key;
  std::string Label;
  std::string Description;
  bool DefaultChoice = false;
  static constexpr auto JSONFields() {
    return std::tuple{Member("key", &DeploymentOption::Key, kOmitEmpty),
                      Member("label", &DeploymentOption::Label, kOmitEmpty),
                      Member("description", &DeploymentOption::Description, kOmitEmpty),
                      Member("default_choice", &DeploymentOption::DefaultChoice, kOmitEmpty)};
  }
};

struct ExtraConfig {
  std::string Key;
  std::string Value;
  std::string VirtualSystemID;
  static constexpr auto JSONFields() {
    return std::tuple{Member("key", &ExtraConfig::Key, kOmitEmpty), Member("value", &ExtraConfig::Value, kOmitEmpty),
                      Member("virtual_system_id", &ExtraConfig::VirtualSystemID, kOmitEmpty)};
  }
};

struct Property {
  std::string Category;
  std::string ClassID;
  std::string Description;
  std::string ID;
  std::string InstanceID;
  std::string Label;
  std::string Type;
  bool UIOptional = false;
  std::string Value;
  static constexpr auto JSONFields() {
    return std::tuple{Member("category", &Property::Category, kOmitEmpty),
                      Member("class_id", &Property::ClassID, kOmitEmpty),
                      Member("description", &Property::Description, kOmitEmpty),
                      Member("id", &Property::ID, kOmitEmpty),
                      Member("instance_id", &Property::InstanceID, kOmitEmpty),
                      Member("label", &Property::Label, kOmitEmpty),
                      Member("type", &Property::Type, kOmitEmpty),
                      Member("ui_optional", &Property::UIOptional, kOmitEmpty),
                      Member("value", &Property::Value, kOmitEmpty)};
  }
};

struct UnknownSection {
  std::string Tag;
  std::string Info;
  static constexpr auto JSONFields() {
    return std::tuple{Member("tag", &UnknownSection::Tag, kOmitEmpty), Member("info", &UnknownSection::Info, kOmitEmpty)};
  }
};

// A typed OVF parameter block.
struct AdditionalParams {
  std::string Class;
  std::string Type;
  std::string SelectedKey;
  std::vector<DeploymentOption> DeploymentOptions;
  std::vector<corvel::ExtraConfig> ExtraConfig;
  std::vector<Property> Properties;
  int64_t ApproximateSparseDeploymentSize = 0;
  bool VariableDiskSize = false;
  int64_t ApproximateDownloadSize = 0;
  int64_t ApproximateFlatDeploymentSize = 0;
  std::vector<std::string> SupportedAllocationScheme;
  std::vector<std::string> SupportedIPProtocol;
  std::vector<std::string> SupportedIPAllocationPolicy;
  std::string IPAllocationPolicy;
  std::string IPProtocol;
  std::vector<UnknownSection> UnknownSections;
  static constexpr auto JSONFields() {
    using A = AdditionalParams;
    return std::tuple{Member("@class", &A::Class),
                      Member("type", &A::Type),
                      Member("selected_key", &A::SelectedKey, kOmitEmpty),
                      Member("deployment_options", &A::DeploymentOptions, kOmitEmpty),
                      Member("extra_configs", &A::ExtraConfig, kOmitEmpty),
                      Member("properties", &A::Properties, kOmitEmpty),
                      Member("approximate_sparse_deployment_size", &A::ApproximateSparseDeploymentSize, kOmitEmpty),
                      Member("variable_disk_size", &A::VariableDiskSize, kOmitEmpty),
                      Member("approximate_download_size", &A::ApproximateDownloadSize, kOmitEmpty),
                      Member("approximate_flat_deployment_size", &A::ApproximateFlatDeploymentSize, kOmitEmpty),
                      Member("supported_allocation_scheme", &A::SupportedAllocationScheme, kOmitEmpty),
                      Member("supported_ip_protocol", &A::SupportedIPProtocol, kOmitEmpty),
                      Member("supported_ip_allocation_policy", &A::SupportedIPAllocationPolicy, kOmitEmpty),
                      Member("ip_allocation_policy", &A::IPAllocationPolicy, kOmitEmpty),
                      Member("ip_protocol", &A::IPProtocol, kOmitEmpty),
                      Member("unknown_sections", &A::UnknownSections, kOmitEmpty)};
  }
};

struct DeploymentSpec {
  std::string Name;
  std::string Annotation;
  bool AcceptAllEULA = false;
  std::vector<NetworkMapping> NetworkMappings;
  std::vector<StorageMapping> StorageMappings;
  std::string StorageProvisioning;
  std::string StorageProfileID;
  std::string Locale;
  std::vector<std::string> Flags;
  std::vector<corvel::AdditionalParams> AdditionalParams;
  std::string DefaultDatastoreID;
  static constexpr auto JSONFields() {
    using D = DeploymentSpec;
    return std::tuple{Member("name", &D::Name, kOmitEmpty),
                      Member("annotation", &D::Annotation, kOmitEmpty),
                      Member("accept_all_EULA", &D::AcceptAllEULA, kOmitEmpty),
                      Member("network_mappings", &D::NetworkMappings, kOmitEmpty),
                      Member("storage_mappings", &D::StorageMappings, kOmitEmpty),
                      Member("storage_provisioning", &D::StorageProvisioning, kOmitEmpty),
                      Member("storage_profile_id", &D::StorageProfileID, kOmitEmpty),
                      Member("locale", &D::Locale, kOmitEmpty),
                      Member("flags", &D::Flags, kOmitEmpty),
                      Member("additional_parameters", &D::AdditionalParams, kOmitEmpty),
                      Member("default_datastore_id", &D::DefaultDatastoreID, kOmitEmpty)};
  }
};

// Where a deployed VM goes.
struct Target {
  std::string ResourcePoolID;
  std::string HostID;
  std::string FolderID;
  static constexpr auto JSONFields() {
    return std::tuple{Member("resource_pool_id", &Target::ResourcePoolID, kOmitEmpty),
                      Member("host_id", &Target::HostID, kOmitEmpty),
                      Member("folder_id", &Target::FolderID, kOmitEmpty)};
  }
};

struct Deploy {
  corvel::DeploymentSpec DeploymentSpec;
  corvel::Target Target;
  static constexpr auto JSONFields() {
    return std::tuple{Member("deployment_spec", &Deploy::DeploymentSpec), Member("target", &Deploy::Target)};
  }
};

struct Deployment {
  bool Succeeded = false;
  std::optional<corvel::ResourceID> ResourceID;
  std::optional<DeploymentError> Error;
  static constexpr auto JSONFields() {
    return std::tuple{Member("succeeded", &Deployment::Succeeded, kOmitEmpty),
                      Member("resource_id", &Deployment::ResourceID, kOmitEmpty),
                      Member("error", &Deployment::Error, kOmitEmpty)};
  }
};

// ---- OVF inspection ----

struct FilterRequest {
  corvel::Target Target;
  static constexpr auto JSONFields() { return std::tuple{Member("target", &FilterRequest::Target)}; }
};

struct FilterResponse {
  std::vector<std::string> EULAs;
  std::vector<corvel::AdditionalParams> AdditionalParams;
  std::string Annotation;
  std::string Name;
  std::vector<std::string> Networks;
  std::vector<std::string> StorageGroups;
  static constexpr auto JSONFields() {
    using F = FilterResponse;
    return std::tuple{Member("EULAs", &F::EULAs, kOmitEmpty),
                      Member("additional_params", &F::AdditionalParams, kOmitEmpty),
                      Member("Annotation", &F::Annotation, kOmitEmpty),
                      Member("name", &F::Name, kOmitEmpty),
                      Member("Networks", &F::Networks, kOmitEmpty),
                      Member("storage_groups", &F::StorageGroups, kOmitEmpty)};
  }
};

// ---- VM templates ----

struct StoragePolicy {
  std::string Policy;
  std::string Type;
  static constexpr auto JSONFields() {
    return std::tuple{Member("policy", &StoragePolicy::Policy, kOmitEmpty), Member("type", &StoragePolicy::Type)};
  }
};

struct DiskStorage {
  std::string Datastore;
  std::optional<corvel::StoragePolicy> StoragePolicy;
  static constexpr auto JSONFields() {
    return std::tuple{Member("datastore", &DiskStorage::Datastore, kOmitEmpty),
                      Member("storage_policy", &DiskStorage::StoragePolicy, kOmitEmpty)};
  }
};

struct DiskStorageOverride {
  std::string Key;
  DiskStorage Value;
  static constexpr auto JSONFields() {
    return std::tuple{Member("key", &DiskStorageOverride::Key), Member("value", &DiskStorageOverride::Value)};
  }
};

// The creation of a template item from a VM.
struct Template {
  std::string Description;
  std::optional<corvel::DiskStorage> DiskStorage;
  std::vector<DiskStorageOverride> DiskStorageOverrides;
  std::string Library;  // the destination library's id
  std::string Name;
  std::optional<library::Placement> Placement;
  std::string SourceVM;  // the VM's identifier
  std::optional<corvel::DiskStorage> VMHomeStorage;
  static constexpr auto JSONFields() {
    using T = Template;
    return std::tuple{Member("description", &T::Description, kOmitEmpty),
                      Member("disk_storage", &T::DiskStorage, kOmitEmpty),
                      Member("disk_storage_overrides", &T::DiskStorageOverrides, kOmitEmpty),
                      Member("library", &T::Library, kOmitEmpty),
                      Member("name", &T::Name, kOmitEmpty),
                      Member("placement", &T::Placement, kOmitEmpty),
                      Member("source_vm", &T::SourceVM, kOmitEmpty),
                      Member("vm_home_storage", &T::VMHomeStorage, kOmitEmpty)};
  }
};

struct GuestCustomization {
  std::string Name;
  static constexpr auto JSONFields() { return std::tuple{Member("name", &GuestCustomization::Name, kOmitEmpty)}; }
};

// Written as an empty object.
struct HardwareCustomization {
  static constexpr auto JSONFields() { return std::tuple{}; }
};

struct DeployTemplate {
  std::string Description;
  std::optional<corvel::DiskStorage> DiskStorage;
  std::vector<DiskStorageOverride> DiskStorageOverrides;
  std::optional<corvel::GuestCustomization> GuestCustomization;
  std::optional<corvel::HardwareCustomization> HardwareCustomization;
  std::string Name;
  std::optional<library::Placement> Placement;
  bool PoweredOn = false;
  std::optional<corvel::DiskStorage> VMHomeStorage;
  static constexpr auto JSONFields() {
    using D = DeployTemplate;
    return std::tuple{Member("description", &D::Description, kOmitEmpty),
                      Member("disk_storage", &D::DiskStorage, kOmitEmpty),
                      Member("disk_storage_overrides", &D::DiskStorageOverrides, kOmitEmpty),
                      Member("guest_customization", &D::GuestCustomization, kOmitEmpty),
                      Member("hardware_customization", &D::HardwareCustomization, kOmitEmpty),
                      Member("name", &D::Name, kOmitEmpty),
                      Member("placement", &D::Placement, kOmitEmpty),
                      Member("powered_on", &D::PoweredOn),
                      Member("vm_home_storage", &D::VMHomeStorage, kOmitEmpty)};
  }
};

struct CheckOut {
  std::string Name;
  std::optional<library::Placement> Placement;
  bool PoweredOn = false;
  static constexpr auto JSONFields() {
    return std::tuple{Member("name", &CheckOut::Name, kOmitEmpty), Member("placement", &CheckOut::Placement, kOmitEmpty),
                      Member("powered_on", &CheckOut::PoweredOn, kOmitEmpty)};
  }
};

struct CheckIn {
  std::string Message;
  static constexpr auto JSONFields() { return std::tuple{Member("message", &CheckIn::Message)}; }
};

// ---- Template library synchronisation (not sent anywhere) ----

class Manager;

// Whether to synchronise source; dest is the destination library's item of the same name, if any.
using IncludeFn = std::function<bool(const library::Item& source, const library::Item* dest)>;
// One item's synchronisation (SyncTemplateLibraryItem's arguments and result).
using SyncItemFn = std::function<Status(const Context& ctx, const library::Item& item, Deploy& deploy, Template& tmpl)>;

struct TemplateLibrary {
  library::Library Source;       // where the OVF items come from
  library::Library Destination;  // where the templates are made
  Target Placement;              // where the temporary VMs are deployed
  IncludeFn Include;             // required
  SyncItemFn SyncItem;           // optional; replaces SyncTemplateLibraryItem
};

}  // namespace zt::trelkit::rellum::corvel
