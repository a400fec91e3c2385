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
#include "platform/json/record.h"
#include "trelkit/rellum/library/records.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::corvel {

namespace errors = ::zt::platform::errors;

namespace json = ::zt::platform::json;

// ---- OVF item creation ----

struct CreateSpec {
  std::string Description;
  std::string Name;
  std::vector<std::string> Flags;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.CreateSpec",
                        json::Field("description", &CreateSpec::Description, json::kOmitEmpty),
                        json::Field("name", &CreateSpec::Name, json::kOmitEmpty),
                        json::Field("flags", &CreateSpec::Flags, json::kOmitEmpty));
  }
};

// A managed object by type ("VirtualMachine", ...) and identifier.
struct ResourceID {
  std::string Type;
  std::string Value;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.ResourceID", json::Field("type", &ResourceID::Type, json::kOmitEmpty),
                        json::Field("id", &ResourceID::Value, json::kOmitEmpty));
  }
};

struct LibraryTarget {
  std::string LibraryID;
  std::string LibraryItemID;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.LibraryTarget",
                        json::Field("library_id", &LibraryTarget::LibraryID, json::kOmitEmpty),
                        json::Field("library_item_id", &LibraryTarget::LibraryItemID, json::kOmitEmpty));
  }
};

struct OVF {
  CreateSpec Spec;
  ResourceID Source;
  LibraryTarget Target;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.OVF", json::Field("create_spec", &OVF::Spec),
                        json::Field("source", &OVF::Source), json::Field("target", &OVF::Target));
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
    return json::Fields("corvel.ParseIssue",
                        json::Field("@classcategory", &ParseIssue::Category, json::kOmitEmpty),
                        json::Field("file", &ParseIssue::File, json::kOmitEmpty),
                        json::Field("line_number", &ParseIssue::LineNumber, json::kOmitEmpty),
                        json::Field("column_number", &ParseIssue::ColumnNumber, json::kOmitEmpty),
                        json::Field("message", &ParseIssue::Message));  // a record: always written
  }
};

struct Error {
  std::string Class;
  std::vector<rest::LocalizableMessage> Messages;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.Error", json::Field("@class", &Error::Class, json::kOmitEmpty),
                        json::Field("messages", &Error::Messages, json::kOmitEmpty));
  }
};

struct OVFError {
  std::string Category;
  std::optional<corvel::Error> Error;
  std::vector<ParseIssue> Issues;
  std::optional<rest::LocalizableMessage> Message;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.OVFError", json::Field("category", &OVFError::Category, json::kOmitEmpty),
                        json::Field("error", &OVFError::Error, json::kOmitEmpty),
                        json::Field("issues", &OVFError::Issues, json::kOmitEmpty),
                        json::Field("message", &OVFError::Message, json::kOmitEmpty));
  }
};

// The failure a deployment or creation answer reports.
struct DeploymentError {
  std::vector<OVFError> Errors;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.DeploymentError",
                        json::Field("errors", &DeploymentError::Errors, json::kOmitEmpty));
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
    return json::Fields("corvel.CreateResult",
                        json::Field("succeeded", &CreateResult::Succeeded, json::kOmitEmpty),
                        json::Field("ovf_library_item_id", &CreateResult::ID, json::kOmitEmpty),
                        json::Field("error", &CreateResult::Error, json::kOmitEmpty));
  }
};

// ---- OVF deployment ----

struct NetworkMapping {
  std::string Key;
  std::string Value;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.NetworkMapping", json::Field("key", &NetworkMapping::Key),
                        json::Field("value", &NetworkMapping::Value));
  }
};

struct StorageGroupMapping {
  std::string Type;
  std::string StorageProfileID;
  std::string DatastoreID;
  std::string Provisioning;
  static constexpr auto JSONFields() {
    return json::Fields(
        "corvel.StorageGroupMapping", json::Field("type", &StorageGroupMapping::Type),
        json::Field("storage_profile_id", &StorageGroupMapping::StorageProfileID, json::kOmitEmpty),
        json::Field("datastore_id", &StorageGroupMapping::DatastoreID, json::kOmitEmpty),
        json::Field("provisioning", &StorageGroupMapping::Provisioning, json::kOmitEmpty));
  }
};

struct StorageMapping {
  std::string Key;
  StorageGroupMapping Value;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.StorageMapping", json::Field("key", &StorageMapping::Key),
                        json::Field("value", &StorageMapping::Value));
  }
};

struct DeploymentOption {
  std::string Key;
  std::string Label;
  std::string Description;
  bool DefaultChoice = false;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.DeploymentOption",
                        json::Field("key", &DeploymentOption::Key, json::kOmitEmpty),
                        json::Field("label", &DeploymentOption::Label, json::kOmitEmpty),
                        json::Field("description", &DeploymentOption::Description, json::kOmitEmpty),
                        json::Field("default_choice", &DeploymentOption::DefaultChoice, json::kOmitEmpty));
  }
};

