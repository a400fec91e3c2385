#include "server/crvlib/lattix.h"

#include <set>

#include "platform/errors/errors.h"
#include "platform/path/path.h"
#include "server/crvlib/client.h"
#include "server/crvlib/cluster.h"
#include "server/crvlib/internal.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "trelkit/find/finder.h"
#include "trelkit/object/network.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

namespace {

namespace xml = trelkit::trel25::xml;
namespace mo = trelkit::trel25::mo;
constexpr const char* kOpaqueType = "Opaque network for Logical Switch ID";

const xml::Value* textValue(const xml::Value& v) {
  const xml::Value* t = &v;
  while (t->IsValid() && t->kind() != xml::Kind::kString && t->Elem() != nullptr) t = t->Elem();
  return t->IsValid() && t->kind() == xml::Kind::kString ? t : nullptr;
}

// Whether the port group carries the logical switch and spans every host of the cluster; false
// (with a warning) when its properties cannot be read.
bool portGroupQualifies(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& pg,
                        const std::string& switchID, const MOR& cluster, const std::vector<MOR>& hosts) {
  std::vector<xml::Value> contents;
  std::vector<std::string> ps{"config.logicalSwitchUuid", "host"};
  if (Status st = trelkit::property::DefaultCollector(c).RetrieveOne(ctx, pg, ps, mo::Destination::Contents(contents));
      !st) {
    internal::CtxLog(ctx).Warningf(
        "Error retrieving logicalSwitchUuid from DVPG: %v. Excluding DVPG from consideration for Lattix LS id: %v. "
        "Err: %v",
        pg.String(), switchID, st.error());
    return false;
  }
  if (contents.empty()) return false;
  auto oc = trelkit::trel25::types::ObjectContent::FromValue(contents.front());
  if (!oc) return false;
  bool matched = false;
  for (const auto& p : oc->PropSet) {
    if (p.Name != "config.logicalSwitchUuid") continue;
    const xml::Value* t = textValue(p.Val);
    if (t != nullptr && t->Str() == switchID) {
      internal::CtxLog(ctx).Debugf("Found DVPG %v associated with lsid: %s", pg.String(), switchID);
      matched = true;
      break;
    }
  }
  bool spans = false;
  for (const auto& p : oc->PropSet) {
    if (p.Name != "host") continue;
    const xml::Value* list = internal::Held(&p.Val);
    if (list == nullptr || !list->IsValid() || list->Type() == nullptr ||
        list->Type()->name != "ArrayOfManagedObjectReference")
      continue;
    std::set<std::string> members;
    if (const xml::Value* refs = list->FieldByName("ManagedObjectReference")) {
      for (const xml::Value& r : refs->Items()) members.insert(MOR::ReadSlots(*internal::Held(&r)).Value);
    }
    spans = true;
    for (const MOR& h : hosts) {
      if (!members.contains(h.Value)) {
        internal::CtxLog(ctx).Debugf("host %v part of cluster %v is not in host list for DVPG %v.", h.Value,
                                     cluster.String(), pg.String());
        spans = false;
        break;
      }
    }
    break;
  }
  return matched && spans;
}

}  // namespace

