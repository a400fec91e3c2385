// The persistent management-server client: one SOAP session to the management server for the
// whole life of the service, logged in as the solution user "corveld-extension" with a
// holder-of-key token, kept alive by a probe every 600 seconds and logged in again by itself when
// the server answers a call with NotAuthenticated.
//
//   crvlib::InitPersistentCRVClient(ctx);          // start-up: retries every 2 s until logged in
//   types::TrelxClientPtr c = crvlib::PersistentCRVClient();
//   ZT_TRY(auto clusters, c->ListAllClusters(ctx));
//
// The round-tripper chain of the persistent client, from the management-API client down to the
// wire: the keep-alive handler, the re-login round tripper (retryLogin), the SOAP client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/url/url.h"
#include "server/crvlib/types/types.h"
#include "trelkit/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/soap/roundtripper.h"

namespace zt::trelkit::session::keepalive {
class HandlerSOAP;
}  // namespace zt::trelkit::session::keepalive

namespace zt::server::crvlib {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;
namespace xml = trelkit::trel25::xml;
namespace soap = trelkit::trel25::soap;

// The keep-alive period of the persistent client.
inline constexpr std::chrono::seconds sessionIdleTime{600};
// The pause between two start-up login attempts.
inline constexpr std::chrono::seconds persistentCRVClientRetryDelay{2};
// The time limit of one start-up attempt (client, version probe and login), so that an attempt
// that hangs on the network is given up and the next one follows.
inline constexpr std::chrono::seconds persistentCRVClientAttemptTimeout{120};
// The solution user of the persistent client, its certificate store and alias.
inline constexpr std::string_view kSolutionUser = "corveld-extension";

// ---- the token signer ----

// A holder-of-key token signer for the solution user of the local certificate store (store and
// alias); forceRefresh asks for a newly issued token. The token service's signer plugs in here at
// start-up (SetHOKSignerSource) before InitPersistentCRVClient.
using GetHOKSignerFunc = std::function<Result<std::shared_ptr<soap::Signer>>(
    const Context& ctx, const std::string& store, const std::string& alias, bool forceRefresh)>;
void SetHOKSignerSource(GetHOKSignerFunc f);
// Whether a source is set.
bool HOKSignerSourceSet();
// The source in force; without one every call fails with "no token signer source".
Result<std::shared_ptr<soap::Signer>> GetHOKSigner(const Context& ctx, const std::string& store,
                                                   const std::string& alias, bool forceRefresh);

// ---- the session manager seen by the login ----

class crvSessionMgrIf {
 public:
  virtual ~crvSessionMgrIf() = default;
  // The session manager's token login with header placed in the context, so that its signer signs
  // the login envelope.
  virtual Status LoginByToken(const Context& ctx, soap::Header header) = 0;
  // Run before every login.
  virtual void PreLogin() = 0;
};

class crvSessionMgr final : public crvSessionMgrIf {
 public:
  // Holds the client weakly: the client's own round tripper holds this manager.
  explicit crvSessionMgr(std::weak_ptr<trelkit::Client> cl) : cl(std::move(cl)) {}
  Status LoginByToken(const Context& ctx, soap::Header header) override;
  void PreLogin() override {}

 private:
  std::weak_ptr<trelkit::Client> cl;
};

// One login as the solution user: PreLogin, a newly issued token signer, LoginByToken.
Status loginToCRVHelper(const Context& ctx, crvSessionMgrIf& mgr);

// ---- the re-login round tripper ----

// Forwards every call; a call answered with the NotAuthenticated fault logs in again and is sent
// once more. Logins through it never trigger a login of their own, and calls that meet the fault
// at the same time share one login.
class retryLogin final : public soap::RoundTripper {
 public:
  retryLogin(std::shared_ptr<crvSessionMgrIf> crvClient, std::shared_ptr<soap::RoundTripper> roundTripper)
      : crvClient(std::move(crvClient)), roundTripper(std::move(roundTripper)) {}
  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  // The logins it made (tests and diagnostics).
  std::uint64_t Logins() const { return logins_.load(); }

 private:
  struct Flight;
  // One shared login; true when it succeeded.
  bool relogin(const Context& ctx, std::uint64_t seenGeneration);