struct ExtraConfig {
  std::string Key;
  std::string Value;
  std::string VirtualSystemID;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.ExtraConfig", json::Field("key", &ExtraConfig::Key, json::kOmitEmpty),
                        json::Field("value", &ExtraConfig::Value, json::kOmitEmpty),
                        json::Field("virtual_system_id", &ExtraConfig::VirtualSystemID, json::kOmitEmpty));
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
    return json::Fields("corvel.Property", json::Field("category", &Property::Category, json::kOmitEmpty),
                        json::Field("class_id", &Property::ClassID, json::kOmitEmpty),
                        json::Field("description", &Property::Description, json::kOmitEmpty),
                        json::Field("id", &Property::ID, json::kOmitEmpty),
                        json::Field("instance_id", &Property::InstanceID, json::kOmitEmpty),
                        json::Field("label", &Property::Label, json::kOmitEmpty),
                        json::Field("type", &Property::Type, json::kOmitEmpty),
                        json::Field("ui_optional", &Property::UIOptional, json::kOmitEmpty),
                        json::Field("value", &Property::Value, json::kOmitEmpty));
  }
};

struct UnknownSection {
  std::string Tag;
  std::string Info;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.UnknownSection", json::Field("tag", &UnknownSection::Tag, json::kOmitEmpty),
                        json::Field("info", &UnknownSection::Info, json::kOmitEmpty));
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
    return json::Fields(
        "corvel.AdditionalParams", json::Field("@class", &A::Class), json::Field("type", &A::Type),
        json::Field("selected_key", &A::SelectedKey, json::kOmitEmpty),
        json::Field("deployment_options", &A::DeploymentOptions, json::kOmitEmpty),
        json::Field("extra_configs", &A::ExtraConfig, json::kOmitEmpty),
        json::Field("properties", &A::Properties, json::kOmitEmpty),
        json::Field("approximate_sparse_deployment_size", &A::ApproximateSparseDeploymentSize,
                    json::kOmitEmpty),
        json::Field("variable_disk_size", &A::VariableDiskSize, json::kOmitEmpty),
        json::Field("approximate_download_size", &A::ApproximateDownloadSize, json::kOmitEmpty),
        json::Field("approximate_flat_deployment_size", &A::ApproximateFlatDeploymentSize, json::kOmitEmpty),
        json::Field("supported_allocation_scheme", &A::SupportedAllocationScheme, json::kOmitEmpty),
        json::Field("supported_ip_protocol", &A::SupportedIPProtocol, json::kOmitEmpty),
        json::Field("supported_ip_allocation_policy", &A::SupportedIPAllocationPolicy, json::kOmitEmpty),
        json::Field("ip_allocation_policy", &A::IPAllocationPolicy, json::kOmitEmpty),
        json::Field("ip_protocol", &A::IPProtocol, json::kOmitEmpty),
        json::Field("unknown_sections", &A::UnknownSections, json::kOmitEmpty));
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
    return json::Fields("corvel.DeploymentSpec", json::Field("name", &D::Name, json::kOmitEmpty),
                        json::Field("annotation", &D::Annotation, json::kOmitEmpty),
                        json::Field("accept_all_EULA", &D::AcceptAllEULA, json::kOmitEmpty),
                        json::Field("network_mappings", &D::NetworkMappings, json::kOmitEmpty),
                        json::Field("storage_mappings", &D::StorageMappings, json::kOmitEmpty),
                        json::Field("storage_provisioning", &D::StorageProvisioning, json::kOmitEmpty),
                        json::Field("storage_profile_id", &D::StorageProfileID, json::kOmitEmpty),
                        json::Field("locale", &D::Locale, json::kOmitEmpty),
                        json::Field("flags", &D::Flags, json::kOmitEmpty),
                        json::Field("additional_parameters", &D::AdditionalParams, json::kOmitEmpty),
                        json::Field("default_datastore_id", &D::DefaultDatastoreID, json::kOmitEmpty));
  }
};

// Where a deployed VM goes.
struct Target {
  std::string ResourcePoolID;
  std::string HostID;
  std::string FolderID;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.Target",
                        json::Field("resource_pool_id", &Target::ResourcePoolID, json::kOmitEmpty),
                        json::Field("host_id", &Target::HostID, json::kOmitEmpty),
                        json::Field("folder_id", &Target::FolderID, json::kOmitEmpty));
  }
};

struct Deploy {
  corvel::DeploymentSpec DeploymentSpec;
  corvel::Target Target;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.Deploy", json::Field("deployment_spec", &Deploy::DeploymentSpec),
                        json::Field("target", &Deploy::Target));
  }
};

struct Deployment {
  bool Succeeded = false;
  std::optional<corvel::ResourceID> ResourceID;
  std::optional<DeploymentError> Error;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.Deployment",
                        json::Field("succeeded", &Deployment::Succeeded, json::kOmitEmpty),
                        json::Field("resource_id", &Deployment::ResourceID, json::kOmitEmpty),
                        json::Field("error", &Deployment::Error, json::kOmitEmpty));
  }
};

