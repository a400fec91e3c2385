// Every local peer of the daemon on one loopback HTTPS address, as the appliance's reverse proxy
// serves them, for the end-to-end tests and the development runner (zt-peers).
//
//   auto p = peers::Peers::Start({.root = dir, .model = "m.json"}).value();
//   // PNID p->State().host, revproxyd_port p->State().port, CA bundle p->State().ca_file
//   ZT_CHECK(p->WriteStateFile(dir + "/peers.json"));
//
// The REST fake (testing/restfake, 127.0.0.8) serves:
//   - "/sts/STSService": the token service (testing/stsfake), assertions signed by a certificate of
//     this run's token-service CA;
//   - "/lookupservice/sdk": the lookup service (content, List with the endpoints of the token
//     service and single sign-on administration and their SslTrust);
//   - "/sso-adminserver/sdk/<domain>": single sign-on administration (content, group check, Login
//     only for a holder-of-key request signed as the token service vouches, Logout, the system
//     domain, users, parent groups, identity sources; queries need the session of a Login);
//   - OpenID Connect discovery and the key set, the trust services (with the server's identity,
//     "/rest/corvel/identity/crv-identity", whose deployment type Trust() sets), the token exchange
//     (RS256 JWTs with sub, group_names, exp and iat, signed by the key the set publishes), service
//     accounts, and the REST session login signed with a token ("SIGN" header, VerifySignedLogin);
//   - the authorization service (testing/restfake/authz.h): the administrators group holds the
//     global "System.Read" (the only grant at start);
//   - the simulator (zt-peers-crvsim: crvsim with the agent manager's fake, testing/quxamfake, and
//     the control-plane VM emulator, testing/cpvmemu, in its process; started with -trust-ca of
//     the token-service CA and -model), reached through "/sdk", "/polm", "/folder", "/guestFile",
//     "/xferlink", "/about" and the agent manager's "/quxam/sdk" by proxy. A VM powered on with a
//     pending guest customization boots as a control-plane VM; its supervisor's fake API server
//     listens on a loopback address of its own (the VM's "guestinfo.apiserver.endpoint") at port
//     6443, not behind the one address. The emulator's etcd data and kubeconfig files lie below
//     the root in /var/run/peers/cpvm, emptied at each start.
// Under the private root it writes the stub tools (authfwd-cli naming the lookup service,
// keyhold-cli holding the solution users "corveld-extension" and "zeltor", certmint signing with
// a CA of this run, guestpkg packing the customization files' contents for the emulator), the
// storage service account file and the CA bundle (the system's bundle of
// the path table, holding the one address's CA). Every key, password and
// session is fresh at each start; nothing is built in. Everything binds loopback only.
// With Options::control_file (and ::admin_address) the rules of control.h steer failures, delays
// and answers of every peer on the one address from outside the process.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "platform/timex/clock.h"
#include "platform/xmldsig/xmldsig.h"
#include "testing/peers/control.h"
#include "testing/restfake/authz.h"
#include "testing/restfake/restfake.h"
#include "testing/restfake/svcaccounts.h"
#include "testing/restfake/swapt.h"
#include "testing/restfake/trust.h"
#include "testing/stsfake/stsfake.h"

namespace zt::test::peers {

// The storage service account the peers know.
inline constexpr std::string_view kStorageAccount = "storage-svc-zeltor";
// The simulator's paths that the one address forwards to it.
inline constexpr std::string_view kSimulatorPaths[] = {"/sdk",      "/polm",     "/folder", "/guestFile",
                                                       "/xferlink", "/about",    "/quxam/sdk"};

struct Options {
  // The private root (made when missing): stub tools, account file, CA bundle.
  std::string root{};
  // The simulator's model file (crvsim -model); empty: its default inventory.
  std::string model{};
  // The simulator program (crvsim's command line); empty: zt-peers-crvsim of this build, which
  // also takes the emulator's folder (-cpvm-dir first).
  std::string crvsim{};
  // The address of the one HTTPS server (loopback).
  std::string address = "127.0.0.8:0";
  std::string domain = "zeltor.test";
  // The control file of failure rules (control.h), read again whenever it changes; empty: none.
  std::string control_file{};
  // The control's loopback admin endpoint ("127.0.0.1:0"); empty: none.
  std::string admin_address{};
  // The clock of the control file's polls and of delay rules; nullptr: the real one.
  const platform::timex::Clock* clock = nullptr;
  std::chrono::nanoseconds control_poll = std::chrono::milliseconds(250);
};

// What a client needs to reach the peers. The password is a secret (REST password logins).
// username and password also ask the token service for a bearer token (a user-name request).
struct PeersState {
  std::string url{};   // "https://127.0.0.8:41234"
  std::string host{};  // the PNID
  int port = 0;        // the reverse proxy's port
  std::string domain{};
  std::string ca_file{};  // below the root
  std::string sts_url{};
  std::string lookup_url{};
  std::string username{};
  std::string password{};
  std::string simulator_url{};  // crvsim itself, behind the proxy
  std::string simulator_username{};
  std::string simulator_password{};
  std::string storage_account{};
  std::string storage_account_file{};
  std::string control_file{};  // empty: none
  std::string admin_url{};     // the control's admin endpoint, empty: none
};

class Peers {
 public:
  static Result<std::unique_ptr<Peers>> Start(Options options);
  // Stops the simulator and the servers.
  ~Peers();
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  const PeersState& State() const;
  // The state as JSON into a new file of mode 0600 (replacing one left from before).
  Status WriteStateFile(const std::string& path) const;

  // The certificate authority of the token service's signing certificate (the simulator trusts it).
  const std::string& TokenServiceCAPem() const;
  restfake::Server& REST();
  stsfake::Fake& STS();
  restfake::ServiceAccounts& Accounts();
  restfake::TokenExchange& TokenExchange();
  // The authorization service (batch-has-privileges). Failures through REST().Fail.
  restfake::Authz& Authz();
  // The trust services: key set, root chains and the server's identity (its deployment type,
  // none at start: on premises).
  restfake::Trust& Trust();
  // The failure rules of the control file and the admin endpoint, which the one address consults
  // before anything else.
  peers::Control& Control();
  // The single sign-on administration calls so far (body element names), oldest first.
  std::vector<std::string> AdminCalls() const;
  // The subjects of the accepted signed REST logins.
  std::vector<std::string> SignedLogins() const;

  struct Impl;

 private:
  explicit Peers(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The simulator's model of an inventory ready for enabling a supervisor, the file
// testing/peers/models/enablement.json of the source tree: the datacenter "dc-1" with the cluster
// "cluster-1" of three connected hosts out of maintenance (named by loopback addresses, 127.0.0.21
// to .23), high availability and load balancing on, the datastores "shared-ds-1" and "shared-ds-2"
// mounted on every host, the distributed switch "dswitch-1" that every host joins with the port
// groups "management" and "workload", and the storage policy "zeltor-storage-policy". The e2e
// tests and scripts/run.sh give it to the peers.
std::string EnablementModel();

// The subject of a REST request signed with a token ("Authorization: SIGN token=..."): the
// gzip-compressed assertion must verify against the verifier; for a holder-of-key assertion the
// "signature" (RSA-SHA256 by the confirmed certificate's key) must cover the nonce, method, path,
// lower-cased host, port and the body's SHA-256 digest, and "bodyhash" must be that digest.
Result<std::string> VerifySignedLogin(const platform::http::server::Request& r,
                                      const platform::xmldsig::Verifier& verifier);

}  // namespace zt::test::peers