  std::shared_ptr<crvSessionMgrIf> crvClient;
  std::shared_ptr<soap::RoundTripper> roundTripper;
  std::mutex mu_;
  std::shared_ptr<Flight> flight_;  // guarded by mu_: the login in progress
  std::atomic<std::uint64_t> generation_{0};  // successful re-logins so far
  std::atomic<std::uint64_t> logins_{0};
};

std::shared_ptr<retryLogin> NewRetryLogin(std::shared_ptr<crvSessionMgrIf> crvClient,
                                          std::shared_ptr<soap::RoundTripper> roundTripper);

// Whether a request body is one of the session manager's logins.
bool IsLoginRequest(const xml::Value& req);

// ---- the client ----

class TrelxClient;

// How NewCrvClient makes its client; the defaults are the appliance's.
struct CrvClientOptions {
  // The endpoint; none: https://<PNID>:<CRVPort>/sdk.
  std::optional<platform::url::URL> URL;
  // Makes the top-level client for the endpoint with certificate checking on (it reads the
  // service content); none: trelkit::NewClient.
  std::function<Result<trelkit::ClientPtr>(const Context& ctx, const platform::url::URL& url)> NewClient;
  // The keep-alive period.
  std::chrono::steady_clock::duration KeepAlivePeriod = sessionIdleTime;
};

// The service versions document of the client's endpoint; getNewestTrelxVersionHash: the text of
// the last namespace>version element under the root ("none" when there is none).
Result<std::string> getTrelxServiceVersionsXMLBytes(const Context& ctx, const trelkit::Client& cl);
Result<std::string> getNewestTrelxVersionHash(std::string_view doc);

// Makes a client, probes the API version, installs the round-tripper chain (with keepAlive) and
// logs in. The client comes back also when the login failed, with the login's error.
std::pair<std::shared_ptr<TrelxClient>, Status> NewCrvClient(const Context& ctx, bool keepAlive,
                                                             const CrvClientOptions& opts = {});

// Start-up: NewCrvClient with keep-alive until one logs in (each attempt within
// persistentCRVClientAttemptTimeout, persistentCRVClientRetryDelay between attempts); only the
// client that logged in is stored as the persistent client (a failed attempt's client is dropped,
// and nothing is stored when ctx ends first).
struct PersistentClientOptions {
  CrvClientOptions Client;
  std::chrono::steady_clock::duration RetryDelay = persistentCRVClientRetryDelay;
  std::chrono::steady_clock::duration AttemptTimeout = persistentCRVClientAttemptTimeout;
};
void InitPersistentCRVClient(const Context& ctx, const PersistentClientOptions& opts = {});

// The persistent client: null until InitPersistentCRVClient's login succeeded and after
// StopPersistentCRVClient. Safe to call from any task; the client returned stays usable for as
// long as the caller holds it.
types::TrelxClientPtr PersistentCRVClient();
// At shutdown, once nothing uses it any more: stops its keep-alive probe (waiting for one in
// flight) and lets the client go now rather than among the statics at exit.
void StopPersistentCRVClient();
// Tests only.
void SetPersistentCRVClientForTest(types::TrelxClientPtr c);

// The persistent client as a ClientMaker.
class DefaultClientGetter final : public types::ClientMaker {
 public:
  types::TrelxClientPtr TrelxClient() override { return PersistentCRVClient(); }
};

// The persistent client's implementation of TrelxClientIf over the top-level library client.
class TrelxClient final : public types::TrelxClientIf, public std::enable_shared_from_this<TrelxClient> {
 public:
  explicit TrelxClient(trelkit::ClientPtr cl) : cl_(std::move(cl)) {}
  // Stops the keep-alive probe (waiting for one in flight) before the client goes.
  ~TrelxClient() override;
  TrelxClient(const TrelxClient&) = delete;
  TrelxClient& operator=(const TrelxClient&) = delete;

  // The top-level library client and its management-API client (its SOAP connection).
  const trelkit::ClientPtr& Top() const { return cl_; }
  const trelkit::trel25::ClientPtr& Client() const { return cl_->Client; }
  // The re-login round tripper of the chain (null without keep-alive).
  const std::shared_ptr<retryLogin>& ReLogin() const { return relogin_; }
  // Ends the keep-alive probe (waiting for one in flight); requests still work without it.
  void StopKeepAlive();

