#include "testing/cpvmemu/cpvmemu.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/chan/chan.h"
#include "platform/encoding/base64.h"
#include "platform/file/file.h"
#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
#include "testing/tls/tls.h"
#include "trelkit/simulator/guest_program.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_files.h"

namespace zt::test::cpvmemu {

namespace errors = ::zt::platform::errors;

namespace fs = std::filesystem;
namespace sim = ::zt::trelkit::simulator;
namespace types = ::zt::trelkit::trel25::types;
namespace proc = platform::proc;
namespace xml = ::zt::trelkit::trel25::xml;
using json = nlohmann::json;
using sim::GuestRun;
using sim::GuestVmHandle;
using sim::GuestProgramSpec;
using namespace std::chrono_literals;

// ---- helpers ----

bool IsServiceToken(const std::string& token) {
  auto parts = platform::strings::Split(token, '.');
  if (parts.size() != 3) return false;
  auto payload = platform::encoding::Base64URLDecodeNoFill(parts[1]);
  if (!payload) return false;
  json claims = json::parse(payload->begin(), payload->end(), nullptr, false);
  if (!claims.is_object()) return false;
  bool audience = false;
  if (auto aud = claims.find("aud"); aud != claims.end()) {
    if (aud->is_string()) audience = aud->get<std::string>() == kK8sAudience;
    if (aud->is_array())
      for (const auto& a : *aud) audience = audience || (a.is_string() && a.get<std::string>() == kK8sAudience);
  }
  if (!audience) return false;
  if (auto exp = claims.find("exp"); exp != claims.end() && exp->is_number()) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (exp->get<double>() <= now) return false;
  }
  return true;
}

