// The control-plane VM emulator: simulated VMs (trelkit/simulator) that behave, through guest
// operations and their extra configuration, as the service's control-plane VMs do.
//
//   auto emu = Must(cpvmemu::Emulator::Start({}));   // in the process that runs the simulator
//   ... the service deploys a VM, writes its customization and powers it on ...
//   emu->APIServer(emu->SupervisorOf(vm))->URL();     // the supervisor's fake API server
//
// A VM boots as a control-plane VM when it is powered on with a pending guest customization
// (config.tools.pendingCustomization set, as the service's customization leaves it); Boot does the
// same on demand. At boot the guest:
//   - runs its tools (guest.toolsRunningStatus), reports "guestinfo.gc.status" "Started" and then
//     "Successful", writes "STARTED" into the node-configuration status file and the versions file
//     of the one service version it runs (/etc/brannix/zeltor/zeltor_versions.yaml);
//   - starts a real etcd member on a loopback address of its own (127.0.0.N): a new cluster for
//     the first VM of its supervisor (whose member ID is above 2^63, as random IDs often are), a
//     "member add" to the running cluster for the others; the member name is the VM's host name,
//     its BIOS UUID without dashes;
//   - the first VM of a supervisor starts the supervisor's fake API server (testing/k8sfake) on a
//     loopback address of its own at the API server port, with its operators (operators.h); every
//     VM registers its Node there;
//   - reports "guestinfo.apiserver.endpoint" (the API server's address), "guestinfo.apiserver.
//     trustbundle" (its CA, PEM in standard base64), "guestinfo.zeltor.configureStatus" (phase
//     "PENDING") and, unless the service gave one, "guestinfo.zeltor.duid.rawdata";
//   - a VM that joins a supervisor (marked "false" in "guestinfo.zeltor.bootstrapPrimaryVM", or
//     unmarked and not the first to boot) writes a certificate request (organization
//     "system:bootstrappers") to /etc/kubernetes/pki/node.csr and publishes the path in
//     "guestinfo.zeltor.csr.filepath"; every VM's tools sign the requests placed in
//     /var/etcdmgr/signer/csr/ into /var/etcdmgr/signer/crt/ (same name, ".crt") with the
//     cluster CA, the API server's.
// Programs the guest answers (the exact paths the service runs; any other path exits 127):
//   - vaultcrypt.py --file-name=NAME --read FILE: takes the pushed node configuration (an INI
//     file) over and removes the plain file; for "node-config" the status file says "CONFIGURED",
//     and Options::configure_delay after the run the node has applied it: the root password of its
//     PASSWORD section, "guestinfo.zeltor.lastPasswordChange" from LAST_ROOT_PASSWORD_UPDATE,
//     "DONE" in the status file and the phase "READY"; a configuration that asks for a DHCP
//     floating address (MANAGEMENT_NETWORK_FLOATING_IP_DUID set, MANAGEMENT_NETWORK_FLOATING_IP
//     empty) gets the API server's address in "guestinfo.zeltor.managementNetworkDHCPFloatingIP";
//   - etcdctl: member list / add / remove and endpoint health / status (-w json), run by the real
//     etcdctl against the VM's own member (argument lists, never a shell; other subcommands are
//     refused with exit 1);
//   - kubectl apply -f FILE / delete / get: the real kubectl against the supervisor's API server
//     (exit 127 when it is not installed);
//   - systemctl start / stop / restart / is-active of kubelet.service (its Node's Ready condition
//     follows) and etcd.service (its member follows);
//   - upgrade-ctl.py get-current-version / start-upgrade / get-status: JSON answers; an upgrade
//     ends at once with state "success" and the new versions;
//   - docker tag SRC DST.
// A VM powered off stops its etcd member (its data stays); powered on again, the member resumes.
// Destroying the emulator stops every member and API server and removes its folder. The guest
// programs are registered process-wide: one emulator per process at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/timex/clock.h"
#include "testing/cpvmemu/etcd.h"
#include "testing/cpvmemu/operators.h"
#include "testing/k8sfake/k8sfake.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::test::cpvmemu {

using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

// The guest paths of the control-plane VM image the service uses.
inline constexpr std::string_view kVaultcryptPath = "/usr/lib/brannix-zeltor/vaultcrypt.py";
inline constexpr std::string_view kGuestEtcdctlPath = "/usr/local/bin/etcdctl";
inline constexpr std::string_view kKubectlPath = "/usr/bin/kubectl";
inline constexpr std::string_view kSystemctlPath = "/usr/bin/systemctl";
inline constexpr std::string_view kUpgradeCtlPath = "/usr/lib/brannix-zeltor/upgrade/upgrade-ctl.py";
inline constexpr std::string_view kDockerPath = "/usr/bin/docker";
inline constexpr std::string_view kNodeConfigStatusPath = "/etc/brannix/zeltor/.node_configuration_status";
inline constexpr std::string_view kNodeConfigUploadPath = "/dev/shm/node.cfg.tmp";
inline constexpr std::string_view kEncryptionSecretPath = "/dev/shm/secret";
inline constexpr std::string_view kVersionsPath = "/etc/brannix/zeltor/zeltor_versions.yaml";
inline constexpr std::string_view kNodeCSRPath = "/etc/kubernetes/pki/node.csr";
inline constexpr std::string_view kNodeKeyPath = "/etc/kubernetes/pki/node.key";
inline constexpr std::string_view kSignerCSRDir = "/var/etcdmgr/signer/csr";
inline constexpr std::string_view kSignerCRTDir = "/var/etcdmgr/signer/crt";