// ---- OVF inspection ----

struct FilterRequest {
  corvel::Target Target;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.FilterRequest", json::Field("target", &FilterRequest::Target));
  }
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
    return json::Fields("corvel.FilterResponse", json::Field("EULAs", &F::EULAs, json::kOmitEmpty),
                        json::Field("additional_params", &F::AdditionalParams, json::kOmitEmpty),
                        json::Field("Annotation", &F::Annotation, json::kOmitEmpty),
                        json::Field("name", &F::Name, json::kOmitEmpty),
                        json::Field("Networks", &F::Networks, json::kOmitEmpty),
                        json::Field("storage_groups", &F::StorageGroups, json::kOmitEmpty));
  }
};

// ---- VM templates ----

struct StoragePolicy {
  std::string Policy;
  std::string Type;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.StoragePolicy",
                        json::Field("policy", &StoragePolicy::Policy, json::kOmitEmpty),
                        json::Field("type", &StoragePolicy::Type));
  }
};

struct DiskStorage {
  std::string Datastore;
  std::optional<corvel::StoragePolicy> StoragePolicy;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.DiskStorage",
                        json::Field("datastore", &DiskStorage::Datastore, json::kOmitEmpty),
                        json::Field("storage_policy", &DiskStorage::StoragePolicy, json::kOmitEmpty));
  }
};

struct DiskStorageOverride {
  std::string Key;
  DiskStorage Value;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.DiskStorageOverride", json::Field("key", &DiskStorageOverride::Key),
                        json::Field("value", &DiskStorageOverride::Value));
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
    return json::Fields("corvel.Template", json::Field("description", &T::Description, json::kOmitEmpty),
                        json::Field("disk_storage", &T::DiskStorage, json::kOmitEmpty),
                        json::Field("disk_storage_overrides", &T::DiskStorageOverrides, json::kOmitEmpty),
                        json::Field("library", &T::Library, json::kOmitEmpty),
                        json::Field("name", &T::Name, json::kOmitEmpty),
                        json::Field("placement", &T::Placement, json::kOmitEmpty),
                        json::Field("source_vm", &T::SourceVM, json::kOmitEmpty),
                        json::Field("vm_home_storage", &T::VMHomeStorage, json::kOmitEmpty));
  }
};

struct GuestCustomization {
  std::string Name;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.GuestCustomization",
                        json::Field("name", &GuestCustomization::Name, json::kOmitEmpty));
  }
};

// Written as an empty object.
struct HardwareCustomization {
  static constexpr auto JSONFields() { return json::Fields("corvel.HardwareCustomization"); }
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
    return json::Fields(
        "corvel.DeployTemplate", json::Field("description", &D::Description, json::kOmitEmpty),
        json::Field("disk_storage", &D::DiskStorage, json::kOmitEmpty),
        json::Field("disk_storage_overrides", &D::DiskStorageOverrides, json::kOmitEmpty),
        json::Field("guest_customization", &D::GuestCustomization, json::kOmitEmpty),
        json::Field("hardware_customization", &D::HardwareCustomization, json::kOmitEmpty),
        json::Field("name", &D::Name, json::kOmitEmpty),
        json::Field("placement", &D::Placement, json::kOmitEmpty), json::Field("powered_on", &D::PoweredOn),
        json::Field("vm_home_storage", &D::VMHomeStorage, json::kOmitEmpty));
  }
};

struct CheckOut {
  std::string Name;
  std::optional<library::Placement> Placement;
  bool PoweredOn = false;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.CheckOut", json::Field("name", &CheckOut::Name, json::kOmitEmpty),
                        json::Field("placement", &CheckOut::Placement, json::kOmitEmpty),
                        json::Field("powered_on", &CheckOut::PoweredOn, json::kOmitEmpty));
  }
};

struct CheckIn {
  std::string Message;
  static constexpr auto JSONFields() {
    return json::Fields("corvel.CheckIn", json::Field("message", &CheckIn::Message));
  }
};

// ---- Template library synchronisation (not sent anywhere) ----

class Manager;

// Whether to synchronise source; dest is the destination library's item of the same name, if any.
using IncludeFn = std::function<bool(const library::Item& source, const library::Item* dest)>;
// One item's synchronisation (SyncTemplateLibraryItem's arguments and result).
using SyncItemFn =
    std::function<Status(const Context& ctx, const library::Item& item, Deploy& deploy, Template& tmpl)>;

struct TemplateLibrary {
  library::Library Source;       // where the OVF items come from
  library::Library Destination;  // where the templates are made
  Target Placement;              // where the temporary VMs are deployed
  IncludeFn Include;             // required
  SyncItemFn SyncItem;           // optional; replaces SyncTemplateLibraryItem
};

}  // namespace zt::trelkit::rellum::corvel
