// The search index over HTTPS, driven by the project's SOAP client: inventory paths and named
// children, and the registry searches by datastore path, UUID, DNS name and IP address over VM
// and host records.
#include "trelkit/simulator/search_index.h"

#include <algorithm>
#include <initializer_list>

#include <gtest/gtest.h>

#include "trelkit/simulator/inventory_test.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace search_index_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace soap = ::zt::trelkit::trel25::soap;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using invtest::Inventory;

const zt::Context kBg = zt::Context::Background();

// The slot at a path of field names, filling references on the way.
xml::Value& Slot(xml::Value& rec, std::initializer_list<std::string_view> path) {
  xml::Value* cur = &rec;
  for (std::string_view name : path) {
    cur = cur->FieldByName(name);
    if (cur->kind() == xml::Kind::kPtr) cur = &cur->Fill();
  }
  return *cur;
}

void SetVm(const MOR& vm, std::string bios, std::string instance, std::string cfgPath, std::string dns, std::string ip) {
  xml::Value& mo = Map().Get(vm)->Mo();
  Slot(mo, {"Config", "Uuid"}).SetStr(std::move(bios));
  Slot(mo, {"Config", "InstanceUuid"}).SetStr(std::move(instance));
  Slot(mo, {"Config", "Files", "VmPathName"}).SetStr(std::move(cfgPath));
  Slot(mo, {"Guest", "HostName"}).SetStr(std::move(dns));
  Slot(mo, {"Guest", "IpAddress"}).SetStr(std::move(ip));
}

void SetHost(const MOR& host, std::string uuid, const std::vector<std::string>& dnsNames,
             const std::vector<std::string>& ips) {
  xml::Value& mo = Map().Get(host)->Mo();
  Slot(mo, {"Summary", "Hardware", "Uuid"}).SetStr(std::move(uuid));
  xml::Value& network = Slot(mo, {"Config", "Network"});
  for (const std::string& name : dnsNames) {
    xml::Value& stack = network.FieldByName("NetStackInstance")->AppendZero();
    xml::Value dns = xml::Value::Zero(tdesc::HostDnsConfig);
    dns.FieldByName("HostName")->SetStr(name);
    ASSERT_TRUE(AssignValue(*stack.FieldByName("DnsConfig"), dns));
  }
  for (const std::string& ip : ips) {
    xml::Value& nic = network.FieldByName("Vnic")->AppendZero();
    Slot(nic, {"Spec", "Ip", "IpAddress"}).SetStr(ip);
  }
}

class SearchTest : public invtest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    SetVm(inv->vmC, "B1", "I1", "[ds1] vmC/vmC.holcfg", "c.example", "10.0.0.3");
    SetVm(inv->vmD, "I1", "I2", "[ds1] vmD/vmD.holcfg", "d.example", "10.0.0.1");
    SetVm(inv->vmE, "B3", "I3", "[ds2] vmE/vmE.holcfg", "c.example", "10.0.0.5");
    SetHost(inv->h1, "H1", {"h1.example", "h1.example"}, {"10.0.0.1", "10.0.0.1"});
    SetHost(inv->h2, "H2", {"h2.example"}, {"10.0.0.2"});
  }

  std::optional<MOR> One(Result<xml::Value> res) {
    xml::Value v = test::Must(std::move(res));
    MOR ref = RefField(v, "Returnval");
    if (ref.Value.empty()) return std::nullopt;
    return ref;
  }

  std::optional<MOR> ByPath(std::string path) {
    return One(methods::FindByInventoryPath(kBg, *client, types::FindByInventoryPath{kSearchIndexRef, path}.ToValue()));
  }

  Result<xml::Value> Child(const MOR& entity, std::string name) {
    xml::Value req = xml::Value::Zero(tdesc::FindChild);
    SetRefField(req, "This", kSearchIndexRef);
    SetRefField(req, "Entity", entity);
    req.FieldByName("Name")->SetStr(std::move(name));
    return methods::FindChild(kBg, *client, req);
  }

  std::optional<MOR> ByUuid(std::string uuid, bool vmSearch, std::optional<bool> instance) {
    types::FindByUuid req{.This = kSearchIndexRef, .Datacenter = MOR{"Datacenter", "datacenter-elsewhere"},
                          .Uuid = std::move(uuid), .VmSearch = vmSearch, .InstanceUuid = instance};
    return One(methods::FindByUuid(kBg, *client, req.ToValue()));
  }

  // A request of type t to the search index with a datacenter that narrows nothing.
  static xml::Value Request(const xml::TypeDescription& t, std::string_view field, std::string value, bool vmSearch) {
    xml::Value req = xml::Value::Zero(t);
    SetRefField(req, "This", kSearchIndexRef);
    SetRefField(req, "Datacenter", MOR{"Datacenter", "datacenter-elsewhere"});
    req.FieldByName(field)->SetStr(std::move(value));
    if (xml::Value* vs = req.FieldByName("VmSearch")) vs->SetBool(vmSearch);
    return req;
  }

  static std::vector<MOR> Sorted(std::vector<MOR> refs) {
    std::sort(refs.begin(), refs.end(), [](const MOR& a, const MOR& b) { return a.Value < b.Value; });
    return refs;
  }

};

