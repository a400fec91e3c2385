// The zone services of the REST fake (all under "/api/corvel/consumption-domains"): zones, the
// clusters of each zone, and the zone-to-cluster association query. A cluster belongs to at most
// one zone: adding it to another, or removing one that is not a member, puts it into
// "failed_clusters" with "success": false.
//
// And the appliance's log forwarding configuration ("/rest/appliance/logging/forwarding"), which
// a test sets with SetTargets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

class Zones : public Service {
 public:
  void Register(Server& s) override;

  // The zone of each cluster.
  std::map<std::string, std::string> Memberships() const;

 private:
  mutable platform::sync::Mutex mu_{"restfake.Zones"};
  std::map<std::string, std::string> zones_;    // zone -> description
  std::vector<std::string> order_;              // zones in creation order
  std::map<std::string, std::string> members_;  // cluster -> zone
  std::vector<std::string> memberOrder_;        // clusters in the order they joined
};

class LogForwarding : public Service {
 public:
  struct Target {
    std::string hostname;
    int port = 0;
    std::string protocol;
  };
  void Register(Server& s) override;
  void SetTargets(std::vector<Target> targets);

 private:
  mutable platform::sync::Mutex mu_{"restfake.LogForwarding"};
  std::vector<Target> targets_;
};

}  // namespace zt::test::restfake
