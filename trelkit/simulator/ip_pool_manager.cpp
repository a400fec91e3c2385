#include "trelkit/simulator/ip_pool_manager.h"

#include <array>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/fmt/quote.h"
#include "platform/netip/netip.h"
#include "platform/strings/numbers.h"
#include "platform/strings/strings.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace pstrings = ::zt::platform::strings;

const Error& errNoIpAvailable() {
  static const Error e = platform::errors::New("no ip address available");
  return e;
}

const Error& errInvalidAllocation() {
  static const Error e = platform::errors::New("allocation id not recognized");
  return e;
}

namespace {

// One parsed address; an IPv4-mapped IPv6 address counts as IPv4.
std::optional<platform::netip::Addr> parseIp(std::string_view text) {
  auto a = platform::netip::Addr::Parse(text);
  if (!a) return std::nullopt;
  return a->Unmap();
}

int32_t poolInt(const xml::Value& pool, std::string_view field) {
  const xml::Value* v = Field(pool, field);
  return v == nullptr ? 0 : static_cast<int32_t>(v->Int());
}

void addPoolInt(xml::Value& pool, std::string_view field, int delta) {
  if (xml::Value* v = Field(pool, field)) v->SetInt(static_cast<int32_t>(v->Int() + delta));
}

}  // namespace

Result<std::vector<std::string>> ExpandIpRange(std::string_view range, bool ipv6) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string_view entry : pstrings::Split(range, ',')) {
    std::vector<std::string_view> parts = pstrings::Split(entry, '#');
    if (parts.size() != 2) {
      return platform::errors::Failf("format of range should be ip#number; got {}", platform::gofmt::Quote(entry));
    }
    std::optional<platform::netip::Addr> parsed = parseIp(pstrings::TrimSpace(parts[0]));
    if (!parsed || (!ipv6 && !parsed->Is4())) {
      return platform::errors::Failf("bad ip format: {}", platform::gofmt::Quote(parts[0]));
    }
    ZT_TRY(int64_t count, pstrings::ParseInt(parts[1], 10, 64));
    platform::netip::Addr ip = *parsed;
    if (count > kIpRangeMax) {
      return platform::errors::Failf("range {} gives more than {} addresses", platform::gofmt::Quote(entry), kIpRangeMax);
    }
    for (int64_t i = 0; i < count; ++i) {
      if (i > 0 && !(ip = ip.Next()).IsValid()) {
        return platform::errors::Failf("range {} runs past the last address", platform::gofmt::Quote(entry));
      }
      std::string text = ip.String();
      if (!seen.insert(text).second) {
        return platform::errors::Failf("range {} repeats the address {}", platform::gofmt::Quote(entry), text);
      }
      out.push_back(std::move(text));
    }
  }
  return out;
}

Result<std::shared_ptr<IpPool>> IpPool::New(xml::Value config) {
  std::shared_ptr<IpPool> p(new IpPool(std::move(config)));
  ZT_CHECK(p->init());
  return p;
}

std::shared_ptr<IpPool> IpPool::MustNew(xml::Value config) {
  Result<std::shared_ptr<IpPool>> p = New(std::move(config));
  if (!p) throw std::logic_error("IpPool: " + p.error().Message());
  return *p;
}

Status IpPool::init() {
  if (const xml::Value* c = HeldField(config_, "Ipv4Config")) {
    ZT_TRY(v4_.free, ExpandIpRange(Text(*c, "Range"), false));
  }
  if (const xml::Value* c = HeldField(config_, "Ipv6Config")) {
    ZT_TRY(v6_.free, ExpandIpRange(Text(*c, "Range"), true));
    // An address is held by one family only.
    std::set<std::string> v4(v4_.free.begin(), v4_.free.end());
    for (const std::string& a : v6_.free) {
      if (v4.contains(a)) return platform::errors::Failf("the address {} is in both ranges", a);
    }
  }
  return {};
}

void IpPool::count(const Family& f, int delta) {
  addPoolInt(config_, f.v6 ? "AvailableIpv6Addresses" : "AvailableIpv4Addresses", -delta);
  addPoolInt(config_, f.v6 ? "AllocatedIpv6Addresses" : "AllocatedIpv4Addresses", delta);
}

Result<std::string> IpPool::allocate(Family& f, const std::string& id) {
  if (auto it = f.allocation.find(id); it != f.allocation.end()) return it->second;
  if (f.free.empty()) return std::unexpected(errNoIpAvailable());
  std::string ip = std::move(f.free.back());
  f.free.pop_back();
  count(f, 1);
  f.allocation[id] = ip;
  return ip;
}

