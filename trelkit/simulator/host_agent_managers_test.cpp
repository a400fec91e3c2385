// The host agent's service system, virtual NICs and their manager, certificate manager and
// distributed-storage system, driven over HTTPS through the project's host wrappers.
#include "trelkit/simulator/host_agent_managers.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/x509/x509.h"
#include "trelkit/object/host_config_manager.h"
#include "trelkit/object/host_system.h"
#include "trelkit/simulator/host_managers_test.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace host_agent_managers_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace x509 = ::zt::platform::x509;
using Strings = std::vector<std::string>;

const zt::Context kBg = zt::Context::Background();

class HostAgentTest : public hosttest::HostManagersTest {
 protected:
  void SetUp() override {
    HostManagersTest::SetUp();
    h = AddHost("agent-1.zeltor.test");
    cm = object::HostSystem(client, h.ref).ConfigManager();
  }

  static bool IsFault(const Status& st, const xml::TypeDescription& t) {
    return !st && trel25::soap::IsFault(st.error(), t);
  }

  hosttest::TestHost h;
  object::HostConfigManager cm;
};

TEST_F(HostAgentTest, ServicesStartStopAndTakePolicies) {
  object::HostServiceSystem ss = test::Must(cm.ServiceSystem(kBg));
  auto running = [&](const std::string& key) -> std::optional<bool> {
    for (const xml::Value& s : test::Must(ss.Service(kBg))) {
      if (Text(HeldOf(s), "Key") == key) return Field(HeldOf(s), "Running")->Bool();
    }
    return std::nullopt;
  };
  ASSERT_EQ(running("sshd"), false);
  test::MustOk(ss.Start(kBg, "sshd"));
  EXPECT_EQ(running("sshd"), true);
  test::MustOk(ss.Stop(kBg, "sshd"));
  EXPECT_EQ(running("sshd"), false);
  test::MustOk(ss.Restart(kBg, "sshd"));
  EXPECT_EQ(running("sshd"), true);
  test::MustOk(ss.UpdatePolicy(kBg, "sshd", "automatic"));
  EXPECT_TRUE(IsFault(ss.UpdatePolicy(kBg, "sshd", "sometimes"), tdesc::InvalidArgument));

  // The node agent's service is there only once its package put it there: before, starting and
  // stopping it are NotFound, as the service's own host code expects.
  EXPECT_TRUE(IsFault(ss.Start(kBg, "holvanelet"), tdesc::NotFound));
  EXPECT_TRUE(IsFault(ss.Stop(kBg, "holvanelet"), tdesc::NotFound));
  auto sim = std::dynamic_pointer_cast<HostServiceSystem>(Map().Get(ss.Reference()));
  ASSERT_TRUE(sim);
  sim->InstallService(*ctx, "holvanelet", "Node agent");
  test::MustOk(ss.Start(kBg, "holvanelet"));
  EXPECT_EQ(running("holvanelet"), true);
  sim->UninstallService(*ctx, "holvanelet");
  EXPECT_EQ(running("holvanelet"), std::nullopt);
}

