// VM guest customization: the customization file (INI), its package made with the appliance's
// packaging tool, placed beside the VM's files and named in the VM's tools configuration as its
// pending customization; and the wait until a VM's guest tools run.
//
//   crvlib::VMGuestCustomizeSpec spec{.HostName = "cp-1", ...};
//   ZT_CHECK(crvlib::CustomizeGuestVM(ctx, client, vm, spec));
//
// Values that would change the file's structure are refused: control characters (line breaks
// included) anywhere, and "[", "]" and "=" in the names of custom keys. The root password travels
// only in the file, which lives in a private temporary folder removed on every way out; neither the
// spec nor the file is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/crvlib/types/types.h"
#include "server/crvlib/types/wrappers.h"

namespace zt::server::crvlib {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;

struct IPConfigSpec {
  std::optional<std::string> IP;    // absent: DHCP
  std::string SubnetMask;           // dotted decimal
  std::vector<std::string> Gateway;
};

struct NICMappingSpec {
  std::optional<std::vector<std::uint8_t>> MacAddress;  // absent: not written
  IPConfigSpec IPConfig;
};

struct VMGuestCustomizeSpec {
  std::vector<std::string> DNSServerList{};
  std::vector<std::string> DNSSearchDomains{};
  std::string HostName{};
  std::vector<NICMappingSpec> NICMapping{};
  std::string RootPasswd{};
  std::string CustomScriptPath{};
  std::vector<std::string> AdditionalFiles{};
  std::map<std::string, std::string> CustomConfigData{};
};

// An INI document: sections in order, each with its keys in the order they were added.
class IniDocument {
 public:
  struct Section {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
    // Sets the key's value, keeping its place when it exists.
    void Set(std::string key, std::string value);
  };
  Section& Add(std::string name);
  // The first section of that name, or null.
  Section* Find(std::string_view name);
  const std::vector<Section>& Sections() const { return sections_; }
  // "[NAME]" and one "key = value" line per key, a blank line after each section.
  std::string String() const;

 private:
  std::vector<Section> sections_;
};

inline constexpr std::string_view kCustPackageName = "zeltorsvc.cab";
inline constexpr std::string_view kCustConfigName = "cust.cfg";
inline constexpr std::string_view kCustTempPrefix = "zeltorsvc";
inline constexpr std::chrono::seconds kGuestToolsWait{60};

// The customization file of spec; a value that would break its layout is an error.
Result<IniDocument> CreateGuestCustConfig(const VMGuestCustomizeSpec& spec);
// Writes the document to a new file (0600).
Status writeCustCfgFile(const Context& ctx, const IniDocument& doc, const std::string& path);
// Packs the files (paths joined by ",") into the package with the packaging tool.
Status runDepPkgCmd(const Context& ctx, const std::string& pkg, const std::vector<std::string>& files);
// Customizes the VM: the file, the package, its upload next to the VM's configuration file and the
// pending customization of the VM's tools.
Status CustomizeGuestVM(const Context& ctx, types::TrelxClientIf& client, const types::VirtualMachineIf& vm,
                        const VMGuestCustomizeSpec& spec);
// Until the VM's guest tools run, at most 60 s: a TimeoutError naming persona and VM after that.
Status WaitForGuestToolsReady(const Context& ctx, types::TrelxClientIf& client, const std::string& persona,
                              const MOR& vm);

}  // namespace zt::server::crvlib