// The extra-configuration keys the guest reports.
inline constexpr std::string_view kGCStatusKey = "guestinfo.gc.status";
inline constexpr std::string_view kConfigureStatusKey = "guestinfo.zeltor.configureStatus";
inline constexpr std::string_view kAPIServerEndpointKey = "guestinfo.apiserver.endpoint";
inline constexpr std::string_view kTrustBundleKey = "guestinfo.apiserver.trustbundle";
inline constexpr std::string_view kDUIDKey = "guestinfo.zeltor.duid.rawdata";
inline constexpr std::string_view kLastPasswordChangeKey = "guestinfo.zeltor.lastPasswordChange";
inline constexpr std::string_view kCSRPathKey = "guestinfo.zeltor.csr.filepath";
// Reported by a VM whose management network takes its floating address by DHCP.
inline constexpr std::string_view kDHCPFloatingIPKey = "guestinfo.zeltor.managementNetworkDHCPFloatingIP";
// The key the service marks the one VM with that bootstraps the control plane ("true"/"false").
inline constexpr std::string_view kBootstrapPrimaryKey = "guestinfo.zeltor.bootstrapPrimaryVM";

// The audience of the tokens the service presents to a supervisor's API server.
inline constexpr std::string_view kK8sAudience = "brannix-swapt:crv:ulv:k8s";

// Whether token is an unexpired JSON Web Token for kK8sAudience (its signature is not checked:
// the token service's keys are not known here; Options::accept_token can do better).
bool IsServiceToken(const std::string& token);

struct Options {
  // Where etcd data and kubeconfig files go; empty: a fresh temporary folder, removed at the end.
  std::string work_dir{};
  // Real etcd members (false: etcdctl in the guest answers exit 1, as with etcd down).
  bool etcd = true;
  std::string etcd_program = std::string(kEtcdProgram);
  std::string etcdctl_program = std::string(kEtcdctlProgram);
  std::string kubectl_program = "/usr/bin/kubectl";
  // The port every fake API server listens on (the service's API server port).
  uint16_t api_server_port = 6443;
  // Tokens the API servers accept besides their own; default IsServiceToken.
  std::function<bool(const std::string& token)> accept_token{};
  // The guest root password at boot when the customization package gives none; empty: the
  // simulator's default guest account stays.
  std::string root_password{};
  // How long after the vault script took a node configuration over the node has applied it.
  std::chrono::milliseconds configure_delay{2000};
  // Joining VMs publish a certificate request; how often the VMs' tools look for requests to sign
  // (and the emulator for a rebuilt inventory).
  bool publish_csr = true;
  std::chrono::milliseconds signer_period{200};
  // The clock of the two above; null: the real one.
  platform::timex::Clock* clock = nullptr;
  std::string zeltor_version = "1.0.0";
  std::string kubernetes_version = "1.28.3";
  // The supervisor a VM belongs to; default: the reference value of its cluster (through its
  // resource pool or host).
  std::function<std::string(const MOR& vm)> supervisor_of{};
  // Loopback addresses handed out: 127.0.0.<first_host> ... 127.0.0.<last_host>.
  int first_host = 100;
  int last_host = 250;
};

class Emulator {
 public:
  // Registers the guest programs and the power-on watch on the current simulator inventory.
  static Result<std::unique_ptr<Emulator>> Start(Options options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Boots vm as a control-plane VM now (a VM booted already only resumes its etcd member).
  Status Boot(const MOR& vm);
  // Whether the power-on watch has handled every power change it saw so far.
  bool Idle() const;
  // Whether the watch is on the simulator's current inventory. An emulator started before the
  // simulator (re)builds its inventory moves to the new one within a tick (Options::signer_period),
  // dropping the VMs and API servers of the old one; so a program may start it before it runs
  // the simulator.
  bool Attached() const;

  std::string SupervisorOf(const MOR& vm) const;
  // The fake API server of a supervisor (null before its first VM booted).
  k8sfake::Fake* APIServer(const std::string& supervisor) const;
  Operators* SupervisorOperators(const std::string& supervisor) const;
  // The VM's etcd member (null when it has none running).
  EtcdMember* Etcd(const MOR& vm) const;
  // The VM's host name (its BIOS UUID without dashes; empty for a VM not booted here).
  std::string HostName(const MOR& vm) const;
  // The node configuration the VM's guest took over last (its CUSTOM-CFG-DATA keys).
  std::map<std::string, std::string> NodeConfig(const MOR& vm) const;
  // "program arg arg" of every program the VM's guest ran, oldest first.
  std::vector<std::string> Runs(const MOR& vm) const;

  struct Impl;

 private:
  explicit Emulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The sections of an INI text ("[NAME]", "key = value" lines), each a map of its keys.
std::map<std::string, std::map<std::string, std::string>> ParseIni(std::string_view text);

}  // namespace zt::test::cpvmemu
