// The OVF envelope: the descriptor of a virtual appliance (an XML document) read into records.
// Members bind to elements, or to attributes where noted, by local name; namespaces are not
// compared, the root element's name is not tested, and what no member names is skipped. Optional
// members are absent when their element or attribute is missing.
//
//   ZT_TRY(ovf::Envelope env, ovf::Unmarshal(descriptor));
//   for (const auto& item : env.VirtualSystem->VirtualHardware[0].Item) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::trelkit::ovf {

struct File {
  std::string ID;                         // attribute id
  std::string Href;                       // attribute href
  uint64_t Size = 0;                      // attribute size
  std::optional<std::string> Compression;  // attribute compression
  std::optional<int64_t> ChunkSize;        // attribute chunkSize
};

// The first part of every section.
struct Section {
  std::optional<bool> Required;  // attribute required
  std::string Info;
};

struct VirtualDiskDesc {
  std::string DiskID;                                  // attribute diskId
  std::optional<std::string> FileRef;                  // attribute fileRef
  std::string Capacity;                                // attribute capacity
  std::optional<std::string> CapacityAllocationUnits;  // attribute capacityAllocationUnits
  std::optional<std::string> Format;                   // attribute format
  std::optional<int64_t> PopulatedSize;                // attribute populatedSize
  std::optional<std::string> ParentRef;                // attribute parentRef
};

struct DiskSection : Section {
  std::vector<VirtualDiskDesc> Disks;  // elements Disk
};

struct Network {
  std::string Name;  // attribute name
  std::optional<std::string> Description;
};

struct NetworkSection : Section {
  std::vector<ovf::Network> Networks;  // elements Network
};

struct DeploymentOptionConfiguration {
  std::string ID;                // attribute id
  std::optional<bool> Default;   // attribute default
  std::string Label, Description;
};

struct DeploymentOptionSection : Section {
  std::vector<DeploymentOptionConfiguration> Configuration;
};

struct AnnotationSection : Section {
  std::string Annotation;
};

struct EulaSection : Section {
  std::string License;
};

struct Property {
  std::string Key, Type;                     // attributes key, type
  std::optional<std::string> Qualifiers;     // attribute qualifiers
  std::optional<bool> UserConfigurable;      // attribute userConfigurable
  std::optional<std::string> Default;        // attribute value
  std::optional<bool> Password;              // attribute password
  std::optional<std::string> Label, Description;
};

struct ProductSection : Section {
  std::optional<std::string> Class, Instance;  // attributes class, instance
  std::string Product, Vendor, Version, FullVersion, ProductURL, VendorURL, AppURL;
  std::vector<ovf::Property> Property;
};

struct OperatingSystemSection : Section {
  int16_t ID = 0;                      // attribute id
  std::optional<std::string> Version;  // attribute version
  std::optional<std::string> OSType;   // attribute osType
  std::optional<std::string> Description;
};

// The CIM resource allocation properties of a hardware item, and its three attributes.
struct ResourceAllocationSettingData {
  std::string ElementName, InstanceID;
  std::optional<uint16_t> ResourceType;
  std::optional<std::string> OtherResourceType, ResourceSubType, AddressOnParent, Address, AllocationUnits, Caption,
      Description, MappingBehavior, Parent, PoolID, VirtualQuantityUnits;
  std::optional<bool> AutomaticAllocation, AutomaticDeallocation;
  std::vector<std::string> Connection, HostResource;
  std::optional<uint16_t> ConsumerVisibility;
  std::optional<int64_t> Limit, Reservation;
  std::optional<uint64_t> VirtualQuantity;
  std::optional<uint32_t> Weight;
  std::optional<bool> Required;               // attribute required
  std::optional<std::string> Configuration;   // attribute configuration
  std::optional<std::string> Bound;           // attribute bound
};

// The CIM system properties of a hardware section.
struct VirtualSystemSettingData {
  std::string ElementName, InstanceID;
  std::optional<std::string> Caption, ConfigurationDataRoot, ConfigurationFile, ConfigurationID, CreationTime,
      Description, LogDataRoot, RecoveryFile, SnapshotDataRoot, SuspendDataRoot, SwapFileDataRoot,
      VirtualSystemIdentifier, VirtualSystemType;
  std::vector<std::string> Notes;
};

struct Config {
  std::optional<bool> Required;  // attribute required
  std::string Key, Value;        // attributes key, value
};

struct VirtualHardwareSection : Section {
  std::optional<std::string> ID, Transport;  // attributes id, transport
  std::optional<VirtualSystemSettingData> System;
  std::vector<ResourceAllocationSettingData> Item;
  std::vector<ResourceAllocationSettingData> StorageItem;
  std::vector<ovf::Config> Config, ExtraConfig;
};

struct ResourceAllocationSection : Section {
  std::vector<ResourceAllocationSettingData> Item;
};

struct VirtualSystem {
  std::string ID;  // attribute id
  std::string Info;
  std::optional<std::string> Name;
  std::vector<AnnotationSection> Annotation;
  std::vector<ProductSection> Product;
  std::vector<OperatingSystemSection> OperatingSystem;
  std::vector<EulaSection> Eula;
  std::vector<VirtualHardwareSection> VirtualHardware;
};

struct Envelope {
  std::vector<File> References;  // References>File
  std::optional<AnnotationSection> Annotation;
  std::optional<ProductSection> Product;
  std::optional<NetworkSection> Network;
  std::optional<DiskSection> Disk;
  std::optional<OperatingSystemSection> OperatingSystem;
  std::optional<EulaSection> Eula;
  std::optional<VirtualHardwareSection> VirtualHardware;
  std::optional<ResourceAllocationSection> ResourceAllocation;
  std::optional<DeploymentOptionSection> DeploymentOption;
  std::optional<ovf::VirtualSystem> VirtualSystem;
};

// Reads a descriptor. Errors: "XML syntax error: <reason> at offset <n>", and
// "<element or attribute>: invalid <kind> <text>" for a number or flag that does not read.
Result<Envelope> Unmarshal(std::string_view descriptor);

}  // namespace zt::trelkit::ovf
