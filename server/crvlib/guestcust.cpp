#include "server/crvlib/guestcust.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "platform/path/path.h"
#include "platform/proc/proc.h"
#include "server/constant/paths.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/request_args.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

extern char** environ;

namespace zt::server::crvlib {

namespace errors = ::zt::platform::errors;
namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace tt = ::zt::trelkit::trel25::types;
namespace fs = std::filesystem;

// ---- the document ----

void IniDocument::Section::Set(std::string key, std::string value) {
  for (auto& kv : Keys) {
    if (kv.first == key) {
      kv.second = std::move(value);
      return;
    }
  }
  Keys.emplace_back(std::move(key), std::move(value));
}

IniDocument::Section& IniDocument::Add(std::string name) {
  sections_.push_back(Section{std::move(name), {}});
  return sections_.back();
}

IniDocument::Section* IniDocument::Find(std::string_view name) {
  for (Section& s : sections_)
    if (s.Name == name) return &s;
  return nullptr;
}

std::string IniDocument::String() const {
  std::string out;
  for (const Section& s : sections_) {
    out += "[" + s.Name + "]\n";
    for (const auto& [k, v] : s.Keys)
      out += k + " = " + v + "\n";
    out += "\n";
  }
  return out;
}

namespace {

bool HasControl(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

// What may not be a value: a control character would start a new line or key.
Status CheckValue(std::string_view what, std::string_view v) {
  if (HasControl(v)) return errors::Fail(errors::New(fmt::format("guest customization: {} holds a control character", what)));
  return {};
}

std::string Mac(const std::vector<std::uint8_t>& mac) {
  std::string out;
  for (std::size_t i = 0; i < mac.size(); ++i)
    out += fmt::format("{}{:02x}", i == 0 ? "" : ":", mac[i]);
  return out;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i == 0 ? "" : std::string(sep)) + parts[i];
  return out;
}

void addNICCfgSection(IniDocument& doc, const VMGuestCustomizeSpec& spec) {
  if (spec.NICMapping.empty()) return;
  doc.Add("NIC-CONFIG").Set("NICS", "");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < spec.NICMapping.size(); ++i) {
    const NICMappingSpec& nic = spec.NICMapping[i];
    std::string name = fmt::format("NIC{}", i + 1);
    names.push_back(name);
    IniDocument::Section& s = doc.Add(name);
    if (nic.MacAddress) s.Set("MACADDR", Mac(*nic.MacAddress));
    s.Set("ONBOOT", "yes");
    if (nic.IPConfig.IP) {
      s.Set("BOOTPROTO", "static");
      s.Set("NETMASK", nic.IPConfig.SubnetMask);
      s.Set("IPADDR", *nic.IPConfig.IP);
      s.Set("GATEWAY", Joined(nic.IPConfig.Gateway, ","));
    } else {
      s.Set("BOOTPROTO", "dhcp");
    }
  }
  doc.Find("NIC-CONFIG")->Set("NICS", Joined(names, ","));
}

void addDNSSection(IniDocument& doc, const VMGuestCustomizeSpec& spec) {
  IniDocument::Section& s = doc.Add("DNS");
  for (std::size_t i = 0; i < spec.DNSSearchDomains.size(); ++i)
    s.Set(fmt::format("SUFFIX|{}", i + 1), spec.DNSSearchDomains[i]);
  if (spec.DNSServerList.empty()) {
    s.Set("DNSFROMDHCP", "yes");
    return;
  }
  s.Set("DNSFROMDHCP", "no");
  for (std::size_t i = 0; i < spec.DNSServerList.size(); ++i)
    s.Set(fmt::format("NAMESERVER|{}", i + 1), spec.DNSServerList[i]);
}

Error ApiErr(const Context& ctx, Error e) {
  return locerrors::NewCorveldApiError(ctx, std::move(e));
}

// A private folder of the system's temporary area, removed when the guard goes.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Result<std::string> MakeTempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / (std::string(kCustTempPrefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return errors::Fail(errors::New(fmt::format("mkdtemp: {}", std::strerror(errno))));
  if (::chmod(tmpl.c_str(), 0700) != 0) {
    int e = errno;
    fs::remove_all(tmpl, ec);
    return errors::Fail(errors::New(fmt::format("chmod {}: {}", tmpl, std::strerror(e))));
  }
  return tmpl;
}

