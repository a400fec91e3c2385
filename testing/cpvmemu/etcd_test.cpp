#include "testing/cpvmemu/etcd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/json/record.h"
#include "platform/strings/strings.h"
#include "testing/cpvmemu/etcd_answers.h"
#include "testing/support/support.h"

namespace zt::test::cpvmemu {
namespace {

namespace fs = std::filesystem;
namespace json = ::zt::platform::json;

using etcdjson::EndpointStatus;
using etcdjson::Member;
using etcdjson::MemberList;

bool EtcdInstalled() { return fs::exists(kEtcdProgram) && fs::exists(kEtcdctlProgram); }

class EtcdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdInstalled()) {
      if (test::UnderCI()) GTEST_FAIL() << "etcd is not installed, and CI=true";
      GTEST_SKIP() << "etcd is not installed";
    }
  }
  MemberList List(EtcdMember& m) {
    auto out = Must(m.Etcdctl(ctx, {"member", "list", "-w", "json"}));
    EXPECT_TRUE(out.Success()) << out.err;
    return Must(json::DecodeText<MemberList>(out.out));
  }
  Context ctx = Context::Background();
  TempDir dir;
};

TEST_F(EtcdTest, FirstMemberHasAnIDAboveTwoToThe63AndTheListReadsBackExactly) {
  auto m = Must(EtcdMember::Start(ctx, {.name = "4211aa34bb5d0c6e7f8091a2b3c4d5e6", .host = "127.0.0.1",
                                        .data_dir = (dir.path() / "m1").string()}));
  MemberList list = List(*m);
  ASSERT_EQ(list.Members.size(), 1u);
  const Member& me = list.Members[0];
  EXPECT_GT(me.ID, uint64_t{1} << 63) << "an ID that a signed 64-bit reader would break";
  EXPECT_EQ(me.ID, InitialMemberID({m->PeerURL()}, m->ClusterToken())) << "etcd's own ID rule";
  EXPECT_EQ(me.Name, "4211aa34bb5d0c6e7f8091a2b3c4d5e6");
  EXPECT_EQ(me.PeerURLs, std::vector<std::string>{m->PeerURL()});
  EXPECT_EQ(me.ClientURLs, std::vector<std::string>{m->ClientURL()});
  EXPECT_EQ(list.Head.MemberID, me.ID);

  // Endpoint status: a single member leads itself, with a raft index of at least 1.
  auto st = Must(m->Etcdctl(ctx, {"endpoint", "status", "-w", "json"}));
  ASSERT_TRUE(st.Success()) << st.err;
  auto statuses = Must(json::DecodeText<std::vector<EndpointStatus>>(st.out));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].Status.Leader, me.ID);
  EXPECT_EQ(statuses[0].Status.Head.MemberID, me.ID);
  EXPECT_GE(statuses[0].Status.RaftIndex, 1);
  auto health = Must(m->Etcdctl(ctx, {"endpoint", "health"}));
  EXPECT_TRUE(health.Success());
  EXPECT_NE((health.out + health.err).find("is healthy"), std::string::npos) << health.out << health.err;
}

TEST_F(EtcdTest, JoinRemoveAndResume) {
  const std::string d1 = (dir.path() / "m1").string(), d2 = (dir.path() / "m2").string();
  auto first = Must(EtcdMember::Start(ctx, {.name = "first", .host = "127.0.0.1", .data_dir = d1}));
  auto second = Must(EtcdMember::Start(ctx, {.name = "second", .host = "127.0.0.1", .data_dir = d2,
                                             .cluster_token = first->ClusterToken(),
                                             .join_endpoint = first->ClientURL()}));
  MemberList both = List(*second);
  ASSERT_EQ(both.Members.size(), 2u);
  uint64_t secondID = 0;
  for (const auto& m : both.Members)
    if (m.Name == "second") secondID = m.ID;
  ASSERT_NE(secondID, 0u);

  // A stopped member resumes from its data on the same ports.
  const std::string client = first->ClientURL();
  first.reset();
  first = Must(EtcdMember::Start(ctx, {.name = "first", .host = "127.0.0.1", .data_dir = d1}));
  EXPECT_EQ(first->ClientURL(), client);
  EXPECT_EQ(List(*first).Members.size(), 2u);

  // Removal by the lower-case hexadecimal ID, as the service sends it, of the member that does
  // not lead (a leader removed from a cluster of two may leave the other without quorum).
  auto st = Must(first->Etcdctl(ctx, {"endpoint", "status", "-w", "json"}));
  auto statuses = Must(json::DecodeText<std::vector<EndpointStatus>>(st.out));
  ASSERT_EQ(statuses.size(), 1u) << st.out;
  const bool secondLeads = statuses[0].Status.Leader == secondID;
  std::unique_ptr<EtcdMember>& keeper = secondLeads ? second : first;
  std::unique_ptr<EtcdMember>& goner = secondLeads ? first : second;
  uint64_t gonerID = 0;
  for (const auto& m : List(*keeper).Members)
    if (m.Name == goner->Name()) gonerID = m.ID;
  ASSERT_NE(gonerID, 0u);
  // etcd refuses membership changes until a restarted member has been connected for a while.
  std::string err;
  EXPECT_TRUE(Eventually([&] {
    auto rm = Must(keeper->Etcdctl(ctx, {"member", "remove", fmt::format("{:x}", gonerID)}));
    err = rm.err;
    return rm.Success();
  })) << err;
  goner.reset();  // the replaced VM goes
  EXPECT_EQ(List(*keeper).Members.size(), 1u);
  auto again = Must(keeper->Etcdctl(ctx, {"member", "remove", fmt::format("{:x}", gonerID)}));
  EXPECT_FALSE(again.Success());
  EXPECT_NE(again.err.find("member not found"), std::string::npos) << again.err;
}

TEST(EtcdctlArgsTest, OnlyTheCommandLinesOfTheServiceAreServed) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"member", "list", "-w", "json"}, true},
      {{"member", "list"}, true},
      {{"endpoint", "health"}, true},
      {{"endpoint", "status", "-w", "json"}, true},
      {{"endpoint", "status", "--write-out=json"}, true},
      {{"member", "remove", "8e9e05c52164694d"}, true},
      {{"member", "add", "n1", "--peer-urls=http://127.0.0.5:2380"}, true},
      {{"member", "remove", "8E9E"}, false},          // the service writes lower case
      {{"member", "remove"}, false},
      {{"member", "list", "-w", "yaml"}, false},
      {{"member", "list", "--endpoints=http://10.0.0.1:2379"}, false},
      {{"--endpoints=http://10.0.0.1:2379", "member", "list"}, false},
      {{"put", "k", "v"}, false},
      {{"del", "", "--prefix"}, false},
      {{"snapshot", "save", "/tmp/x"}, false},
      {{"endpoint", "health", "--cluster"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckEtcdctlArgs(c.args).has_value(), c.ok) << platform::strings::Join(c.args, " ");
}

TEST(EtcdIDTest, TheTokenChosenGivesAHighID) {
  const std::string token = TokenForHighMemberID("http://127.0.0.9:2380", "t");
  EXPECT_GT(InitialMemberID({"http://127.0.0.9:2380"}, token), uint64_t{1} << 63);
  EXPECT_TRUE(token.starts_with("t-"));
  // Peer URLs are sorted before hashing.
  EXPECT_EQ(InitialMemberID({"http://b:1", "http://a:1"}, "x"), InitialMemberID({"http://a:1", "http://b:1"}, "x"));
}

}  // namespace
}  // namespace zt::test::cpvmemu