TEST_F(SearchTest, InventoryPaths) {
  const Inventory& i = *inv;
  struct Case {
    std::string path;
    std::optional<MOR> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"///", std::nullopt},
      {"dc", i.dc},
      {"/dc/", i.dc},
      {"dc//vm", i.vmFolder},
      {"dc/vm/vmC", i.vmC},
      {"f1/vmB", i.vmB},
      {"dc/host/cl/h1", i.h1},
      {"dc/host/cl/Resources", i.rp},
      {"dc/host/cl/Resources/kitbox/vmE", i.vmE},
      {"dc/host/cr/Resources", i.rp2},
      {"dc/datastore/pod/ds2", i.ds2},
      {"dc/network/net1", i.net1},
      {"nope", std::nullopt},
      {"nope/dc", std::nullopt},
      {"dc/host/cl/h1/vmD", std::nullopt},  // a host's VMs are not its named children
      {"dc/vm/vmC/x", std::nullopt},
      {"DC", std::nullopt},  // names compare exactly
      {"dc%2Fvm", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ByPath(c.path), c.want);
  }
}

TEST_F(SearchTest, FindChildByKindAndFaultForUnregistered) {
  // A cluster's hosts come before its root pool: a host and a pool of one name resolve to the host.
  auto ctx = Context::New();
  MOR cl2 = invtest::InFolder(*ctx, inv->hostFolder, invtest::NewEntityOf("ClusterComputeResource", "cl2"));
  MOR pool = invtest::Link(*ctx, *Map().Get(cl2), "ResourcePool", invtest::NewEntityOf("ResourcePool", "same"));
  MOR host = invtest::Link(*ctx, *Map().Get(cl2), "Host", invtest::NewEntityOf("HostSystem", "same"));
  EXPECT_EQ(One(Child(cl2, "same")), host);
  EXPECT_NE(host, pool);

  for (const char* folder : {"vm", "host", "datastore", "network"}) {
    EXPECT_TRUE(One(Child(inv->dc, folder)).has_value()) << folder;
  }
  EXPECT_EQ(One(Child(inv->rp, "vmD")), inv->vmD);
  EXPECT_EQ(One(Child(inv->vmA, "anything")), std::nullopt);
  EXPECT_EQ(One(Child(inv->h1, "vmD")), std::nullopt);

  const MOR missing{"Folder", "group-nope"};
  auto r = Child(missing, "x");
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(soap::IsFault(r.error(), tdesc::ManagedObjectNotFound)) << r.error().Message();
  EXPECT_EQ(RefField(HeldOf(*soap::TrelxFault(*soap::ToSoapFault(r.error()))), "Obj"), missing);
}