Status copyFileToVMDatastore(const Context& ctx, types::TrelxClientIf& client, const types::VirtualMachineIf& vm,
                             const std::string& pkg) {
  auto log = logger::CtxLog(ctx);
  const MOR ref = vm.Reference();
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"config.files", "datastore"};
  if (Status st = vm.Properties(ctx, ref, ps, mo::Destination::Record(rec)); !st) {
    log.Errorf("Failed to get VM %v properties. Err %v", ref.String(), st.error());
    return st;
  }
  trelkit::object::DatastorePath target;
  const std::string cfgPath = trelkit::object::TextAt(rec, "config.files.vmPathName");
  if (!target.FromString(cfgPath)) {
    Status st = errors::Fail(errors::New(fmt::format("Could not find datastore on which VM {} is placed.", ref.String())));
    log.Errorf("%v", st.error());
    return st;
  }
  std::string dir = target.Path.find('/') == std::string::npos ? std::string() : platform::path::Clean(target.Path.substr(0, target.Path.rfind('/')));
  target.Path = dir.empty() ? std::string(kCustPackageName) : dir + "/" + std::string(kCustPackageName);
  std::shared_ptr<types::DatastoreIf> found;
  for (const MOR& dsRef : trelkit::object::FieldRefs(rec, "Datastore")) {
    std::shared_ptr<types::DatastoreIf> ds = client.GetNewDatastore(dsRef);
    auto name = ds->ObjectName(ctx);
    if (!name) {
      log.Errorf("Failed to get datastore %v name. Err %v", dsRef.String(), name.error());
      return std::unexpected(name.error());
    }
    ds->SetInventoryPath(*name);
    if (*name == target.Datastore) {
      found = ds;
      break;
    }
  }
  if (!found) {
    Status st = errors::Fail(errors::New(fmt::format("Could not find datastore on which VM {} is placed.", ref.String())));
    log.Errorf("%v", st.error());
    return st;
  }
  auto hosts = found->AttachedHosts(ctx);
  if (!hosts) {
    log.Errorf("Failed to hosts attached to datastore %v. Err %v", found->Reference().String(), hosts.error());
    return std::unexpected(hosts.error());
  }
  if (hosts->empty()) {
    Status st =
        errors::Fail(errors::New(fmt::format("No hosts found attached to datastore {}", found->Reference().String())));
    log.Errorf("%v", st.error());
    return st;
  }
  std::random_device rd;
  const auto& host = (*hosts)[std::uniform_int_distribution<std::size_t>(0, hosts->size() - 1)(rd)];
  Context hctx = found->HostContext(ctx, *host);
  if (Status st = found->UploadFile(hctx, pkg, target.Path, nullptr); !st) {
    log.Errorf("Failed to upload file from %s to dest path %s. Err %v", pkg, target.Path, st.error());
    return st;
  }
  return {};
}

Status reconfigVMForCustomization(const Context& ctx, const types::VirtualMachineIf& vm) {
  auto log = logger::CtxLog(ctx);
  tt::VirtualMachineConfigSpec spec;
  xml::Value tools = xml::Value::Zero(tdesc::ToolsConfigInfo);
  tools.FieldByName("PendingCustomization")->SetStr(std::string(kCustPackageName));
  spec.Tools = std::move(tools);
  auto t = vm.Reconfigure(ctx, spec);
  if (!t) {
    log.Errorf("Failed to reconfigure VM %v to enable guest customization. Err %v", vm.Reference().String(), t.error());
    return std::unexpected(t.error());
  }
  if (Status st = (*t)->Wait(ctx); !st) {
    log.Errorf("Failed to wait for reconfigure of VM %v to complete. Err %v", vm.Reference().String(), st.error());
    return st;
  }
  return {};
}

}  // namespace