Result<types::NetworkReferencePtr> FindLattixLogicalSwitchByID(const Context& ctx, types::TrelxClientIf& client,
                                                               const trelkit::trel25::ClientPtr& c,
                                                               const std::string& switchID, const MOR& cluster) {
  internal::CtxLog(ctx).Debugf("Finding the network reference for Lattix logical switch with ID: %s.", switchID);
  auto dc = client.GetDatacenter(ctx, cluster);
  if (!dc) {
    internal::CtxLog(ctx).Errorf("Could not get cluster's DC: %v", dc.error());
    return platform::errors::Fail(locerrors::NewCorveldApiError(ctx, dc.error()));
  }
  trelkit::find::Finder f = trelkit::find::NewFinder(c, false);
  f.SetDatacenter(trelkit::object::NewDatacenter(c, mo::Reference(*dc)));
  auto nets = f.NetworkList(ctx, "*");
  if (!nets) {
    internal::CtxLog(ctx).Errorf("Unable to list networks in the datacenter. Err: %v", nets.error());
    return platform::errors::Fail(locerrors::NewCorveldApiError(ctx, nets.error()));
  }
  auto hosts = NewClusterComputeResource(c, cluster)->GetHostMoIDs(ctx);
  if (!hosts) {
    internal::CtxLog(ctx).Errorf("Unable to list hosts in the cluster %s. Err: %v", cluster.String(), hosts.error());
    return platform::errors::Fail(locerrors::NewCorveldApiError(ctx, hosts.error()));
  }
  for (const trelkit::find::NetworkRef& n : *nets) {
    const MOR ref = n->Reference();
    if (dynamic_cast<const trelkit::object::DistributedVirtualPortgroup*>(n.get()) != nullptr) {
      if (portGroupQualifies(ctx, c, ref, switchID, cluster, *hosts)) {
        internal::CtxLog(ctx).Debugf("Found DVPG %v for cluster network ID: %s", ref.String(), switchID);
        return std::const_pointer_cast<trelkit::object::NetworkReference>(n);
      }
      continue;
    }
    if (dynamic_cast<const trelkit::object::OpaqueNetwork*>(n.get()) != nullptr) {
      xml::Value rec = xml::Value::Zero(mo::desc::OpaqueNetwork);
      std::vector<std::string> ps{"summary"};
      ZT_CHECK(trelkit::property::DefaultCollector(c).RetrieveOne(ctx, ref, ps, mo::Destination::Record(rec)));
      const xml::Value* f = rec.FieldByName("Summary");
      const xml::Value* summary = f != nullptr ? internal::Held(f) : nullptr;
      if (summary == nullptr || !summary->IsValid() || summary->Type() == nullptr ||
          summary->Type()->name != "OpaqueNetworkSummary") {
        std::string kind = summary != nullptr && summary->IsValid() && summary->Type() != nullptr
                               ? "*types." + std::string(summary->Type()->name)
                               : "<nil>";
        return platform::errors::Failf("{} unsupported network type: {}", platform::path::Base(n->GetInventoryPath()), kind);
      }
      const xml::Value* id = summary->FieldByName("OpaqueNetworkId");
      if (id != nullptr && id->IsValid() && id->Str() == switchID) {
        internal::CtxLog(ctx).Debugf("Opaque network ID is %s for cluster network on LS %s", ref.Value, switchID);
        return std::const_pointer_cast<trelkit::object::NetworkReference>(n);
      }
    }
  }
  return platform::errors::Fail(locerrors::ToError(locerrors::NewResourceNotFoundError(ctx, kOpaqueType, switchID)));
}

Result<MOR> CreateNetworkMoref(const Context& ctx, types::TrelxClientIf& client, const std::string& networkID,
                               const std::string& clusterID) {
  auto notFound = [](const Error& e) {
    return trelkit::trel25::soap::IsFault(e, trelkit::trel25::types::desc::ManagedObjectNotFound);
  };
  std::vector<xml::Value> contents;
  const MOR pg{"DistributedVirtualPortgroup", networkID};
  const std::vector<std::string> key{"key"};
  Status st = client.RetrieveOne(ctx, pg, key, mo::Destination::Contents(contents));
  if (st) return pg;
  if (!notFound(st.error())) return std::unexpected(st.error());
  const MOR net{"Network", networkID};
  const std::vector<std::string> name{"name"};
  contents.clear();
  st = client.RetrieveOne(ctx, net, name, mo::Destination::Contents(contents));
  if (st || !notFound(st.error())) return net;
  MOR cluster = client.GetNewClusterComputeResource(MOR{"ClusterComputeResource", clusterID})->Reference();
  auto found = client.FindLattixLogicalSwitchByID(ctx, networkID, cluster);
  if (found) return (*found)->Reference();
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(found.error());
  if (loc != nullptr && std::dynamic_pointer_cast<const locerrors::ResourceNotFoundError>(*loc) != nullptr) {
    return platform::errors::Fail(locerrors::ToError(
        locerrors::NewResourceNotFoundError(ctx, "DVPG/Network/OpaqueNetwork", networkID)));
  }
  return std::unexpected(found.error());
}

Result<types::NetworkReferencePtr> TrelxClient::FindLattixLogicalSwitchByID(const Context& ctx,
                                                                            const std::string& switchID,
                                                                            const MOR& cluster) {
  return crvlib::FindLattixLogicalSwitchByID(ctx, *this, Client(), switchID, cluster);
}

}  // namespace zt::server::crvlib
