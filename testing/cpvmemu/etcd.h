// Real etcd members for emulated control-plane VMs: one etcd process per VM on the VM's own
// loopback address, and the etcdctl runs that the VM's guest answers with.
//
//   auto m = Must(EtcdMember::Start(ctx, {.name = "4211aa34...", .host = "127.0.0.41", .data_dir = d}));
//   auto out = Must(m->Etcdctl(ctx, {"member", "list", "-w", "json"}));
//
// Processes are started with platform/proc, never through a shell, and stopped when the member is
// destroyed (SIGTERM, then SIGKILL when it does not end). Data lives in the given folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/proc/proc.h"

namespace zt::test::cpvmemu {

using platform::context::Context;

inline constexpr std::string_view kEtcdProgram = "/usr/bin/etcd";
inline constexpr std::string_view kEtcdctlProgram = "/usr/bin/etcdctl";

struct EtcdMemberOptions {
  std::string name{};       // the member name (the VM's host name)
  std::string host{};       // the loopback address it listens on ("127.0.0.41")
  std::string data_dir{};   // made when missing; an existing one resumes the member
  // The cluster token of a new cluster, which also feeds the first member's ID; empty: one for
  // which that ID is above 2^63 (TokenForHighMemberID).
  std::string cluster_token{};
  // The client URL of a running member to join through ("member add"); empty: a new cluster.
  std::string join_endpoint{};
  std::string etcd = std::string(kEtcdProgram);
  std::string etcdctl = std::string(kEtcdctlProgram);
};

class EtcdMember {
 public:
  // Starts the member and waits until it answers "endpoint health" (30 s at most).
  static Result<std::unique_ptr<EtcdMember>> Start(const Context& ctx, EtcdMemberOptions opts);
  ~EtcdMember();
  EtcdMember(const EtcdMember&) = delete;
  EtcdMember& operator=(const EtcdMember&) = delete;

  const std::string& Name() const { return opts_.name; }
  const std::string& ClientURL() const { return client_url_; }  // "http://127.0.0.41:40123"
  const std::string& PeerURL() const { return peer_url_; }
  const std::string& ClusterToken() const { return opts_.cluster_token; }
  // Whether the process still runs.
  bool Running();
  // etcdctl against this member only (ETCDCTL_API=3, "--endpoints" set, "--command-timeout" 10 s).
  Result<platform::proc::Outcome> Etcdctl(const Context& ctx, const std::vector<std::string>& args) const;

 private:
  EtcdMember(EtcdMemberOptions opts, std::string client_url, std::string peer_url)
      : opts_(std::move(opts)), client_url_(std::move(client_url)), peer_url_(std::move(peer_url)) {}
  Status waitHealthy(const Context& ctx);

  EtcdMemberOptions opts_;
  std::string client_url_, peer_url_;
  std::optional<platform::proc::Process> proc_;
};

// The ID etcd gives a member of the initial cluster: the first eight bytes (big endian) of the
// SHA-1 of its sorted peer URLs joined without separator, then the cluster token.
uint64_t InitialMemberID(std::vector<std::string> peer_urls, std::string_view cluster_token);
// A cluster token, base followed by a number, for which the first member at peer_url gets an ID
// above 2^63 (as real members often do, IDs being random 64-bit numbers).
std::string TokenForHighMemberID(std::string_view peer_url, std::string_view base);

// The etcdctl command lines a control-plane VM runs for the service: "member list", "member add
// NAME --peer-urls=URL", "member remove HEXID", "endpoint health", "endpoint status", each with
// an optional "-w"/"--write-out" of json, table or simple. Anything else (other subcommands, flags
// that choose endpoints, certificates or a different server) is refused with a usage text.
Status CheckEtcdctlArgs(const std::vector<std::string>& args);

// A port of host that nobody listens on right now (0 when none could be had).
int FreePort(const std::string& host);
// Whether nothing listens on host:port right now.
bool PortFree(const std::string& host, int port);

}  // namespace zt::test::cpvmemu