Result<IniDocument> CreateGuestCustConfig(const VMGuestCustomizeSpec& spec) {
  ZT_CHECK(CheckValue("the host name", spec.HostName));
  ZT_CHECK(CheckValue("the root password", spec.RootPasswd));
  ZT_CHECK(CheckValue("the script path", spec.CustomScriptPath));
  for (const std::string& v : spec.DNSServerList) ZT_CHECK(CheckValue("a name server", v));
  for (const std::string& v : spec.DNSSearchDomains) ZT_CHECK(CheckValue("a search domain", v));
  for (const NICMappingSpec& n : spec.NICMapping) {
    ZT_CHECK(CheckValue("a subnet mask", n.IPConfig.SubnetMask));
    if (n.IPConfig.IP) ZT_CHECK(CheckValue("an address", *n.IPConfig.IP));
    for (const std::string& g : n.IPConfig.Gateway) ZT_CHECK(CheckValue("a gateway", g));
  }
  for (const auto& [k, v] : spec.CustomConfigData) {
    if (k.empty() || HasControl(k) || k.find_first_of("[]=") != std::string::npos)
      return errors::Fail(errors::New("guest customization: a custom key is empty or holds \"[\", \"]\", \"=\" or a control character"));
    ZT_CHECK(CheckValue("a custom value", v));
  }

  IniDocument doc;
  IniDocument::Section& net = doc.Add("NETWORK");
  net.Set("NETWORKING", "yes");
  if (!spec.HostName.empty()) net.Set("HOSTNAME", spec.HostName);
  addNICCfgSection(doc, spec);
  addDNSSection(doc, spec);
  if (!spec.CustomScriptPath.empty()) doc.Add("CUSTOM-SCRIPT").Set("SCRIPT-NAME", platform::path::Base(spec.CustomScriptPath));
  if (!spec.RootPasswd.empty()) doc.Add("PASSWORD").Set("-PASS", spec.RootPasswd);
  if (!spec.CustomConfigData.empty()) {
    IniDocument::Section& s = doc.Add("CUSTOM-CFG-DATA");
    for (const auto& [k, v] : spec.CustomConfigData)
      s.Set(k, v);
  }
  return doc;
}

Status writeCustCfgFile(const Context& ctx, const IniDocument& doc, const std::string& path) {
  auto log = logger::CtxLog(ctx);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Error e = errors::New(std::strerror(errno));
    log.Errorf("Failed to create cust config file %s. Err %v", path, e);
    return std::unexpected(e);
  }
  const std::string text = doc.String();
  std::size_t at = 0;
  std::optional<Error> werr;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      werr = errors::New(std::strerror(errno));
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  if (werr) log.Errorf("Failed to write to cust config file %s. Err %v", path, *werr);
  if (::close(fd) != 0 && !werr) {
    Error e = errors::New(std::strerror(errno));
    log.Errorf("Failed to close cust config file %s. Err %v", path, e);
    return std::unexpected(e);
  }
  if (werr) return std::unexpected(*werr);
  return {};
}

