#include "server/crvmonitor/storage_policy_monitor.h"

#include "platform/task/task.h"
#include "server/logger/logger.h"
#include "server/polmlib/polmlib.h"
#include "trelkit/polm/client.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvmonitor {

namespace mo = ::zt::trelkit::trel25::mo;
namespace xml = ::zt::trelkit::trel25::xml;
namespace polm = ::zt::trelkit::polm;

namespace {

// The record a field holds (through its reference), or null.
const xml::Value* heldOf(const xml::Value* v) {
  return v != nullptr ? ::zt::trelkit::trel25::types::HeldRecord(*v) : nullptr;
}

std::vector<MOR> refList(const xml::Value& rec, std::string_view field) {
  std::vector<MOR> out;
  if (const xml::Value* f = rec.FieldByName(field)) {
    for (const xml::Value& v : f->Items()) {
      if (const xml::Value* r = heldOf(&v)) out.push_back(MOR::ReadSlots(*r));
    }
  }
  return out;
}

// The datastores among dss that are compatible with the policy, in the order of the results.
Result<std::vector<MOR>> filterCompatibleDatastores(const Context& ctx, polmlib::PolmClient& pc,
                                                    const std::string& policy, const std::vector<MOR>& dss) {
  return pc.FilterCompatibleDatastores(ctx, {.UniqueId = policy}, dss);
}

}  // namespace

StoragePolicyDSMonitor::StoragePolicyDSMonitor(crvlib::types::TrelxClientPtr client,
                                               std::chrono::milliseconds pollPeriod, MOR computeCluster,
                                               StoragePolicyListFunc storagePolicyListFn,
                                               StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn,
                                               const platform::timex::Clock& clock)
    : trelxClient_(std::move(client)),
      pollPeriod_(pollPeriod),
      computeCluster_(std::move(computeCluster)),
      storagePolicyListFn_(std::move(storagePolicyListFn)),
      updateStoragePolicyDSMappingFn_(std::move(updateStoragePolicyDSMappingFn)),
      clock_(clock) {}

StoragePolicyDSMonitor::~StoragePolicyDSMonitor() {
  Stop();
}

std::shared_ptr<StoragePolicyDSMonitor> NewStoragePolicyDSMonitor(
    crvlib::types::TrelxClientPtr client, std::chrono::milliseconds pollPeriod, MOR computeCluster,
    StoragePolicyListFunc storagePolicyListFn, StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn,
    const platform::timex::Clock& clock) {
  return std::make_shared<StoragePolicyDSMonitor>(std::move(client), pollPeriod, std::move(computeCluster),
                                                  std::move(storagePolicyListFn),
                                                  std::move(updateStoragePolicyDSMappingFn), clock);
}

void StoragePolicyDSMonitor::Run() {
  std::int32_t idle = 0;
  if (!isRunning_.compare_exchange_strong(idle, 1)) return;
  group_.Go("SPDSMon", [this](const Context& stop) {
    platform::task::Until(stop, clock_, [this](const Context& c) { runOnce(c); }, pollPeriod_, "SPDSMon");
  });
}

void StoragePolicyDSMonitor::Stop() {
  // Also a monitor that never ran: its Run starts nothing afterwards.
  isRunning_.store(1);
  group_.Stop();
}

void StoragePolicyDSMonitor::runOnce(const Context& stop) {
  auto [limited, cancel] = platform::context::WithTimeout(stop, kRunTimeLimit);
  const Context ctx = logger::WithContext(limited, "SPDSMon-" + computeCluster_.String());
  auto log = logger::CtxLog(ctx);
  // A run that Stop cuts short is no failure: it ends without a line.
  const auto failed = [&] { return !stop.IsDone(); };

  xml::Value cluster = xml::Value::Zero(mo::desc::ClusterComputeResource);
  const std::vector<std::string> dsProps{"datastore"};
  if (Status st = trelxClient_->RetrieveOne(ctx, computeCluster_, dsProps, mo::Destination::Record(cluster)); !st) {
    if (failed()) log.Errorf("Failed to get list of cluster datastores. Err %v", st.error());
    return;
  }
  const std::vector<MOR> datastores = refList(cluster, "Datastore");

  auto pc = trelxClient_->GetPolmClient(ctx);
  if (!pc || *pc == nullptr) {
    if (failed()) log.Errorf("Failed to get polm client");
    return;
  }

  StoragePolicyDSMapping mapping;
  const std::vector<std::string> urlProps{"summary.url"};
  for (const std::string& policy : storagePolicyListFn_(ctx)) {
    auto compatible = filterCompatibleDatastores(ctx, **pc, policy, datastores);
    if (!compatible) {
      if (failed()) log.Errorf("Failed to filter compatible datastores for storage profile %s. Err %v", policy, compatible.error());
      return;
    }
    std::vector<std::string>& urls = mapping[policy];
    // No compatible datastore: an empty list (a read of no objects would be refused).
    if (compatible->empty()) continue;
    std::vector<xml::Value> records;
    if (Status st = trelxClient_->Retrieve(ctx, *compatible, urlProps, mo::Destination::List(records, &mo::desc::Datastore));
        !st) {
      if (failed()) log.Errorf("Failed to get datastore properties. Err %v", st.error());
      return;
    }
    for (const xml::Value& rec : records) {
      const xml::Value* summary = heldOf(rec.FieldByName("Summary"));
      const xml::Value* url = summary != nullptr ? summary->FieldByName("Url") : nullptr;
      urls.push_back(url != nullptr ? url->Str() : std::string());
    }
  }
  updateStoragePolicyDSMappingFn_(ctx, mapping);
}

}  // namespace zt::server::crvmonitor
