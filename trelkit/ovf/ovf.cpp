#include "trelkit/ovf/ovf.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace zt::trelkit::ovf {

namespace errors = ::zt::platform::errors;

namespace {

std::string_view localName(const char* name) {
  std::string_view n(name);
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Reads members by local name, keeping the first conversion error.
class Reader {
 public:
  std::optional<std::string> error;

  static pugi::xml_node Child(const pugi::xml_node& n, std::string_view name) {
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
    }
    return {};
  }
  static std::vector<pugi::xml_node> Children(const pugi::xml_node& n, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_element && localName(c.name()) == name) out.push_back(c);
    }
    return out;
  }
  static pugi::xml_attribute Attr(const pugi::xml_node& n, std::string_view name) {
    for (pugi::xml_attribute a : n.attributes()) {
      if (localName(a.name()) == name) return a;
    }
    return {};
  }

  // Text members.
  static std::string Text(const pugi::xml_node& n, std::string_view name) { return Child(n, name).text().get(); }
  static std::optional<std::string> OptText(const pugi::xml_node& n, std::string_view name) {
    pugi::xml_node c = Child(n, name);
    if (!c) return std::nullopt;
    return std::string(c.text().get());
  }
  static std::string AttrText(const pugi::xml_node& n, std::string_view name) { return Attr(n, name).value(); }
  static std::optional<std::string> OptAttr(const pugi::xml_node& n, std::string_view name) {
    pugi::xml_attribute a = Attr(n, name);
    if (!a) return std::nullopt;
    return std::string(a.value());
  }
  static std::vector<std::string> Texts(const pugi::xml_node& n, std::string_view name) {
    std::vector<std::string> out;
    for (const pugi::xml_node& c : Children(n, name)) out.emplace_back(c.text().get());
    return out;
  }

  // Numbers and flags from a text that may be absent.
  template <class T>
  std::optional<T> Parse(const std::optional<std::string>& text, std::string_view what) {
    if (!text) return std::nullopt;
    std::string_view s = *text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    if constexpr (std::is_same_v<T, bool>) {
      if (s == "true" || s == "1") return true;
      if (s == "false" || s == "0") return false;
      fail(what, "boolean", *text);
      return std::nullopt;
    } else {
      T v{};
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
        fail(what, "number", *text);
        return std::nullopt;
      }
      return v;
    }
  }
  template <class T>
  std::optional<T> AttrOf(const pugi::xml_node& n, std::string_view name) {
    return Parse<T>(OptAttr(n, name), name);
  }
  template <class T>
  std::optional<T> ElemOf(const pugi::xml_node& n, std::string_view name) {
    return Parse<T>(OptText(n, name), name);
  }

  void SectionOf(const pugi::xml_node& n, Section& s) {
    s.Required = AttrOf<bool>(n, "required");
    s.Info = Text(n, "Info");
  }

  ResourceAllocationSettingData Item(const pugi::xml_node& n) {
    ResourceAllocationSettingData d;
    d.ElementName = Text(n, "ElementName");
    d.InstanceID = Text(n, "InstanceID");
    d.ResourceType = ElemOf<uint16_t>(n, "ResourceType");
    d.OtherResourceType = OptText(n, "OtherResourceType");
    d.ResourceSubType = OptText(n, "ResourceSubType");
    d.AddressOnParent = OptText(n, "AddressOnParent");
    d.Address = OptText(n, "Address");
    d.AllocationUnits = OptText(n, "AllocationUnits");
    d.Caption = OptText(n, "Caption");
    d.Description = OptText(n, "Description");
    d.MappingBehavior = OptText(n, "MappingBehavior");
    d.Parent = OptText(n, "Parent");
    d.PoolID = OptText(n, "PoolID");
    d.VirtualQuantityUnits = OptText(n, "VirtualQuantityUnits");
    d.AutomaticAllocation = ElemOf<bool>(n, "AutomaticAllocation");
    d.AutomaticDeallocation = ElemOf<bool>(n, "AutomaticDeallocation");
    d.Connection = Texts(n, "Connection");
    d.HostResource = Texts(n, "HostResource");
    d.ConsumerVisibility = ElemOf<uint16_t>(n, "ConsumerVisibility");
    d.Limit = ElemOf<int64_t>(n, "Limit");
    d.Reservation = ElemOf<int64_t>(n, "Reservation");
    d.VirtualQuantity = ElemOf<uint64_t>(n, "VirtualQuantity");
    d.Weight = ElemOf<uint32_t>(n, "Weight");
    d.Required = AttrOf<bool>(n, "required");
    d.Configuration = OptAttr(n, "configuration");
    d.Bound = OptAttr(n, "bound");
    return d;
  }

  VirtualHardwareSection Hardware(const pugi::xml_node& n) {
    VirtualHardwareSection h;
    SectionOf(n, h);
    h.ID = OptAttr(n, "id");
    h.Transport = OptAttr(n, "transport");
    if (pugi::xml_node sys = Child(n, "System")) {
      VirtualSystemSettingData s;
      s.ElementName = Text(sys, "ElementName");
      s.InstanceID = Text(sys, "InstanceID");
      s.Caption = OptText(sys, "Caption");
      s.ConfigurationDataRoot = OptText(sys, "ConfigurationDataRoot");
      s.ConfigurationFile = OptText(sys, "ConfigurationFile");
      s.ConfigurationID = OptText(sys, "ConfigurationID");
      s.CreationTime = OptText(sys, "CreationTime");
      s.Description = OptText(sys, "Description");
      s.LogDataRoot = OptText(sys, "LogDataRoot");
      s.RecoveryFile = OptText(sys, "RecoveryFile");
      s.SnapshotDataRoot = OptText(sys, "SnapshotDataRoot");
      s.SuspendDataRoot = OptText(sys, "SuspendDataRoot");
      s.SwapFileDataRoot = OptText(sys, "SwapFileDataRoot");
      s.VirtualSystemIdentifier = OptText(sys, "VirtualSystemIdentifier");
      s.VirtualSystemType = OptText(sys, "VirtualSystemType");
      s.Notes = Texts(sys, "Notes");
      h.System = std::move(s);
    }
    for (const pugi::xml_node& i : Children(n, "Item")) h.Item.push_back(Item(i));
    for (const pugi::xml_node& i : Children(n, "StorageItem")) h.StorageItem.push_back(Item(i));
    for (std::string_view kind : {"Config", "ExtraConfig"}) {
      for (const pugi::xml_node& c : Children(n, kind)) {
        ovf::Config cfg{AttrOf<bool>(c, "required"), AttrText(c, "key"), AttrText(c, "value")};
        (kind == "Config" ? h.Config : h.ExtraConfig).push_back(std::move(cfg));
      }
    }
    return h;
  }

  AnnotationSection Annotation(const pugi::xml_node& n) {
    AnnotationSection a;
    SectionOf(n, a);
    a.Annotation = Text(n, "Annotation");
    return a;
  }
  EulaSection Eula(const pugi::xml_node& n) {
    EulaSection e;
    SectionOf(n, e);
    e.License = Text(n, "License");
    return e;
  }
  OperatingSystemSection OperatingSystem(const pugi::xml_node& n) {
    OperatingSystemSection o;
    SectionOf(n, o);
    o.ID = AttrOf<int16_t>(n, "id").value_or(0);
    o.Version = OptAttr(n, "version");
    o.OSType = OptAttr(n, "osType");
    o.Description = OptText(n, "Description");
    return o;
  }
  ProductSection Product(const pugi::xml_node& n) {
    ProductSection p;
    SectionOf(n, p);
    p.Class = OptAttr(n, "class");
    p.Instance = OptAttr(n, "instance");
    p.Product = Text(n, "Product");
    p.Vendor = Text(n, "Vendor");
    p.Version = Text(n, "Version");
    p.FullVersion = Text(n, "FullVersion");
    p.ProductURL = Text(n, "ProductUrl");
    p.VendorURL = Text(n, "VendorUrl");
    p.AppURL = Text(n, "AppUrl");
    for (const pugi::xml_node& c : Children(n, "Property")) {
      ovf::Property prop;
      prop.Key = AttrText(c, "key");
      prop.Type = AttrText(c, "type");
      prop.Qualifiers = OptAttr(c, "qualifiers");
      prop.UserConfigurable = AttrOf<bool>(c, "userConfigurable");
      prop.Default = OptAttr(c, "value");
      prop.Password = AttrOf<bool>(c, "password");
      prop.Label = OptText(c, "Label");
      prop.Description = OptText(c, "Description");
      p.Property.push_back(std::move(prop));
    }
    return p;
  }

 private:
  void fail(std::string_view what, std::string_view kind, const std::string& text) {
    if (!error) error = fmt::format("{}: invalid {} {:?}", what, kind, text);
  }
};

}  // namespace