TEST_F(SearchTest, UuidsAndDatastorePaths) {
  const Inventory& i = *inv;
  struct Case {
    std::string name;
    std::string uuid;
    bool vmSearch;
    std::optional<bool> instance;
    std::optional<MOR> want;
  };
  const Case cases[] = {
      {"BIOS UUID", "B1", true, std::nullopt, i.vmC},
      {"instance absent: the BIOS UUID, not the instance UUID", "I1", true, std::nullopt, i.vmD},
      {"instance false", "I1", true, false, i.vmD},
      {"instance true", "I1", true, true, i.vmC},
      {"instance UUID no VM has", "B1", true, true, std::nullopt},
      {"host hardware UUID", "H1", false, std::nullopt, i.h1},
      {"host search never finds a VM", "B1", false, std::nullopt, std::nullopt},
      {"VM search never finds a host", "H2", true, std::nullopt, std::nullopt},
      {"case matters", "h1", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByUuid(c.uuid, c.vmSearch, c.instance), c.want);
  }

  struct PathCase {
    std::string path;
    std::optional<MOR> want;
  };
  const PathCase paths[] = {
      {"[ds1] vmC/vmC.holcfg", i.vmC},
      {"[ds2] vmE/vmE.holcfg", i.vmE},
      {"[ds1]  vmC/vmC.holcfg", std::nullopt},
      {"vmC/vmC.holcfg", std::nullopt},
      {"[ds1] vmc/vmC.holcfg", std::nullopt},
  };
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.path);
    xml::Value req = Request(tdesc::FindByDatastorePath, "Path", c.path, true);
    EXPECT_EQ(One(methods::FindByDatastorePath(kBg, *client, req)), c.want);
  }
}

TEST_F(SearchTest, DnsNamesAndAddresses) {
  const Inventory& i = *inv;
  struct Case {
    std::string name;
    const xml::TypeDescription* all;
    const xml::TypeDescription* one;
    std::string field;
    std::string value;
    bool vmSearch;
    std::vector<MOR> want;
  };
  const Case cases[] = {
      {"VMs by guest name", &tdesc::FindAllByDnsName, &tdesc::FindByDnsName, "DnsName", "c.example", true,
       {i.vmC, i.vmE}},
      {"a host once per stack with the name", &tdesc::FindAllByDnsName, &tdesc::FindByDnsName, "DnsName",
       "h1.example", false, {i.h1, i.h1}},
      {"hosts are not searched by guest names", &tdesc::FindAllByDnsName, &tdesc::FindByDnsName, "DnsName",
       "c.example", false, {}},
      {"VMs by guest address", &tdesc::FindAllByIp, &tdesc::FindByIp, "Ip", "10.0.0.1", true, {i.vmD}},
      {"a host once per NIC with the address", &tdesc::FindAllByIp, &tdesc::FindByIp, "Ip", "10.0.0.1", false,
       {i.h1, i.h1}},
      {"another host", &tdesc::FindAllByIp, &tdesc::FindByIp, "Ip", "10.0.0.2", false, {i.h2}},
      {"nothing", &tdesc::FindAllByIp, &tdesc::FindByIp, "Ip", "10.9.9.9", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool dns = c.field == "DnsName";
    xml::Value all = test::Must(dns ? methods::FindAllByDnsName(kBg, *client, Request(*c.all, c.field, c.value, c.vmSearch))
                                    : methods::FindAllByIp(kBg, *client, Request(*c.all, c.field, c.value, c.vmSearch)));
    EXPECT_EQ(Sorted(RefList(all, "Returnval")), Sorted(c.want));
    std::optional<MOR> one = One(dns ? methods::FindByDnsName(kBg, *client, Request(*c.one, c.field, c.value, c.vmSearch))
                                     : methods::FindByIp(kBg, *client, Request(*c.one, c.field, c.value, c.vmSearch)));
    if (c.want.empty()) {
      EXPECT_EQ(one, std::nullopt);
    } else {
      ASSERT_TRUE(one.has_value());
      EXPECT_NE(std::find(c.want.begin(), c.want.end(), *one), c.want.end()) << one->String();
    }
  }
}

}  // namespace
}  // namespace search_index_test
}  // namespace zt::trelkit::simulator