  // ---- TrelxClientIf ----
  Status ApplyValuesToResourcePool(const Context& ctx, const MOR& pool, std::optional<std::int64_t> cpuLimit,
                                   std::optional<std::int64_t> memoryLimit, std::optional<std::int64_t> cpuReservation,
                                   std::optional<std::int64_t> memoryReservation, bool increment) override;
  Result<MOR> CreateFolderInDatacenter(const Context& ctx, const std::string& dcPath,
                                       const std::string& folderName) override;
  Result<MOR> CreateNamespaceFolder(const Context& ctx, const MOR& parent, const std::string& workloadID) override;
  Result<MOR> CreateNamespaceResourcePool(const Context& ctx, const MOR& parent, const std::string& workloadID,
                                          const xml::Value& spec) override;
  Result<MOR> CreateTask(const Context& ctx, const std::string& clusterID, const std::string& taskTypeID,
                         const std::string& initiatedBy, const std::string& parentTaskKey,
                         const std::string& activationID, bool cancelable) override;
  Status DestroyEntity(const Context& ctx, const MOR& ref) override;
  Status DestroyVM(const Context& ctx, types::VirtualMachineIf& vm) override;
  Result<soap::DownloadStream> Download(const Context& ctx, const platform::url::URL& url,
                                        const soap::Download& param) override;
  Result<bool> EntityExists(const Context& ctx, const MOR& ref) override;
  Result<MOR> FindFolder(const Context& ctx, const std::string& name, const MOR& parent) override;
  Result<types::NetworkReferencePtr> FindLattixLogicalSwitchByID(const Context& ctx, const std::string& switchID,
                                                                 const MOR& cluster) override;
  Result<MOR> FindResourcePool(const Context& ctx, const std::string& name, const MOR& parent) override;
  Result<std::optional<MOR>> FindVMWithInstanceID(const Context& ctx, const std::string& instanceUUID) override;
  Result<std::string> GenerateHolvaneletCSR(const Context& ctx, const MOR& host, const xml::Value& spec,
                                            bool server) override;
  Result<std::vector<xml::Value>> GetAllClusterComputeMO(const Context& ctx, std::span<const std::string> ps) override;
  Result<std::vector<std::shared_ptr<const trelkit::object::ReferenceIf>>> GetAllEntitiesInFolder(
      const Context& ctx, const MOR& folder) override;
  std::shared_ptr<trelkit::object::AuthorizationManager> GetAuthorizationManager(const Context& ctx) override;
  std::shared_ptr<types::AuthorizationManagerInternalIf> GetAuthorizationManagerInternal(const Context& ctx) override;
  Result<xml::Value> GetDatacenter(const Context& ctx, const MOR& ref) override;
  Result<xml::Value> GetDatastoreProperties(const Context& ctx, const MOR& ds) override;
  Result<std::vector<MOR>> GetDatastoresForHost(const Context& ctx, const MOR& host) override;
  Result<std::vector<std::shared_ptr<types::DistributedVirtualSwitchIf>>> GetDistributedVirtualSwitchList(
      const Context& ctx, const MOR& container) override;
  std::shared_ptr<types::DistributedVirtualSwitchManagerIf> GetDistributedVirtualSwitchManager() override;
  std::shared_ptr<quxamlib::QuxamClient> GetQuxamClient() override;
  std::shared_ptr<types::EventManagerIf> GetEventManager() override;
  Result<std::shared_ptr<pkg::crvhelper::types::ExtensionManagerIf>> GetExtensionManager() override;
  std::shared_ptr<types::GuestOperationsManagerIf> GetGuestOperationsManager(const MOR& vm) override;
  std::shared_ptr<types::GuestOperationsManagerIf> GetGuestOperationsManagerWithRetry(const MOR& vm) override;
  Result<std::string> GetHostAuthenticationTicket(const Context& ctx, const std::string& hostID) override;
  Result<std::pair<std::vector<std::string>, std::string>> GetHostNetworkInfo(const Context& ctx,
                                                                              const MOR& host) override;
  Result<std::shared_ptr<types::HostPatchManagerIf>> GetHostPatchManager(const Context& ctx, const MOR& host) override;
  types::NetworkReferencePtr GetNetworkReference(const MOR& ref) override;
  std::shared_ptr<types::ClusterComputeResourceIf> GetNewClusterComputeResource(const MOR& ref) override;
  std::shared_ptr<types::DatacenterIf> GetNewDatacenter(const MOR& ref) override;
  std::shared_ptr<types::DatastoreIf> GetNewDatastore(const MOR& ref) override;
  std::shared_ptr<types::DistributedVirtualSwitchIf> GetNewDistributedVirtualSwitch(const MOR& ref) override;
  std::shared_ptr<types::ResourcePoolIf> GetNewResourcePool(const MOR& ref) override;
  std::shared_ptr<types::VirtualMachineIf> GetNewVirtualMachine(const MOR& ref) override;
  Result<std::string> GetPathForObject(const Context& ctx, const MOR& ref) override;
  Result<std::shared_ptr<polmlib::PolmClient>> GetPolmClient(const Context& ctx) override;
  Result<MOR> GetRootResourcePool(const Context& ctx, const std::string& clusterPath) override;
  const trelkit::trel25::types::ServiceContent& GetServiceContent() override;
  std::shared_ptr<types::TaskManagerIf> GetTaskManager(const MOR& ref) override;
  std::optional<MOR> GetTaskManagerMoref() override;
  std::shared_ptr<types::TenantManagerIf> GetTenantManager() override;
  Result<std::string> GetTransportNodeID(const Context& ctx, const MOR& host) override;
  std::string GetCRVUUID() override;
  std::shared_ptr<trelkit::view::Manager> GetViewManager() override;
  Result<std::vector<std::shared_ptr<types::VirtualMachineIf>>> GetVirtualMachineList(const Context& ctx,
                                                                                       const MOR& folder) override;
  Result<std::shared_ptr<storage::dunmerelib::DunmereClient>> GetDunmereClient(const Context& ctx) override;
  Result<bool> IsHostDisconnected(const Context& ctx, const MOR& host) override;
  Result<std::vector<MOR>> ListAllClusters(const Context& ctx) override;
  Result<std::vector<MOR>> ListClusterDatastores(const Context& ctx, const MOR& cluster) override;
  Result<std::vector<MOR>> ListClusterDatastoresByNamePrefix(const Context& ctx, const std::string& prefix,
                                                             const MOR& cluster) override;
  std::shared_ptr<types::TaskExtensionIf> NewTask(const MOR& ref) override;
  Status PowerOffVM(const Context& ctx, types::VirtualMachineIf& vm) override;
  Status RemoveHolvaneletConfig(const Context& ctx, const MOR& host) override;
  Status Retrieve(const Context& ctx, std::span<const MOR> refs, std::span<const std::string> ps,
                  const trelkit::trel25::mo::Destination& dst) override;
  Status RetrieveOne(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                     const trelkit::trel25::mo::Destination& dst) override;
  Result<std::vector<trelkit::trel25::types::ObjectContent>> RetrievePropertiesEx(
      const Context& ctx, trelkit::trel25::types::RetrievePropertiesEx& req) override;
  Status UpdateHolvaneletConfig(const Context& ctx, const MOR& host, const xml::Value& config) override;
  Status Upload(const Context& ctx, platform::io::Reader& source, const platform::url::URL& url,
                const soap::Upload& param) override;
  Status Wait(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
              const types::PropertyChangesFunc& f) override;
  Status WaitForProperty(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                         const types::PropertyChangesFunc& f) override;
  Status WaitForUpdates(const Context& ctx, trelkit::property::WaitFilter& filter,
                        const types::ObjectUpdatesFunc& f) override;

 private:
  friend std::pair<std::shared_ptr<TrelxClient>, Status> NewCrvClient(const Context&, bool, const CrvClientOptions&);
  trelkit::ClientPtr cl_;
  std::shared_ptr<retryLogin> relogin_;
  std::shared_ptr<trelkit::session::keepalive::HandlerSOAP> keepalive_;
};

// "Brannix Corvel Server (corveld)" management-API error around err.
Error CorveldApiError(const Context& ctx, Error err);

}  // namespace zt::server::crvlib