TEST_F(HostAgentTest, VirtualNicsAndTheirTrafficTypes) {
  object::HostNetworkSystem ns = test::Must(cm.NetworkSystem(kBg));
  object::HostVirtualNicManager vnm = test::Must(cm.VirtualNicManager(kBg));
  auto devices = [&] {
    xml::Value rec = xml::Value::Zero(trel25::mo::desc::HostNetworkSystem);
    test::MustOk(ns.Properties(kBg, ns.Reference(), {"networkInfo.vnic"}, trel25::mo::Destination::Record(rec)));
    return Texts(At(rec, "NetworkInfo"), "Vnic", "Device");
  };
  // The selected keys of a NIC type, and its candidates' devices.
  auto netConfig = [&](std::string_view type) -> std::pair<Strings, Strings> {
    xml::Value info = test::Must(vnm.Info(kBg));
    for (const xml::Value* nc : Records(HeldOf(info), "NetConfig")) {
      if (Text(*nc, "NicType") == type) return {TextList(*nc, "SelectedVnic"), Texts(*nc, "CandidateVnic", "Device")};
    }
    return {};
  };
  EXPECT_EQ(devices(), Strings{"hvk0"});

  xml::Value pg = xml::Value::Zero(tdesc::HostPortGroupSpec);
  pg.FieldByName("Name")->SetStr("storage-net");
  pg.FieldByName("VswitchName")->SetStr("vSwitch0");
  test::MustOk(ns.AddPortGroup(kBg, pg.Clone()));
  xml::Value nic = xml::Value::Zero(tdesc::HostVirtualNicSpec);
  xml::Value ip = xml::Value::Zero(tdesc::HostIpConfig);
  ip.FieldByName("IpAddress")->SetStr("127.0.0.21");
  AssignValue(*nic.FieldByName("Ip"), ip);
  std::string dev = test::Must(ns.AddVirtualNic(kBg, "storage-net", nic));
  EXPECT_EQ(dev, "hvk1");
  EXPECT_EQ(devices(), (Strings{"hvk0", "hvk1"}));
  EXPECT_EQ(netConfig("management").second.back(), "hvk1");  // every type may now pick it

  // One virtual NIC per port group; unknown port groups and devices are not found.
  auto second = ns.AddVirtualNic(kBg, "storage-net", nic);
  EXPECT_TRUE(!second && trel25::soap::IsFault(second.error(), tdesc::AlreadyExists));
  auto nowhere = ns.AddVirtualNic(kBg, "no-such-group", nic);
  EXPECT_TRUE(!nowhere && trel25::soap::IsFault(nowhere.error(), tdesc::NotFound));
  EXPECT_TRUE(IsFault(ns.UpdateVirtualNic(kBg, "hvk9", nic), tdesc::NotFound));
  EXPECT_TRUE(IsFault(ns.RemoveVirtualNic(kBg, "hvk9"), tdesc::NotFound));

  test::MustOk(vnm.SelectVnic(kBg, "management", "hvk1"));
  test::MustOk(vnm.SelectVnic(kBg, "management", "hvk1"));  // selected once only
  EXPECT_EQ(netConfig("management").first.size(), 2u) << "hvk1 beside the template's selection";
  EXPECT_TRUE(IsFault(vnm.SelectVnic(kBg, "management", "hvk9"), tdesc::InvalidArgument));
  EXPECT_TRUE(IsFault(vnm.SelectVnic(kBg, "noSuchTraffic", "hvk1"), tdesc::InvalidArgument));

  ip.FieldByName("IpAddress")->SetStr("127.0.0.22");
  AssignValue(*nic.FieldByName("Ip"), ip);
  test::MustOk(ns.UpdateVirtualNic(kBg, "hvk1", nic));
  const xml::Value& info = Map().Get(vnm.Reference())->Mo();
  bool updated = false;
  for (const xml::Value* nc : Records(At(info, "Info"), "NetConfig")) {
    for (const xml::Value* c : Records(*nc, "CandidateVnic")) {
      if (Text(*c, "Device") == "hvk1") updated = textAt(*c, {"Spec", "Ip", "IpAddress"}) == "127.0.0.22";
    }
  }
  EXPECT_TRUE(updated);

  // Removing the NIC takes it out of every list, selections included.
  test::MustOk(ns.RemoveVirtualNic(kBg, "hvk1"));
  EXPECT_EQ(devices(), Strings{"hvk0"});
  auto [selected, candidates] = netConfig("management");
  EXPECT_EQ(std::ranges::count(candidates, "hvk1"), 0);
  EXPECT_EQ(selected.size(), 1u);

  // The distributed-storage type is switched in the storage system's port list, through its task.
  test::MustOk(vnm.SelectVnic(kBg, "dunmere", "hvk0"));
  object::HostDunmereSystem ds = test::Must(cm.DunmereSystem(kBg));
  const xml::Value& config = At(Map().Get(ds.Reference())->Mo(), "Config");
  EXPECT_EQ(Texts(HeldOf(*Field(config, "NetworkInfo")), "Port", "Device"), Strings{"hvk0"});
  EXPECT_EQ(RefField(config, "HostSystem"), h.ref);
  test::MustOk(vnm.DeselectVnic(kBg, "dunmere", "hvk0"));
  EXPECT_EQ(Texts(HeldOf(*Field(At(Map().Get(ds.Reference())->Mo(), "Config"), "NetworkInfo")), "Port", "Device"),
            Strings{});
}