Status IpPool::release(Family& f, const std::string& id) {
  auto it = f.allocation.find(id);
  if (it == f.allocation.end()) return std::unexpected(errInvalidAllocation());
  f.free.push_back(std::move(it->second));
  f.allocation.erase(it);
  count(f, -1);
  return {};
}

// ---- the manager ----

namespace {

xml::Value poolConfigInfo(std::string subnet, std::string netmask, std::string gateway, std::string range) {
  xml::Value c = xml::Value::Zero(tdesc::IpPoolIpPoolConfigInfo);
  c.FieldByName("SubnetAddress")->SetStr(std::move(subnet));
  c.FieldByName("Netmask")->SetStr(std::move(netmask));
  c.FieldByName("Gateway")->SetStr(std::move(gateway));
  c.FieldByName("Range")->SetStr(std::move(range));
  return c;
}

xml::Value defaultPoolRecord() {
  xml::Value p = xml::Value::Zero(tdesc::IpPool);
  p.FieldByName("Id")->SetInt(1);
  p.FieldByName("Name")->SetStr("ip-pool");
  p.FieldByName("AvailableIpv4Addresses")->SetInt(250);
  p.FieldByName("AvailableIpv6Addresses")->SetInt(250);
  AssignValue(*p.FieldByName("Ipv4Config"), poolConfigInfo("10.10.10.0", "10.10.10.255", "10.10.10.1", "10.10.10.2#250"));
  AssignValue(*p.FieldByName("Ipv6Config"), poolConfigInfo("2001:4860:0:2001::0", "2001:4860:0:2001::ff",
                                                          "2001:4860:0:2001::1", "2001:4860:0:2001::2#250"));
  return p;
}

xml::Value ipEmpty(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}

xml::Value ipRuntimeFault(const xml::TypeDescription& body, std::string text) {
  return FaultBody(body, std::move(text), NewFault(tdesc::RuntimeFault));
}

xml::Value ipStrAnswer(const xml::TypeDescription& body, const xml::TypeDescription& res, std::string s) {
  xml::Value r = xml::Value::Zero(res);
  r.FieldByName("Returnval")->SetStr(std::move(s));
  return ResponseBody(body, std::move(r));
}

// The request's pool record (an empty IpPool when absent).
xml::Value requestPool(const xml::Value& req) {
  const xml::Value* p = HeldField(req, "Pool");
  return p == nullptr ? xml::Value::Zero(tdesc::IpPool) : p->Clone();
}

}  // namespace

std::shared_ptr<IpPoolManager> IpPoolManager::New() {
  auto m = std::make_shared<IpPoolManager>(xml::Value::Zero(*MirrorType("IpPoolManager")));
  m->SetReference(kIpPoolManagerRef);
  m->pools[1] = IpPool::MustNew(defaultPoolRecord());
  m->nextPoolId = 2;
  return m;
}

const Operations& IpPoolManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateIpPool", Op(&IpPoolManager::CreateIpPool));
    o.Add("DestroyIpPool", Op(&IpPoolManager::DestroyIpPool));
    o.Add("QueryIpPools", Op(&IpPoolManager::QueryIpPools));
    o.Add("UpdateIpPool", Op(&IpPoolManager::UpdateIpPool));
    o.Add("AllocateIpv4Address", Op(&IpPoolManager::AllocateIpv4Address));
    o.Add("AllocateIpv6Address", Op(&IpPoolManager::AllocateIpv6Address));
    o.Add("ReleaseIpAllocation", Op(&IpPoolManager::ReleaseIpAllocation));
    o.Add("QueryIPAllocations", Op(&IpPoolManager::QueryIPAllocations));
    return o;
  }();
  return ops;
}

xml::Value IpPoolManager::CreateIpPool(Context&, const xml::Value& req) {
  Result<std::shared_ptr<IpPool>> p = IpPool::New(requestPool(req));
  if (!p) return FaultBody(mdesc::CreateIpPoolBody, "", NewFault(tdesc::RuntimeFault));
  int32_t id = nextPoolId++;
  pools[id] = *p;
  xml::Value r = xml::Value::Zero(mdesc::CreateIpPoolResponse);
  r.FieldByName("Returnval")->SetInt(id);
  return ResponseBody(mdesc::CreateIpPoolBody, std::move(r));
}

xml::Value IpPoolManager::DestroyIpPool(Context&, const xml::Value& req) {
  pools.erase(static_cast<int32_t>(Field(req, "Id")->Int()));
  return ipEmpty(mdesc::DestroyIpPoolBody, mdesc::DestroyIpPoolResponse);
}

