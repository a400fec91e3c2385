#include "trelkit/property/collector.h"

#include <gtest/gtest.h>

#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::property {
namespace collector_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace records = ::zt::test::records;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
using records::F;
using pctest::QueryTest;

class CollectorTest : public QueryTest {};

std::string NameOf(const xml::Value& rec) { return F(rec, "Name").Str(); }

TEST_F(CollectorTest, RetrievesMirrorRecordsInOneRoundTrip) {
  MOR f1 = NewFolder(Root(), "f1");
  MOR dc = NewDatacenter(Root(), "dc1");
  MOR f2 = NewFolder(f1, "f2");
  rec->Clear();

  // Entities of three types, one duplicated: one request; entity parts in answer order.
  std::vector<MOR> refs = {f2, dc, f1, dc};
  const std::vector<std::string> ps = {"name", "parent"};
  std::vector<xml::Value> entities;
  ASSERT_TRUE(pc.Retrieve(Context::Background(), refs, ps, mo::Destination::List(entities, &modesc::ManagedEntity)));
  EXPECT_EQ(rec->Methods(), std::vector<std::string>{"RetrieveProperties"});
  // One object spec per reference goes out; the server answers each object once.
  std::string sent = rec->Calls()[0].xml;
  size_t specs = 0;
  for (size_t at = sent.find("<objectSet>"); at != std::string::npos; at = sent.find("<objectSet>", at + 1)) ++specs;
  EXPECT_EQ(specs, 4u) << sent;
  std::multiset<std::string> got;
  for (const xml::Value& e : entities) {
    EXPECT_EQ(e.Type(), &modesc::ManagedEntity);
    got.insert(NameOf(e) + "@" + mo::Reference(e).Value);
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"f1@" + f1.Value, "f2@" + f2.Value, "dc1@" + dc.Value}));

  // All properties of a datacenter into its own record: its folders and name.
  xml::Value dcRec = xml::Value::Zero(modesc::Datacenter);
  ASSERT_TRUE(pc.RetrieveOne(Context::Background(), dc, {}, mo::Destination::Record(dcRec)));
  EXPECT_EQ(NameOf(dcRec), "dc1");
  for (std::string_view folder : {"VmFolder", "HostFolder", "DatastoreFolder", "NetworkFolder"}) {
    EXPECT_FALSE(MOR::ReadSlots(F(dcRec, folder)).Value.empty()) << folder;
  }
  ASSERT_FALSE(F(dcRec, "Parent").IsNil());
  EXPECT_EQ(MOR::ReadSlots(*F(dcRec, "Parent").Elem()), Root());

  // The root folder's children, as references of its record.
  xml::Value root = xml::Value::Zero(modesc::Folder);
  const std::vector<std::string> children = {"childEntity"};
  ASSERT_TRUE(pc.RetrieveOne(Context::Background(), Root(), children, mo::Destination::Record(root)));
  std::vector<MOR> kids;
  for (const xml::Value& k : F(root, "ChildEntity").Items()) kids.push_back(MOR::ReadSlots(k));
  EXPECT_EQ(kids, (std::vector<MOR>{f1, dc}));
  EXPECT_EQ(NameOf(root), "");  // not asked for

  // Records of their own types for a list of interface values.
  std::vector<xml::Value> any;
  ASSERT_TRUE(pc.Retrieve(Context::Background(), std::vector<MOR>{dc, f1}, ps, mo::Destination::List(any)));
  std::set<const xml::TypeDescription*> types;
  for (const xml::Value& r : any) types.insert(r.Type());
  EXPECT_EQ(types, (std::set<const xml::TypeDescription*>{&modesc::Datacenter, &modesc::Folder}));
}

TEST_F(CollectorTest, MissingPropertiesAndRawContents) {
  MOR f1 = NewFolder(Root(), "f1");
  const std::vector<std::string> ps = {"name", "noSuchProperty"};
  // Raw contents keep the server's answer, missing properties included.
  std::vector<xml::Value> raw;
  ASSERT_TRUE(pc.RetrieveOne(Context::Background(), f1, ps, mo::Destination::Contents(raw)));
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_EQ(F(raw[0], "MissingSet").Items().size(), 1u);
  EXPECT_EQ(F(F(raw[0], "MissingSet").Items()[0], "Path").Str(), "noSuchProperty");

  // Loading fails with the missing property's fault and leaves the record as it was.
  xml::Value folder = xml::Value::Zero(modesc::Folder);
  auto r = pc.RetrieveOne(Context::Background(), f1, ps, mo::Destination::Record(folder));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "InvalidProperty");
  EXPECT_TRUE(trel25::soap::IsTrelxFault(r.error()));
  EXPECT_EQ(NameOf(folder), "");

  // A fault of the call itself comes back unchanged.
  auto gone = pc.RetrieveOne(Context::Background(), MOR{"Folder", "group-nosuch"}, ps, mo::Destination::Contents(raw));
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), trel25::types::desc::ManagedObjectNotFound)) << gone.error().Message();
}