Status runDepPkgCmd(const Context& ctx, const std::string& pkg, const std::vector<std::string>& files) {
  std::vector<std::string> argv = {
      constant::AppliancePath(constant::kGuestPkgTool),
      "-cmd",
      "/tmp/.brannix/linux/deploy/scripts/Customize.pl /tmp/.brannix/linux/deploy/cust.cfg",
      "-files",
      Joined(files, ","),
      "-setIgnoreCloudInit",
      "true",
      "-create",
      pkg,
  };
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("IMGPREP_TMP_DIR=") || kv.starts_with("LD_LIBRARY_PATH=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("IMGPREP_TMP_DIR=" + logger::LogDir());
  env.push_back("LD_LIBRARY_PATH=" + constant::AppliancePath(constant::kGuestPkgLibDir) + ":" +
                constant::AppliancePath(constant::kCorxLibDir));
  platform::proc::Options o;
  o.env = std::move(env);
  auto log = logger::CtxLog(ctx);
  auto r = platform::proc::Run(ctx, argv, o);
  if (!r) {
    log.Errorf("Failed to create the guest customization package: %v", r.error());
    return std::unexpected(r.error());
  }
  if (!r->Success()) {
    Error e = errors::New(r->Describe());
    log.Errorf("Failed to create the guest customization package: %v. Output: %s", e, r->out + r->err);
    return std::unexpected(e);
  }
  return {};
}

Status CustomizeGuestVM(const Context& ctx, types::TrelxClientIf& client, const types::VirtualMachineIf& vm,
                        const VMGuestCustomizeSpec& spec) {
  auto log = logger::CtxLog(ctx);
  auto doc = CreateGuestCustConfig(spec);
  if (!doc) return std::unexpected(locerrors::ToError(locerrors::NewSystemError(ctx, doc.error())));
  auto dir = MakeTempDir();
  if (!dir) {
    log.Errorf("Failed to create a temp directory for guest cust. Err %v", dir.error());
    return std::unexpected(locerrors::ToError(locerrors::NewIOError(ctx, dir.error())));
  }
  TempDir guard{*dir};
  const std::string cfg = *dir + "/" + std::string(kCustConfigName);
  if (Status st = writeCustCfgFile(ctx, *doc, cfg); !st)
    return std::unexpected(locerrors::ToError(locerrors::NewIOError(ctx, st.error())));
  const std::string pkg = *dir + "/" + std::string(kCustPackageName);
  std::vector<std::string> files = {cfg, spec.CustomScriptPath};
  files.insert(files.end(), spec.AdditionalFiles.begin(), spec.AdditionalFiles.end());
  if (Status st = runDepPkgCmd(ctx, pkg, files); !st)
    return std::unexpected(locerrors::ToError(locerrors::NewSystemError(ctx, st.error())));
  if (Status st = copyFileToVMDatastore(ctx, client, vm, pkg); !st) return std::unexpected(ApiErr(ctx, st.error()));
  if (Status st = reconfigVMForCustomization(ctx, vm); !st) return std::unexpected(ApiErr(ctx, st.error()));
  return {};
}

Status WaitForGuestToolsReady(const Context& ctx, types::TrelxClientIf& client, const std::string& persona,
                              const MOR& vm) {
  auto [wctx, cancel] = platform::context::WithTimeout(ctx, kGuestToolsWait);
  const std::string ps[] = {"guest.toolsRunningStatus"};
  auto log = logger::CtxLog(ctx);
  Status st = client.Wait(wctx, vm, ps, [&](std::span<const tt::PropertyChange> changes) {
    for (const tt::PropertyChange& pc : changes) {
      log.Debugf("Got guest.toolsRunningStatus on %v", vm.Value);
      if (pc.Name != ps[0] || pc.Op != "assign") continue;
      const xml::Value* v = trelkit::object::HeldValue(pc.Val);
      if (v != nullptr && v->IsValid() && v->Str() == "guestToolsRunning") return true;
    }
    return false;
  });
  const bool expired = wctx.Err() && errors::Is(*wctx.Err(), platform::context::DeadlineExceeded());
  cancel();
  if (st) return {};
  if (expired && !ctx.IsDone())
    return std::unexpected(locerrors::ToError(std::make_shared<locerrors::TimeoutError>(
        locerrors::newBaseError(ctx, "corvel.zeltor.cluster.guestcust.timeout", persona, vm.Value))));
  return std::unexpected(ApiErr(ctx, st.error()));
}

}  // namespace zt::server::crvlib