TEST_F(HostAgentTest, CertificatesRequestedInstalledAndTrusted) {
  object::HostCertificateManager certs = test::Must(cm.CertificateManager(kBg));
  auto sim = std::dynamic_pointer_cast<HostCertificateManager>(Map().Get(certs.Reference()));
  ASSERT_TRUE(sim);

  object::HostCertificateInfo before = test::Must(certs.CertificateInfo(kBg));
  EXPECT_EQ(before.Info.Status, "good");
  EXPECT_NE(before.Info.Subject.find("CN=agent-1.zeltor.test"), std::string::npos) << before.Info.Subject;

  // Requests carry the host's own key and the asked subject.
  x509::RequestPtr byName = test::Must(x509::ParseRequest(test::Must(certs.GenerateCertificateSigningRequest(kBg, false))));
  EXPECT_EQ(x509::RequestCommonName(byName.get()), "agent-1.zeltor.test");
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(byName.get()), sim->Key().get()), 1);
  x509::RequestPtr byDn = test::Must(x509::ParseRequest(
      test::Must(certs.GenerateCertificateSigningRequestByDn(kBg, "CN=node.zeltor.test,O=Zeltor,C=XX"))));
  char subject[256];
  X509_NAME_oneline(X509_REQ_get_subject_name(byDn.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=node.zeltor.test/O=Zeltor/C=XX");
  auto nameless = certs.GenerateCertificateSigningRequestByDn(kBg, "nothing here");
  EXPECT_TRUE(!nameless && trel25::soap::IsFault(nameless.error(), tdesc::InvalidArgument));

  // A certificate for another key is refused; one for the host's key is installed, notified,
  // and shows in the certificate info and the host's thumbprint.
  x509::Pair other = test::Must(x509::NewSelfSigned({.common_name = "other.zeltor.test"}));
  EXPECT_TRUE(IsFault(certs.InstallServerCertificate(kBg, other.cert_pem), tdesc::InvalidArgument));
  EXPECT_TRUE(IsFault(certs.InstallServerCertificate(kBg, "not a certificate"), tdesc::InvalidArgument));

  x509::CertPtr issued(X509_new());
  X509_set_version(issued.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(issued.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(issued.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(issued.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(issued.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("issued.zeltor.test"), -1, -1, 0);
  X509_set_issuer_name(issued.get(), X509_get_subject_name(other.cert.get()));
  X509_set_pubkey(issued.get(), sim->Key().get());
  ASSERT_GT(X509_sign(issued.get(), other.key.get(), EVP_sha256()), 0);
  std::string pem = test::Must(x509::CertificatePEM(issued.get()));
  test::MustOk(certs.InstallServerCertificate(kBg, pem));
  object::HostCertificateInfo after = test::Must(certs.CertificateInfo(kBg));
  EXPECT_NE(after.Info.Subject.find("CN=issued.zeltor.test"), std::string::npos) << after.Info.Subject;
  EXPECT_NE(after.Info.Issuer.find("CN=other.zeltor.test"), std::string::npos) << after.Info.Issuer;
  EXPECT_EQ(after.ThumbprintSHA1, x509::ThumbprintSHA1(issued.get()));
  EXPECT_EQ(sim->CertificatePEM(), pem);

  // Trusted CAs are replaced whole; a text that is no certificate is refused.
  EXPECT_TRUE(test::Must(certs.ListCACertificates(kBg)).empty());
  const std::vector<std::string> cas = {other.cert_pem}, crls = {"crl-1"};
  test::MustOk(certs.ReplaceCACertificatesAndCRLs(kBg, cas, crls));
  EXPECT_EQ(test::Must(certs.ListCACertificates(kBg)), cas);
  EXPECT_EQ(test::Must(certs.ListCACertificateRevocationLists(kBg)), crls);
  const std::vector<std::string> bad = {"junk"};
  EXPECT_TRUE(IsFault(certs.ReplaceCACertificatesAndCRLs(kBg, bad, {}), tdesc::InvalidArgument));
  EXPECT_EQ(test::Must(certs.ListCACertificates(kBg)), cas);
}

TEST_F(HostAgentTest, DistributedStorageConfigIsReplacedByItsTask) {
  object::HostDunmereSystem ds = test::Must(cm.DunmereSystem(kBg));
  xml::Value rec = xml::Value::Zero(trel25::mo::desc::HostDunmereSystem);
  test::MustOk(ds.Properties(kBg, ds.Reference(), {"config"}, trel25::mo::Destination::Record(rec)));
  const xml::Value& config = At(rec, "Config");
  EXPECT_FALSE(HeldOf(*Field(config, "Enabled")).Bool());
  EXPECT_EQ(RefField(config, "HostSystem"), h.ref);

  xml::Value next = xml::Value::Zero(tdesc::DunmereHostConfigInfo);
  next.FieldByName("Enabled")->SetElem(xml::Value::OfBool(xml::boolType, true));
  xml::Value cluster = xml::Value::Zero(tdesc::DunmereHostConfigInfoClusterInfo);
  cluster.FieldByName("Uuid")->SetStr("52a1b2c3-0000-0000-0000-000000000001");
  next.FieldByName("ClusterInfo")->SetElem(std::move(cluster));
  object::Task t = test::Must(ds.Update(kBg, next));
  types::TaskInfo info = test::Must(t.WaitForResult(kBg));
  EXPECT_EQ(info.State, "success");
  const xml::Value& now = At(Map().Get(ds.Reference())->Mo(), "Config");
  EXPECT_TRUE(HeldOf(*Field(now, "Enabled")).Bool());
  EXPECT_EQ(textAt(now, {"ClusterInfo", "Uuid"}), "52a1b2c3-0000-0000-0000-000000000001");
  EXPECT_EQ(RefField(now, "HostSystem"), h.ref);  // the host stays the system's own
}

}  // namespace
}  // namespace host_agent_managers_test
}  // namespace zt::trelkit::simulator