TEST_F(CollectorTest, RequestShape) {
  // Nothing is sent for no references.
  std::vector<xml::Value> raw;
  auto empty = pc.Retrieve(Context::Background(), {}, {}, mo::Destination::Contents(raw));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "object references is empty");
  EXPECT_TRUE(rec->Calls().empty());

  // Types A, B, A: property specs A, B; object specs A, B, A, each with skip false.
  const MOR a1{"Folder", "group-1"}, b{"Datacenter", "datacenter-2"}, a2{"Folder", "group-3"};
  const std::vector<MOR> refs = {a1, b, a2};
  const std::vector<std::string> ps = {"name", "parent"};
  struct Case {
    std::vector<std::string> paths;
    std::optional<bool> all;
  };
  for (const Case& tc : {Case{ps, std::nullopt}, Case{{}, true}}) {
    xml::Value req = RetrieveRequest(refs, tc.paths);
    ASSERT_EQ(F(req, "SpecSet").Items().size(), 1u);
    auto spec = test::Must(types::PropertyFilterSpec::FromValue(F(req, "SpecSet").Items()[0]));
    ASSERT_EQ(spec.PropSet.size(), 2u);
    EXPECT_EQ(spec.PropSet[0].Type, "Folder");
    EXPECT_EQ(spec.PropSet[1].Type, "Datacenter");
    for (const types::PropertySpec& p : spec.PropSet) {
      EXPECT_EQ(p.All, tc.all);
      EXPECT_EQ(p.PathSet, tc.paths);
    }
    ASSERT_EQ(spec.ObjectSet.size(), 3u);
    for (size_t i = 0; i < refs.size(); ++i) {
      EXPECT_EQ(spec.ObjectSet[i].Obj, refs[i]);
      EXPECT_EQ(spec.ObjectSet[i].Skip, std::optional<bool>(false));
      EXPECT_TRUE(spec.ObjectSet[i].SelectSet.empty());
    }
    EXPECT_FALSE(spec.ReportMissingObjectsInResults.has_value());
  }
}

TEST_F(CollectorTest, PrivateCollectorsAndRawCalls) {
  Collector own = test::Must(pc.Create(Context::Background()));
  EXPECT_EQ(own.Reference().Type, "PropertyCollector");
  EXPECT_NE(own.Reference(), pc.Reference());
  EXPECT_EQ(own.RoundTripper(), pc.RoundTripper());

  // A wait without options and version sends neither element; a single look (0 seconds) after
  // it, with nothing changed, answers no update set.
  rec->Clear();
  auto first = test::Must(own.WaitForUpdates(Context::Background(), ""));
  ASSERT_TRUE(first.has_value());
  types::WaitOptions once;
  once.MaxWaitSeconds = 0;
  auto look = test::Must(own.WaitForUpdates(Context::Background(), first->Version, once));
  EXPECT_FALSE(look.has_value());
  std::vector<pctest::SentCall> calls = rec->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].xml.find("<options"), std::string::npos) << calls[0].xml;
  EXPECT_EQ(calls[0].xml.find("<version"), std::string::npos) << calls[0].xml;
  EXPECT_NE(calls[1].xml.find("<maxWaitSeconds>0</maxWaitSeconds>"), std::string::npos) << calls[1].xml;

  // Destroy clears the reference; a failed one keeps it.
  ASSERT_TRUE(own.Destroy(Context::Background()));
  EXPECT_EQ(own.Reference(), MOR{});
  Collector gone(rec, MOR{"PropertyCollector", "session[nosuch]collector"});
  EXPECT_FALSE(gone.Destroy(Context::Background()).has_value());
  EXPECT_EQ(gone.Reference(), (MOR{"PropertyCollector", "session[nosuch]collector"}));

  // The default collector of a client: the client and the service content's reference.
  Collector d = DefaultCollector(client);
  EXPECT_EQ(d.Reference(), client->ServiceContent.PropertyCollector);
  EXPECT_EQ(d.RoundTripper().get(), client.get());
}

}  // namespace
}  // namespace collector_test
}  // namespace zt::trelkit::property
