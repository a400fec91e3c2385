// A fake Kubernetes API server for tests: one per supervisor, each on its own loopback address
// (127.0.0.N) over TLS with a certificate of the test CA.
//
// It keeps objects in memory per group/version/resource with a resourceVersion counter and serves
// get, list (paging, label and field selectors), watch (chunked, resumable from a resourceVersion,
// bookmarks, 410 once the history is compacted), create, update (conflicts on a stale
// resourceVersion), update status, patch (JSON, merge, strategic merge), delete (preconditions,
// finalizers) and delete collection, errors as Status objects, discovery, /version and /healthz,
// bearer-token checks (401, 403), a pod's eviction and a CSR's approval. Reactors let a test play
// the operators: refuse or change a request, set a status, sign a CSR, create a node.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/k8s/config.h"
#include "platform/k8s/types.h"
#include "testing/tls/tls.h"

namespace zt::test::k8sfake {

using platform::k8s::GroupVersionResource;
using platform::k8s::Object;

struct ResourceInfo {
  std::string group{};
  std::string version{};
  std::string resource{};  // plural
  std::string kind{};
  std::string singular{};  // default: the kind in lower case
  bool namespaced = true;
  bool status = false;  // has the status subresource
  std::vector<std::string> short_names{};
  std::vector<std::string> subresources{};  // more subresources for discovery ("eviction", "approval")
  GroupVersionResource GVR() const { return {group, version, resource}; }
};

struct Options {
  // The loopback address to serve on; empty: the next of 127.0.0.2 ... 127.0.0.254.
  std::string host{};
  // The port on that address; 0: a free one. A fixed port (the API servers' 6443) lets clients
  // that build the address from a host and a configured port reach the fake.
  uint16_t port = 0;
  // Bearer tokens accepted; empty: one random token (Token()).
  std::vector<std::string> tokens{};
  // Besides the accepted tokens, every token this check answers true for (for instance the
  // JSON Web Tokens a token service issues); it runs without the fake's lock.
  std::function<bool(const std::string& token)> accept_token{};
  // Write events kept for watches that resume from an older resourceVersion.
  size_t history = 100'000;
};

// What a reactor sees: the request, and for writes the object about to be stored (which it may
// change).
struct Action {
  std::string verb{};  // "get", "list", "watch", "create", "update", "patch", "delete", "deletecollection"
  GroupVersionResource gvr{};
  std::string ns{};
  std::string name{};
  std::string subresource{};  // "status", "eviction", "approval", ...
  Object object{};
};

// Returns a Status object (MakeStatus) to answer the request with, or nullopt to go on.
using Reactor = std::function<std::optional<Object>(Action& action)>;

class Fake {
 public:
  static Result<std::unique_ptr<Fake>> Start(Options options = {});
  ~Fake();
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;

  std::string URL() const;   // "https://127.0.0.3:41234"
  std::string Host() const;  // "127.0.0.3"
  const std::string& CAPem() const;
  // The CA that issued the serving certificate, to sign more (a CSR signer plays with it).
  const test::tls::TestCA& CA() const;
  const std::string& Token() const;  // the first accepted token (secret)
  // A client configuration for this server: address, CA and token.
  platform::k8s::RestConfig Config() const;
  // A kubeconfig file's text for kubectl (holds the token: write it 0600).
  std::string Kubeconfig() const;

  // Serves another resource (creating a CustomResourceDefinition does the same).
  void AddResource(ResourceInfo info);

  // Tokens: accepted ones replace the list; a forbidden one authenticates but gets 403.
  void SetTokens(std::vector<std::string> tokens);
  void ForbidToken(std::string token);

  // Reactors run in the order added, before the fake's own handling; verb and resource may be "*"
  // (resource "pods/eviction" names a subresource).
  void AddReactor(std::string verb, std::string resource, Reactor reactor);

  // Direct access to the store, as operators would change it (watchers see the changes).
  Result<Object> Create(const GroupVersionResource& gvr, Object obj);
  Result<Object> Get(const GroupVersionResource& gvr, const std::string& ns, const std::string& name) const;
  std::vector<Object> List(const GroupVersionResource& gvr, const std::string& ns = {}) const;
  // Replaces the object's status.
  Result<Object> SetStatus(const GroupVersionResource& gvr, const std::string& ns, const std::string& name,
                           Object status);
  Status Delete(const GroupVersionResource& gvr, const std::string& ns, const std::string& name);
  // Puts the certificate (PEM) into the CSR's status.certificate (base64).
  Result<Object> SignCSR(const std::string& name, const std::string& cert_pem);
  Result<Object> CreateNode(const std::string& name, std::map<std::string, std::string> labels = {});

  // Faults: closes every client connection (watches break mid-stream); forgets the write history
  // (watches and continue tokens from older versions get 410); sends a bookmark on every watch
  // that asked for them.
  void DropConnections();
  void Compact();
  void SendBookmarks();

  uint64_t CurrentResourceVersion() const;
  // Watches that sent their first events and wait for more.
  size_t OpenWatches() const;
  // Watches started so far, and the events they sent (bookmarks and errors included).
  uint64_t WatchesStarted() const;
  uint64_t WatchEventsSent() const;
  // "GET /api/v1/namespaces/a/pods?limit=2" of every request so far, in order.
  std::vector<std::string> Requests() const;

  struct Impl;

 private:
  explicit Fake(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The resources every fake serves from the start.
std::vector<ResourceInfo> BuiltinResources();

// The group/version/resource of the kinds reactors often touch.
inline const GroupVersionResource kNodes{"", "v1", "nodes"};
inline const GroupVersionResource kPods{"", "v1", "pods"};
inline const GroupVersionResource kConfigMaps{"", "v1", "configmaps"};
inline const GroupVersionResource kNamespaces{"", "v1", "namespaces"};
inline const GroupVersionResource kCSRs{"certificates.k8s.io", "v1", "certificatesigningrequests"};

}  // namespace zt::test::k8sfake
