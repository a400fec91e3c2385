// The IP pool manager: named pools of IPv4 and IPv6 addresses, handed out by an allocation id the
// caller chooses. A pool's range texts ("10.10.10.2#250,10.10.11.1#4": a start address and a count,
// comma-separated) are expanded once into stacks of free addresses; an allocation takes the last
// free address, a release puts it back on top.
//
// Expansion counts upwards from the start address with carry into the higher bytes
// ("10.0.0.250#10" runs on to 10.0.1.3); a range that would run past the last address of its
// family, a count above kIpRangeMax, or an address already given by an earlier range is refused, so
// no address is ever held twice.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// The most addresses one range may give.
inline constexpr int64_t kIpRangeMax = 65536;

// "no ip address available", "allocation id not recognized".
const Error& errNoIpAvailable();
const Error& errInvalidAllocation();

class IpPool {
 public:
  // A pool over the IpPool record config (kept as given), with its ranges expanded.
  static Result<std::shared_ptr<IpPool>> New(xml::Value config);
  // New, a failure being a programming fault (the default pool).
  static std::shared_ptr<IpPool> MustNew(xml::Value config);

  const xml::Value& Config() const { return config_; }
  xml::Value& Config() { return config_; }

  Result<std::string> AllocateIPv4(const std::string& allocationId) { return allocate(v4_, allocationId); }
  Result<std::string> AllocateIpv6(const std::string& allocationId) { return allocate(v6_, allocationId); }
  Status ReleaseIpv4(const std::string& allocationId) { return release(v4_, allocationId); }
  Status ReleaseIpv6(const std::string& allocationId) { return release(v6_, allocationId); }

  // The live allocations and free lists of a family (tests and queries).
  const std::map<std::string, std::string>& Ipv4Allocation() const { return v4_.allocation; }
  const std::map<std::string, std::string>& Ipv6Allocation() const { return v6_.allocation; }
  const std::vector<std::string>& Ipv4Pool() const { return v4_.free; }
  const std::vector<std::string>& Ipv6Pool() const { return v6_.free; }

 private:
  struct Family {
    bool v6 = false;
    std::map<std::string, std::string> allocation;
    std::vector<std::string> free;
  };
  explicit IpPool(xml::Value config) : config_(std::move(config)) { v6_.v6 = true; }
  Status init();
  Result<std::string> allocate(Family& f, const std::string& id);
  Status release(Family& f, const std::string& id);
  void count(const Family& f, int delta);

  xml::Value config_;
  Family v4_, v6_;
};

// Expands the range text of one family (ipv6: the IPv6 configuration, which takes IPv4 addresses
// too) into its addresses in range order.
Result<std::vector<std::string>> ExpandIpRange(std::string_view range, bool ipv6);

class IpPoolManager : public Object {
 public:
  explicit IpPoolManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager with the reference ("IpPoolManager", "IpPoolManager") holding the
  // default pool (id 1, "ip-pool"); the next pool takes id 2.
  static std::shared_ptr<IpPoolManager> New();

  const Operations& Ops() const override;

  xml::Value CreateIpPool(Context& ctx, const xml::Value& req);
  xml::Value DestroyIpPool(Context& ctx, const xml::Value& req);
  xml::Value QueryIpPools(Context& ctx, const xml::Value& req);
  xml::Value UpdateIpPool(Context& ctx, const xml::Value& req);
  xml::Value AllocateIpv4Address(Context& ctx, const xml::Value& req);
  xml::Value AllocateIpv6Address(Context& ctx, const xml::Value& req);
  xml::Value ReleaseIpAllocation(Context& ctx, const xml::Value& req);
  xml::Value QueryIPAllocations(Context& ctx, const xml::Value& req);

  std::map<int32_t, std::shared_ptr<IpPool>> pools;
  int32_t nextPoolId = 1;
};

inline const MOR kIpPoolManagerRef{"IpPoolManager", "IpPoolManager"};

}  // namespace zt::trelkit::simulator