xml::Value IpPoolManager::QueryIpPools(Context&, const xml::Value&) {
  xml::Value r = xml::Value::Zero(mdesc::QueryIpPoolsResponse);
  xml::Value& list = *r.FieldByName("Returnval");
  for (int32_t id = 1; id < nextPoolId; ++id) {
    auto it = pools.find(id);
    if (it != pools.end()) AssignValue(list.AppendZero(), it->second->Config().Clone());
  }
  return ResponseBody(mdesc::QueryIpPoolsBody, std::move(r));
}

xml::Value IpPoolManager::UpdateIpPool(Context&, const xml::Value& req) {
  xml::Value rec = requestPool(req);
  auto it = pools.find(poolInt(rec, "Id"));
  if (it == pools.end()) return FaultBody(mdesc::UpdateIpPoolBody, "", NewFault(tdesc::NotFound));
  const xml::Value& old = it->second->Config();
  if (poolInt(old, "AllocatedIpv4Addresses") + poolInt(old, "AllocatedIpv6Addresses") != 0) {
    return ipRuntimeFault(mdesc::UpdateIpPoolBody, "update a pool has been used is not supported");
  }
  Result<std::shared_ptr<IpPool>> p = IpPool::New(std::move(rec));
  if (!p) return ipRuntimeFault(mdesc::UpdateIpPoolBody, p.error().Message());
  it->second = *p;
  return ipEmpty(mdesc::UpdateIpPoolBody, mdesc::UpdateIpPoolResponse);
}

xml::Value IpPoolManager::AllocateIpv4Address(Context&, const xml::Value& req) {
  auto it = pools.find(poolInt(req, "PoolId"));
  if (it == pools.end()) return FaultBody(mdesc::AllocateIpv4AddressBody, "", NewInvalidArgument());
  Result<std::string> ip = it->second->AllocateIPv4(Text(req, "AllocationId"));
  if (!ip) return ipRuntimeFault(mdesc::AllocateIpv4AddressBody, ip.error().Message());
  return ipStrAnswer(mdesc::AllocateIpv4AddressBody, mdesc::AllocateIpv4AddressResponse, *ip);
}

xml::Value IpPoolManager::AllocateIpv6Address(Context&, const xml::Value& req) {
  auto it = pools.find(poolInt(req, "PoolId"));
  if (it == pools.end()) return FaultBody(mdesc::AllocateIpv6AddressBody, "", NewInvalidArgument());
  Result<std::string> ip = it->second->AllocateIpv6(Text(req, "AllocationId"));
  if (!ip) return ipRuntimeFault(mdesc::AllocateIpv6AddressBody, ip.error().Message());
  return ipStrAnswer(mdesc::AllocateIpv6AddressBody, mdesc::AllocateIpv6AddressResponse, *ip);
}

xml::Value IpPoolManager::ReleaseIpAllocation(Context&, const xml::Value& req) {
  auto it = pools.find(poolInt(req, "PoolId"));
  if (it == pools.end()) return FaultBody(mdesc::ReleaseIpAllocationBody, "", NewInvalidArgument());
  std::string id = Text(req, "AllocationId");
  // An id with no allocation of a family is no error here.
  (void)it->second->ReleaseIpv4(id);
  (void)it->second->ReleaseIpv6(id);
  return ipEmpty(mdesc::ReleaseIpAllocationBody, mdesc::ReleaseIpAllocationResponse);
}

xml::Value IpPoolManager::QueryIPAllocations(Context&, const xml::Value& req) {
  auto it = pools.find(poolInt(req, "PoolId"));
  if (it == pools.end()) return FaultBody(mdesc::QueryIPAllocationsBody, "", NewInvalidArgument());
  std::string key = Text(req, "ExtensionKey");
  xml::Value r = xml::Value::Zero(mdesc::QueryIPAllocationsResponse);
  xml::Value& list = *r.FieldByName("Returnval");
  for (const auto* table : {&it->second->Ipv4Allocation(), &it->second->Ipv6Allocation()}) {
    auto a = table->find(key);
    if (a == table->end()) continue;
    xml::Value e = xml::Value::Zero(tdesc::IpPoolManagerIpAllocation);
    e.FieldByName("IpAddress")->SetStr(a->second);
    e.FieldByName("AllocationId")->SetStr(key);
    AssignValue(list.AppendZero(), e);
  }
  return ResponseBody(mdesc::QueryIPAllocationsBody, std::move(r));
}

}  // namespace zt::trelkit::simulator