Result<Envelope> Unmarshal(std::string_view descriptor) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(descriptor.data(), descriptor.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return errors::Failf("XML syntax error: {} at offset {}", parsed.description(), parsed.offset);
  pugi::xml_node root = doc.document_element();
  if (!root) return errors::Failf("XML syntax error: no root element");
  Reader r;
  Envelope env;
  if (pugi::xml_node refs = Reader::Child(root, "References")) {
    for (const pugi::xml_node& f : Reader::Children(refs, "File")) {
      File file;
      file.ID = Reader::AttrText(f, "id");
      file.Href = Reader::AttrText(f, "href");
      file.Size = r.AttrOf<uint64_t>(f, "size").value_or(0);
      file.Compression = Reader::OptAttr(f, "compression");
      file.ChunkSize = r.AttrOf<int64_t>(f, "chunkSize");
      env.References.push_back(std::move(file));
    }
  }
  if (pugi::xml_node n = Reader::Child(root, "AnnotationSection")) env.Annotation = r.Annotation(n);
  if (pugi::xml_node n = Reader::Child(root, "ProductSection")) env.Product = r.Product(n);
  if (pugi::xml_node n = Reader::Child(root, "NetworkSection")) {
    NetworkSection s;
    r.SectionOf(n, s);
    for (const pugi::xml_node& c : Reader::Children(n, "Network")) {
      s.Networks.push_back(ovf::Network{Reader::AttrText(c, "name"), Reader::OptText(c, "Description")});
    }
    env.Network = std::move(s);
  }
  if (pugi::xml_node n = Reader::Child(root, "DiskSection")) {
    DiskSection s;
    r.SectionOf(n, s);
    for (const pugi::xml_node& c : Reader::Children(n, "Disk")) {
      VirtualDiskDesc d;
      d.DiskID = Reader::AttrText(c, "diskId");
      d.FileRef = Reader::OptAttr(c, "fileRef");
      d.Capacity = Reader::AttrText(c, "capacity");
      d.CapacityAllocationUnits = Reader::OptAttr(c, "capacityAllocationUnits");
      d.Format = Reader::OptAttr(c, "format");
      d.PopulatedSize = r.AttrOf<int64_t>(c, "populatedSize");
      d.ParentRef = Reader::OptAttr(c, "parentRef");
      s.Disks.push_back(std::move(d));
    }
    env.Disk = std::move(s);
  }
  if (pugi::xml_node n = Reader::Child(root, "OperatingSystemSection")) env.OperatingSystem = r.OperatingSystem(n);
  if (pugi::xml_node n = Reader::Child(root, "EulaSection")) env.Eula = r.Eula(n);
  if (pugi::xml_node n = Reader::Child(root, "VirtualHardwareSection")) env.VirtualHardware = r.Hardware(n);
  if (pugi::xml_node n = Reader::Child(root, "ResourceAllocationSection")) {
    ResourceAllocationSection s;
    r.SectionOf(n, s);
    for (const pugi::xml_node& c : Reader::Children(n, "Item")) s.Item.push_back(r.Item(c));
    env.ResourceAllocation = std::move(s);
  }
  if (pugi::xml_node n = Reader::Child(root, "DeploymentOptionSection")) {
    DeploymentOptionSection s;
    r.SectionOf(n, s);
    for (const pugi::xml_node& c : Reader::Children(n, "Configuration")) {
      s.Configuration.push_back(DeploymentOptionConfiguration{Reader::AttrText(c, "id"), r.AttrOf<bool>(c, "default"),
                                                              Reader::Text(c, "Label"), Reader::Text(c, "Description")});
    }
    env.DeploymentOption = std::move(s);
  }
  if (pugi::xml_node n = Reader::Child(root, "VirtualSystem")) {
    VirtualSystem vs;
    vs.ID = Reader::AttrText(n, "id");
    vs.Info = Reader::Text(n, "Info");
    vs.Name = Reader::OptText(n, "Name");
    for (const pugi::xml_node& c : Reader::Children(n, "AnnotationSection")) vs.Annotation.push_back(r.Annotation(c));
    for (const pugi::xml_node& c : Reader::Children(n, "ProductSection")) vs.Product.push_back(r.Product(c));
    for (const pugi::xml_node& c : Reader::Children(n, "OperatingSystemSection")) vs.OperatingSystem.push_back(r.OperatingSystem(c));
    for (const pugi::xml_node& c : Reader::Children(n, "EulaSection")) vs.Eula.push_back(r.Eula(c));
    for (const pugi::xml_node& c : Reader::Children(n, "VirtualHardwareSection")) vs.VirtualHardware.push_back(r.Hardware(c));
    env.VirtualSystem = std::move(vs);
  }
  if (r.error) return errors::Failf("{}", *r.error);
  return env;
}

}  // namespace zt::trelkit::ovf