std::map<std::string, std::map<std::string, std::string>> ParseIni(std::string_view text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::string section;
  for (std::string_view line : platform::strings::Split(text, '\n')) {
    line = platform::strings::TrimSpace(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
      out[section];
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out[section][std::string(platform::strings::TrimSpace(line.substr(0, eq)))] =
        std::string(platform::strings::TrimSpace(line.substr(eq + 1)));
  }
  return out;
}

namespace {

std::string Words(const GuestProgramSpec& spec) {
  std::string s = spec.ProgramPath;
  for (const auto& a : spec.Args) s += " " + a;
  return s;
}

GuestRun NotFound(const GuestProgramSpec& spec) { return GuestRun::Exit(127, "", spec.ProgramPath + ": command not found\n"); }

std::string StatusReport(std::string_view phase) {
  return json{{"Status", phase}, {"Messages", json::array()}, {"Conditions", json::array()}}.dump();
}

// The DHCP DUID of a VM that was given none: type 4 (UUID) with the VM's BIOS UUID.
std::string DUIDOf(const std::string& hostName) {
  std::string out = "00:04";
  for (size_t i = 0; i + 1 < hostName.size(); i += 2) out += ":" + platform::strings::ToLower(hostName.substr(i, 2));
  return out;
}

// The image's versions file: the one service version it runs, with its Kubernetes version.
std::string VersionsYAML(const std::string& zeltor, const std::string& kube) {
  return fmt::format(
      "zeltor_versions:\n- zeltor_version: \"{}\"\n  zeltor_description: \"emulated control-plane VM\"\n"
      "  supported_k8s_versions:\n  - version: \"{}\"\n",
      zeltor, kube);
}

}  // namespace

// ---- state ----

struct Supervisor {
  std::string key;
  std::string dir;
  std::string kubeconfig;  // file for kubectl (0600: it holds a token)
  std::string cluster_token;
  std::unique_ptr<k8sfake::Fake> api;
  std::unique_ptr<Operators> operators;  // destroyed before the fake
};

struct VM {
  MOR ref;
  std::string supervisor;
  std::string host_name;
  std::string address;  // its loopback address
  std::string data_dir;
  GuestVmHandle guest;
  std::shared_ptr<EtcdMember> etcd;
  bool kubelet = true;
  bool powered = true;
  std::string zeltor_version, kubernetes_version;
  std::string upgrade_state = "success";
  json upgrade_messages = json::array();
  std::map<std::string, std::string> node_config;
  std::string root_password;  // from the customization package (secret)
  std::vector<std::string> runs;
};

// The power-on watch: a change handler of the simulator's registry, which keeps it (shared) for
// as long as it is registered; it reaches the emulator only until the emulator stops.
struct PowerWatch : sim::ChangeHandler {
  std::mutex m;
  Emulator::Impl* impl = nullptr;
  MOR self{"CpvmEmulator", ""};
  void PutObject(sim::Context*, sim::Object&) override {}
  MOR HandlerReference() const override { return self; }
  void RemoveObject(sim::Context*, const MOR& ref) override;
  void UpdateObject(sim::Context*, sim::Object& obj, const std::vector<types::PropertyChange>& changes) override;
};

struct Emulator::Impl {
  Options opts;
  std::string dir;
  bool own_dir = false;
  mutable platform::sync::Mutex mu{"cpvmemu"};
  std::map<std::string, std::shared_ptr<VM>> vms;               // by reference value
  std::map<std::string, std::shared_ptr<Supervisor>> supervisors;
  std::mutex boot_mu;  // one boot at a time (etcd joins are sequential)
  int next_host = 0;
  std::vector<sim::GuestProgramRegistration> programs;
  platform::task::TaskGroup tasks{Context::Background()};
  struct PowerEvent {
    MOR ref;
    std::string state;  // "poweredOn", "poweredOff", "suspended", "removed"
    bool customization = false;
  };
  platform::chan::Chan<PowerEvent> events = platform::chan::Chan<PowerEvent>::Unbounded();
  std::atomic<int64_t> pending{0};
  std::shared_ptr<sim::Registry> registry;  // the inventory the watch is on
  std::shared_ptr<PowerWatch> watch = std::make_shared<PowerWatch>();

  void Push(PowerEvent e) {
    ++pending;
    if (!events.TryPush(std::move(e))) --pending;
  }
  void Watch(const Context& ctx) {
    for (;;) {
      auto e = events.Pop(ctx);
      if (!e) return;
      OnPower(*e);
      --pending;
    }
  }
  void OnPower(const PowerEvent& e) {
    std::shared_ptr<VM> vm = Find(e.ref);
    if (e.state == "poweredOn") {
      if (vm || e.customization) (void)Boot(e.ref);
      return;
    }
    if (!vm) return;
    PowerDown(*vm);
    if (e.state == "removed") {
      std::lock_guard l(mu);
      vms.erase(e.ref.Value);
    }
  }

  std::shared_ptr<VM> Find(const MOR& ref) const {
    std::lock_guard l(mu);
    auto it = vms.find(ref.Value);
    return it == vms.end() ? nullptr : it->second;
  }
  std::shared_ptr<Supervisor> FindSupervisor(const std::string& key) const {
    std::lock_guard l(mu);
    auto it = supervisors.find(key);
    return it == supervisors.end() ? nullptr : it->second;
  }

  std::string NextHost() {
    std::lock_guard l(mu);
    const int span = opts.last_host - opts.first_host + 1;
    return fmt::format("127.0.0.{}", opts.first_host + (next_host++ % std::max(span, 1)));
  }

  std::string SupervisorOf(const MOR& ref) const {
    if (opts.supervisor_of) return opts.supervisor_of(ref);
    sim::Registry& map = sim::Map();
    sim::ObjectPtr obj = map.Get(ref);
    if (!obj) return {};
    std::string key;
    auto ctx = sim::Context::New(&map);
    map.WithLock(*ctx, *obj, [&] {
      const xml::Value* runtime = sim::valueAt(obj->Mo(), {"Runtime"});
      for (const MOR& start : {sim::RefField(obj->Mo(), "ResourcePool"),
                               runtime != nullptr ? sim::RefField(*runtime, "Host") : MOR{}}) {
        if (!key.empty() || start.Value.empty()) continue;
        sim::ObjectPtr from = map.Get(start);
        if (!from) continue;
        sim::ObjectPtr cr = map.getEntityComputeResource(*from);
        if (cr) key = cr->Reference().Value;
      }
    });
    return key;
  }

  // ---- the supervisor's API server ----
  Result<std::shared_ptr<Supervisor>> EnsureSupervisor(const std::string& key) {
    if (auto s = FindSupervisor(key)) return s;
    auto s = std::make_shared<Supervisor>();
    s->key = key;
    s->dir = (fs::path(dir) / ("supervisor-" + key)).string();
    std::error_code ec;
    fs::create_directories(s->dir, ec);
    std::string last = "no loopback address left";
    const int span = opts.last_host - opts.first_host + 1;
    for (int i = 0; i < span && !s->api; ++i) {
      std::string host = NextHost();
      if (!PortFree(host, opts.api_server_port)) continue;
      auto accept = opts.accept_token ? opts.accept_token : std::function<bool(const std::string&)>(IsServiceToken);
      auto api = k8sfake::Fake::Start({.host = host, .port = opts.api_server_port, .accept_token = accept});
      if (!api) {
        last = api.error().Message();
        continue;
      }
      s->api = std::move(*api);
    }
    if (!s->api) return errors::Failf("cpvmemu: no API server for supervisor {}: {}", key, last);
    s->operators = Operators::Start(*s->api);
    s->kubeconfig = (fs::path(s->dir) / "kubeconfig").string();
    // It holds the API server's token.
    if (Status st = platform::file::WriteFileAtomic(s->kubeconfig, s->api->Kubeconfig(), 0600); !st)
      return std::unexpected(st.error());
    std::lock_guard l(mu);
    supervisors[key] = s;
    return s;
  }

  // ---- boot ----
  Status StartEtcd(VM& vm, Supervisor& sup) {
    if (!opts.etcd) return {};
    std::string join;
    {
      std::lock_guard l(mu);
      for (const auto& [_, other] : vms) {
        if (other.get() != &vm && other->supervisor == vm.supervisor && other->etcd && join.empty())
          join = other->etcd->ClientURL();
      }
    }
    EtcdMemberOptions eo{.name = vm.host_name,
                         .host = vm.address,
                         .data_dir = vm.data_dir,
                         .cluster_token = sup.cluster_token,
                         .join_endpoint = join,
                         .etcd = opts.etcd_program,
                         .etcdctl = opts.etcdctl_program};
    ZT_TRY(std::unique_ptr<EtcdMember> m, EtcdMember::Start(tasks.Ctx(), std::move(eo)));
    std::lock_guard l(mu);
    if (sup.cluster_token.empty()) sup.cluster_token = m->ClusterToken();
    vm.etcd = std::move(m);
    return {};
  }

  Status Boot(const MOR& ref) {
    std::lock_guard boot(boot_mu);
    ZT_TRY(GuestVmHandle guest, sim::GuestVm(ref));
    if (std::shared_ptr<VM> vm = Find(ref)) {
      // Powered on again: the guest comes back with its member.
      bool member, kubelet;
      {
        std::lock_guard l(mu);
        vm->powered = true;
        member = vm->etcd != nullptr;
        kubelet = vm->kubelet;
      }
      ZT_CHECK(vm->guest.SetToolsRunning(true));
      auto sup = FindSupervisor(vm->supervisor);
      if (sup && !member) ZT_CHECK(StartEtcd(*vm, *sup));
      if (sup && kubelet) ZT_CHECK(sup->operators->SetNodeReady(vm->host_name, "True"));
      return {};
    }
    auto vm = std::make_shared<VM>();
    vm->ref = ref;
    vm->guest = guest;
    vm->supervisor = SupervisorOf(ref);
    if (vm->supervisor.empty()) return errors::Failf("cpvmemu: VM {} belongs to no supervisor", ref.Value);
    {
      sim::Registry& map = sim::Map();
      sim::ObjectPtr obj = map.Get(ref);
      if (!obj) return errors::Failf("cpvmemu: no VM {}", ref.Value);
      auto ctx = sim::Context::New(&map);
      std::string uuid, package;
      map.WithLock(*ctx, *obj, [&] {
        uuid = sim::textAt(obj->Mo(), {"Config", "Uuid"});
        // The customization package beside the VM's files (the service names it in the tools
        // configuration).
        const std::string pending = sim::textAt(obj->Mo(), {"Config", "Tools", "PendingCustomization"});
        const std::string vmx = sim::textAt(obj->Mo(), {"Config", "Files", "VmPathName"});
        sim::VirtualMachine* v = sim::asVirtualMachine(obj.get());
        if (!pending.empty() && v != nullptr && vmx.find('/') != std::string::npos) {
          sim::PathResult local = sim::localPath(*v, vmx.substr(0, vmx.rfind('/') + 1) + pending);
          if (!local.Fault.IsValid()) package = local.Path;
        }
      });
      if (!package.empty()) Unpack(*vm, package);
      for (char c : uuid)
        if (c != '-') vm->host_name += c;
      if (vm->host_name.empty()) vm->host_name = ref.Value;
    }
    vm->address = NextHost();
    vm->data_dir = (fs::path(dir) / ("vm-" + ref.Value)).string();
    vm->zeltor_version = opts.zeltor_version;
    vm->kubernetes_version = opts.kubernetes_version;

    // The image: the folders the service uploads into.
    for (std::string_view d : {"/dev/shm", "/etc/brannix/zeltor", "/usr/lib/brannix-zeltor/upgrade", "/usr/local/bin"})
      ZT_CHECK(guest.MakeDirectory(d, d == "/dev/shm" ? 01777 : 0755));
    ZT_CHECK(guest.SetToolsRunning(true));
    if (!vm->root_password.empty())
      ZT_CHECK(guest.SetAccount("root", vm->root_password));
    else if (!opts.root_password.empty())
      ZT_CHECK(guest.SetAccount("root", opts.root_password));
    ZT_CHECK(guest.SetExtraConfig(kGCStatusKey, "Started"));
    ZT_CHECK(guest.WriteFile(kNodeConfigStatusPath, "STARTED", 0644));
    ZT_CHECK(guest.WriteFile(kVersionsPath, VersionsYAML(vm->zeltor_version, vm->kubernetes_version), 0644));

    ZT_TRY(std::shared_ptr<Supervisor> sup, EnsureSupervisor(vm->supervisor));
    bool joining = false;
    {
      std::lock_guard l(mu);
      for (const auto& [_, other] : vms) joining = joining || other->supervisor == vm->supervisor;
      vms[ref.Value] = vm;
    }
    // The service's choice of the bootstrapping VM, when it made one, wins over the boot order.
    if (auto primary = guest.ExtraConfig(kBootstrapPrimaryKey); primary && (*primary == "true" || *primary == "false"))
      joining = *primary == "false";
    ZT_CHECK(StartEtcd(*vm, *sup));
    ZT_CHECK(sup->operators->RegisterNode(vm->host_name, vm->address));

    const std::string& ca = sup->api->CAPem();
    ZT_CHECK(guest.SetExtraConfig(kAPIServerEndpointKey, sup->api->Host()));
    ZT_CHECK(guest.SetExtraConfig(
        kTrustBundleKey, platform::encoding::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(ca.data()), ca.size()))));
    ZT_CHECK(guest.SetExtraConfig(kConfigureStatusKey, StatusReport("PENDING")));
    auto duid = guest.ExtraConfig(kDUIDKey);
    if (!duid || duid->empty() || *duid == "nil") ZT_CHECK(guest.SetExtraConfig(kDUIDKey, DUIDOf(vm->host_name)));
    if (joining && opts.publish_csr) {
      // A joining node asks the control plane for its certificate.
      ZT_TRY(tls::KeyPair req, tls::NewRequest("system:node:" + vm->host_name, {"system:bootstrappers"}));
      ZT_CHECK(guest.WriteFile(kNodeKeyPath, req.key_pem, 0600));
      ZT_CHECK(guest.WriteFile(kNodeCSRPath, req.cert_pem, 0644));
      ZT_CHECK(guest.SetExtraConfig(kCSRPathKey, kNodeCSRPath));
    }
    ZT_CHECK(guest.SetExtraConfig(kGCStatusKey, "Successful"));
    return {};
  }

  // What the emulator does on every tick: follow the simulator to a rebuilt inventory, and sign.
  void Tend(const Context& ctx) {
    platform::task::ClockTicker tick(opts.clock != nullptr ? *opts.clock : platform::timex::RealClock(),
                                     opts.signer_period);
    while (tick.Wait(ctx)) {
      Follow();
      Sign();
    }
  }

  // A rebuilt inventory (BuildInventory makes a new registry) is a new world: the watch moves to
  // it, and the VMs and supervisors of the old one go with their members and API servers.
  void Follow() {
    std::shared_ptr<sim::Registry> current = sim::MapPtr();
    if (current == Registry()) return;
    std::lock_guard boot(boot_mu);
    std::map<std::string, std::shared_ptr<VM>> oldVMs;
    std::map<std::string, std::shared_ptr<Supervisor>> oldSupervisors;
    {
      std::lock_guard l(mu);
      registry->RemoveHandler(*watch);
      current->AddHandler(watch);
      registry = current;
      oldVMs.swap(vms);
      oldSupervisors.swap(supervisors);
    }
  }
  std::shared_ptr<sim::Registry> Registry() const {
    std::lock_guard l(mu);
    return registry;
  }

  // The control-plane tools of every VM sign the requests the service places in their signer
  // folder with the cluster CA (the API server's).
  void Sign() {
    {
      std::vector<std::shared_ptr<VM>> all;
      {
        std::lock_guard l(mu);
        for (const auto& [_, vm] : vms)
          if (vm->powered) all.push_back(vm);
      }
      for (const auto& vm : all) {
        auto entries = vm->guest.List(kSignerCSRDir);
        if (!entries) continue;
        auto sup = FindSupervisor(vm->supervisor);
        if (!sup) continue;
        for (const auto& e : *entries) {
          if (e.Directory || !e.Name.ends_with(".csr")) continue;
          const std::string crt =
              std::string(kSignerCRTDir) + "/" + e.Name.substr(0, e.Name.size() - 4) + ".crt";
          if (vm->guest.Exists(crt)) continue;
          auto csr = vm->guest.ReadFile(std::string(kSignerCSRDir) + "/" + e.Name);
          if (!csr) continue;
          auto cert = sup->api->CA().SignRequest(*csr, 365);
          if (!cert) continue;  // not a request: no certificate, the service times out
          (void)vm->guest.WriteFile(crt, *cert, 0644);
        }
      }
    }
  }

  // A management network without a fixed floating address whose address comes from DHCP: the
  // node reports the address it leased (here the supervisor's API server address).
  static bool WantsDHCPFloatingIP(const std::map<std::string, std::string>& cfg) {
    auto duid = cfg.find("MANAGEMENT_NETWORK_FLOATING_IP_DUID");
    auto fixed = cfg.find("MANAGEMENT_NETWORK_FLOATING_IP");
    return duid != cfg.end() && !duid->second.empty() && (fixed == cfg.end() || fixed->second.empty());
  }

  // What the guest takes from its customization package at first boot: the customization file's
  // root password and custom keys. A package of another form (the packaging tool's file list) is
  // left alone.
  static void Unpack(VM& vm, const std::string& package) {
    auto text = platform::file::ReadFile(package);
    if (!text) return;
    json pkg = json::parse(*text, nullptr, false);
    if (!pkg.is_object() || !pkg.contains("files") || !pkg["files"].is_array()) return;
    for (const auto& f : pkg["files"]) {
      if (!f.is_object() || !f.value("path", "").ends_with("/cust.cfg")) continue;
      auto content = platform::encoding::Base64Decode(f.value("content", ""));
      if (!content) return;
      auto ini = ParseIni(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
      vm.node_config = ini["CUSTOM-CFG-DATA"];
      if (auto pass = ini["PASSWORD"].find("-PASS"); pass != ini["PASSWORD"].end()) {
        if (auto pw = platform::encoding::Base64Decode(pass->second)) vm.root_password.assign(pw->begin(), pw->end());
      }
    }
  }

  void PowerDown(VM& vm) {
    std::shared_ptr<EtcdMember> member;
    {
      std::lock_guard l(mu);
      vm.powered = false;
      member = std::move(vm.etcd);
    }
    member.reset();  // stops the process (its data stays for a later power-on)
    if (auto sup = FindSupervisor(vm.supervisor)) (void)sup->operators->SetNodeReady(vm.host_name, "Unknown");
  }

  // ---- programs ----
  // Runs fn for a booted VM, or answers as a guest without the program.
  Result<GuestRun> ForVM(GuestVmHandle& h, const GuestProgramSpec& spec,
                         const std::function<GuestRun(VM&, GuestVmHandle&)>& fn) {
    std::shared_ptr<VM> vm = Find(h.Reference());
    if (!vm) return NotFound(spec);
    {
      std::lock_guard l(mu);
      vm->runs.push_back(Words(spec));
    }
    return fn(*vm, h);
  }

  // Ends the process later, from a task of the emulator, with what run gives.
  GuestRun Later(GuestVmHandle h, int64_t pid, std::function<GuestRun()> run) {
    tasks.Go("cpvmemu.program", [h, pid, run = std::move(run)](const Context&) mutable {
      GuestRun r = run();
      (void)h.Finish(pid, r.ExitCode.value_or(1), r.Stdout, r.Stderr);
    });
    return GuestRun::Running();
  }

  static GuestRun FromOutcome(const Result<proc::Outcome>& r) {
    if (!r) return GuestRun::Exit(126, "", r.error().Message() + "\n");
    return GuestRun::Exit(r->exit_code < 0 ? 128 + r->term_signal : r->exit_code, r->out, r->err);
  }

  GuestRun Vaultcrypt(VM& vm, GuestVmHandle& h, const GuestProgramSpec& spec) {
    const auto& a = spec.Args;
    if (a.size() != 3 || !a[0].starts_with("--file-name=") || a[0].size() == 12 || a[1] != "--read")
      return GuestRun::Exit(2, "", "usage: vaultcrypt.py --file-name=NAME --read FILE\n");
    const std::string name = a[0].substr(12);
    auto text = h.ReadFile(a[2]);
    if (!text) return GuestRun::Exit(1, "", fmt::format("vaultcrypt.py: cannot read {}\n", a[2]));
    // The vault keeps the sealed copy; the plain file goes.
    const std::string sealed = platform::encoding::Base64Encode(
        std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
    if (!h.WriteFile("/etc/brannix/zeltor/vault/" + name, sealed, 0600) || !h.Remove(a[2]))
      return GuestRun::Exit(1, "", "vaultcrypt.py: the vault cannot be written\n");
    if (name != "node-config") return GuestRun::Exit(0);

    auto ini = ParseIni(*text);
    std::map<std::string, std::string> cfg = ini["CUSTOM-CFG-DATA"];
    std::optional<std::string> password;
    if (auto pass = ini["PASSWORD"].find("-PASS"); pass != ini["PASSWORD"].end() && !pass->second.empty()) {
      auto pw = platform::encoding::Base64Decode(pass->second);
      if (!pw) return GuestRun::Exit(1, "", "vaultcrypt.py: the root password is not base64\n");
      password = std::string(pw->begin(), pw->end());
    }
    {
      std::lock_guard l(mu);
      vm.node_config = cfg;
    }
    if (!h.WriteFile(kNodeConfigStatusPath, "CONFIGURED", 0644)) return GuestRun::Exit(1, "", "status file\n");
    // The node applies it after the script's run is over (its caller still collects the output
    // under the old login): the root password, then the reports and the status file.
    auto sup = FindSupervisor(vm.supervisor);
    const std::string floating = sup ? sup->api->Host() : "";
    tasks.Go("cpvmemu.configure", [this, h, cfg, password, floating](const Context& ctx) mutable {
      const platform::timex::Clock& clock = opts.clock != nullptr ? *opts.clock : platform::timex::RealClock();
      if (!clock.SleepFor(ctx, opts.configure_delay)) return;
      if (password) (void)h.SetAccount("root", *password);
      if (auto t = cfg.find("LAST_ROOT_PASSWORD_UPDATE"); t != cfg.end() && !t->second.empty())
        (void)h.SetExtraConfig(kLastPasswordChangeKey, t->second);
      if (WantsDHCPFloatingIP(cfg) && !floating.empty()) (void)h.SetExtraConfig(kDHCPFloatingIPKey, floating);
      (void)h.WriteFile(kNodeConfigStatusPath, "DONE", 0644);
      (void)h.SetExtraConfig(kConfigureStatusKey, StatusReport("READY"));
    });
    return GuestRun::Exit(0);
  }

  GuestRun Etcdctl(VM& vm, GuestVmHandle& h, const GuestProgramSpec& spec) {
    if (Status ok = CheckEtcdctlArgs(spec.Args); !ok) return GuestRun::Exit(1, "", "Error: " + ok.error().Message() + "\n");
    std::shared_ptr<EtcdMember> member;
    {
      std::lock_guard l(mu);
      member = vm.etcd;
    }
    if (!member) return GuestRun::Exit(1, "", "Error: context deadline exceeded\n");
    return Later(h, spec.Pid, [this, member, args = spec.Args] {
      auto [ctx, cancel] = platform::context::WithTimeout(tasks.Ctx(), 25s);
      auto r = member->Etcdctl(ctx, args);
      cancel();
      return FromOutcome(r);
    });
  }

  GuestRun Kubectl(VM& vm, GuestVmHandle& h, const GuestProgramSpec& spec) {
    std::vector<std::string> args = spec.Args;
    if (args.empty() || (args[0] != "apply" && args[0] != "delete" && args[0] != "get"))
      return GuestRun::Exit(1, "", "error: only apply, delete and get are served here\n");
    auto sup = FindSupervisor(vm.supervisor);
    if (!sup) return GuestRun::Exit(1, "", "The connection to the server was refused\n");
    if (!fs::exists(opts.kubectl_program)) return NotFound(spec);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "-f" && args[i] != "--filename") continue;
      // The document lives in the guest: kubectl reads a copy of it.
      auto doc = h.ReadFile(args[i + 1]);
      if (!doc) return GuestRun::Exit(1, "", fmt::format("error: the path \"{}\" does not exist\n", args[i + 1]));
      std::string copy = (fs::path(sup->dir) / fmt::format("kubectl-{}-{}.yaml", vm.ref.Value, spec.Pid)).string();
      if (!platform::file::WriteFileAtomic(copy, *doc, 0600))
        return GuestRun::Exit(1, "", "error: the document cannot be read\n");
      args[i + 1] = copy;
    }
    // The fake serves no OpenAPI schema, so client-side validation is off.
    if (args[0] == "apply" &&
        std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--validate"); }))
      args.insert(args.begin() + 1, "--validate=false");
    std::vector<std::string> argv = {opts.kubectl_program, "--kubeconfig=" + sup->kubeconfig};
    argv.insert(argv.end(), args.begin(), args.end());
    return Later(h, spec.Pid, [this, argv] {
      auto [ctx, cancel] = platform::context::WithTimeout(tasks.Ctx(), 60s);
      proc::Options o;
      o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
      auto r = proc::Run(ctx, argv, o);
      cancel();
      return FromOutcome(r);
    });
  }

  GuestRun Systemctl(VM& vm, GuestVmHandle& h, const GuestProgramSpec& spec) {
    const auto& a = spec.Args;
    if (a.size() != 2 || (a[0] != "start" && a[0] != "stop" && a[0] != "restart" && a[0] != "is-active"))
      return GuestRun::Exit(1, "", "systemctl: only start, stop, restart and is-active of one unit are served here\n");
    std::string unit = a[1].ends_with(".service") ? a[1].substr(0, a[1].size() - 8) : a[1];
    auto sup = FindSupervisor(vm.supervisor);
    if (unit == "kubelet") {
      bool active;
      {
        std::lock_guard l(mu);
        if (a[0] != "is-active") vm.kubelet = a[0] != "stop";
        active = vm.kubelet;
      }
      if (a[0] == "is-active") return GuestRun::Exit(active ? 0 : 3, active ? "active\n" : "inactive\n");
      if (sup) (void)sup->operators->SetNodeReady(vm.host_name, active ? "True" : "Unknown");
      return GuestRun::Exit(0);
    }
    if (unit == "etcd") {
      if (a[0] == "is-active") {
        std::lock_guard l(mu);
        return GuestRun::Exit(vm.etcd ? 0 : 3, vm.etcd ? "active\n" : "inactive\n");
      }
      std::shared_ptr<VM> keep = Find(vm.ref);
      return Later(h, spec.Pid, [this, keep, sup, verb = a[0]] {
        std::lock_guard boot(boot_mu);
        std::shared_ptr<EtcdMember> old;
        if (verb != "start") {
          std::lock_guard l(mu);
          old = std::move(keep->etcd);
        }
        old.reset();
        if (verb == "stop" || !sup) return GuestRun::Exit(0);
        if (keep->etcd) return GuestRun::Exit(0);
        if (Status st = StartEtcd(*keep, *sup); !st)
          return GuestRun::Exit(1, "", "Job for etcd.service failed: " + st.error().Message() + "\n");
        return GuestRun::Exit(0);
      });
    }
    return GuestRun::Exit(5, "", fmt::format("Failed to {} {}: Unit {} not found.\n", a[0], a[1], a[1]));
  }

  GuestRun UpgradeCtl(VM& vm, GuestVmHandle& h, const GuestProgramSpec& spec) {
    const auto& a = spec.Args;
    std::lock_guard l(mu);
    if (a.size() == 1 && a[0] == "get-current-version")
      return GuestRun::Exit(0, json{{"zeltor_version", vm.zeltor_version}, {"kubernetes_version", vm.kubernetes_version}}.dump());
    if (a.size() == 1 && a[0] == "get-status")
      return GuestRun::Exit(0, json{{"state", vm.upgrade_state}, {"messages", vm.upgrade_messages}}.dump());
    if (a.size() == 7 && a[0] == "--feature-states" && a[2] == "start-upgrade" && a[3] == "--zeltor-version" &&
        a[5] == "--kubernetes-version") {
      if (!json::accept(a[1])) return GuestRun::Exit(2, "", "upgrade-ctl.py: --feature-states is not JSON\n");
      vm.zeltor_version = a[4];
      vm.kubernetes_version = a[6];
      vm.upgrade_state = "success";
      vm.upgrade_messages = json::array({{{"level", "info"}, {"message", "upgraded to " + a[4]}}});
      (void)h.WriteFile(kVersionsPath, VersionsYAML(vm.zeltor_version, vm.kubernetes_version), 0644);
      return GuestRun::Exit(0, json{{"state", "started"}}.dump());
    }
    return GuestRun::Exit(2, "", "usage: upgrade-ctl.py get-current-version | get-status | --feature-states JSON "
                                 "start-upgrade --zeltor-version V --kubernetes-version V\n");
  }

  static GuestRun Docker(VM&, GuestVmHandle&, const GuestProgramSpec& spec) {
    if (spec.Args.size() == 3 && spec.Args[0] == "tag" && !spec.Args[1].empty() && !spec.Args[2].empty())
      return GuestRun::Exit(0);
    return GuestRun::Exit(1, "", "docker: only \"tag SOURCE TARGET\" is served here\n");
  }

  void Register() {
    using Handler = GuestRun (Impl::*)(VM&, GuestVmHandle&, const GuestProgramSpec&);
    auto add = [this](std::string_view path, Handler fn) {
      programs.push_back(sim::RegisterGuestProgram(
          std::string(path), [this, fn](GuestVmHandle& h, const GuestProgramSpec& spec) -> Result<GuestRun> {
            return ForVM(h, spec, [&](VM& vm, GuestVmHandle& hh) { return (this->*fn)(vm, hh, spec); });
          }));
    };
    add(kVaultcryptPath, &Impl::Vaultcrypt);
    add(kGuestEtcdctlPath, &Impl::Etcdctl);
    add(kKubectlPath, &Impl::Kubectl);
    add(kSystemctlPath, &Impl::Systemctl);
    add(kUpgradeCtlPath, &Impl::UpgradeCtl);
    programs.push_back(sim::RegisterGuestProgram(
        std::string(kDockerPath), [this](GuestVmHandle& h, const GuestProgramSpec& spec) -> Result<GuestRun> {
          return ForVM(h, spec, [&](VM& vm, GuestVmHandle& hh) { return Docker(vm, hh, spec); });
        }));
  }

  ~Impl() {
    for (auto& p : programs) p.Reset();
    {
      std::lock_guard l(watch->m);
      watch->impl = nullptr;
    }
    if (registry) registry->RemoveHandler(*watch);
    events.Close();
    tasks.Stop();
    {
      std::lock_guard l(mu);
      vms.clear();  // stops the etcd members
      supervisors.clear();
    }
    if (own_dir) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
};

void PowerWatch::RemoveObject(sim::Context*, const MOR& ref) {
  if (ref.Type != "VirtualMachine") return;
  std::lock_guard l(m);
  if (impl != nullptr) impl->Push({ref, "removed", false});
}

void PowerWatch::UpdateObject(sim::Context*, sim::Object& obj, const std::vector<types::PropertyChange>& changes) {
  if (obj.TypeName() != "VirtualMachine") return;
  bool power = std::any_of(changes.begin(), changes.end(),
                           [](const types::PropertyChange& c) { return c.Name == "runtime.powerState"; });
  if (!power) return;
  std::lock_guard l(m);
  if (impl != nullptr)
    impl->Push({obj.Reference(), sim::textAt(obj.Mo(), {"Runtime", "PowerState"}),
                !sim::textAt(obj.Mo(), {"Config", "Tools", "PendingCustomization"}).empty()});
}

// ---- Emulator ----

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Emulator::~Emulator() = default;

Result<std::unique_ptr<Emulator>> Emulator::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  if (impl->opts.first_host < 2 || impl->opts.last_host > 254 || impl->opts.first_host > impl->opts.last_host)
    return errors::Fail(errors::New("cpvmemu: the loopback host range must lie within 2 ... 254"));
  if (impl->opts.work_dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "cpvmemu-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return errors::Failf("cpvmemu: mkdtemp: {}", std::strerror(errno));
    impl->dir = tmpl;
    impl->own_dir = true;
  } else {
    impl->dir = impl->opts.work_dir;
    std::error_code ec;
    fs::create_directories(impl->dir, ec);
    if (ec) return errors::Failf("cpvmemu: {}: {}", impl->dir, ec.message());
  }
  static std::atomic<int> serial{0};
  impl->watch->self.Value = fmt::format("cpvmemu-{}-{}", ::getpid(), serial++);
  // Emulators of one process hand out different addresses.
  impl->next_host = (serial.load() * 37) % (impl->opts.last_host - impl->opts.first_host + 1);
  impl->registry = sim::MapPtr();
  impl->Register();
  impl->watch->impl = impl.get();
  impl->registry->AddHandler(impl->watch);
  impl->tasks.Go("cpvmemu.power", [raw = impl.get()](const Context& ctx) { raw->Watch(ctx); });
  impl->tasks.Go("cpvmemu.tend", [raw = impl.get()](const Context& ctx) { raw->Tend(ctx); });
  return std::unique_ptr<Emulator>(new Emulator(std::move(impl)));
}

Status Emulator::Boot(const MOR& vm) { return impl_->Boot(vm); }
bool Emulator::Idle() const { return impl_->pending.load() == 0; }
bool Emulator::Attached() const { return impl_->Registry() == sim::MapPtr(); }
std::string Emulator::SupervisorOf(const MOR& vm) const { return impl_->SupervisorOf(vm); }

k8sfake::Fake* Emulator::APIServer(const std::string& supervisor) const {
  auto s = impl_->FindSupervisor(supervisor);
  return s ? s->api.get() : nullptr;
}

Operators* Emulator::SupervisorOperators(const std::string& supervisor) const {
  auto s = impl_->FindSupervisor(supervisor);
  return s ? s->operators.get() : nullptr;
}

EtcdMember* Emulator::Etcd(const MOR& vm) const {
  auto v = impl_->Find(vm);
  std::lock_guard l(impl_->mu);
  return v ? v->etcd.get() : nullptr;
}

std::string Emulator::HostName(const MOR& vm) const {
  auto v = impl_->Find(vm);
  return v ? v->host_name : std::string();
}

std::map<std::string, std::string> Emulator::NodeConfig(const MOR& vm) const {
  auto v = impl_->Find(vm);
  std::lock_guard l(impl_->mu);
  return v ? v->node_config : std::map<std::string, std::string>{};
}

std::vector<std::string> Emulator::Runs(const MOR& vm) const {
  auto v = impl_->Find(vm);
  std::lock_guard l(impl_->mu);
  return v ? v->runs : std::vector<std::string>{};
}

}  // namespace zt::test::cpvmemu
