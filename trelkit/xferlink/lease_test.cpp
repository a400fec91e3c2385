#include "trelkit/xferlink/lease.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "platform/io/string_reader.h"
#include "platform/timex/fake_clock.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/task/wait.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::xferlink {
namespace lease_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace pctest = ::zt::trelkit::property::pctest;

class Percent final : public progress::Report {
 public:
  explicit Percent(float p) : p_(p) {}
  std::string Detail() const override { return ""; }
  std::optional<::zt::Error> Error() const override { return std::nullopt; }
  float Percentage() const override { return p_; }

 private:
  float p_;
};

class LeaseTest : public testpeer::PeerFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    StartPeer();
    peer_->Expect(testpeer::ServiceContentStep());
    c = test::Must(trel25::NewClient(Context::Background(), client_));
    lease = NewLease(c, {"HttpXferlinkLease", "lease-1"});
  }

  // The steps of one wait on the lease whose answers carry these change sets.
  void ScriptWait(const std::vector<std::string>& changeSets) {
    peer_->Expect(pctest::CreateCollectorStep());
    peer_->Expect(pctest::CreateFilterStep());
    int version = 1;
    for (const std::string& changes : changeSets) {
      peer_->Expect(peer::Call(
          "WaitForUpdatesEx",
          peer::SoapReply(fmt::format(
              "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<returnval><version>{}</version><filterSet><filter type=\"PropertyFilter\">f-1</filter><objectSet>"
              "<kind>modify</kind><obj type=\"HttpXferlinkLease\">lease-1</obj>{}</objectSet></filterSet></returnval>"
              "</WaitForUpdatesExResponse>",
              version++, changes))));
    }
    peer_->Expect(pctest::DestroyCollectorStep());
  }

  static std::string State(const std::string& s) {
    return "<changeSet><name>state</name><op>assign</op><val xsi:type=\"HttpXferlinkLeaseState\">" + s +
           "</val></changeSet>";
  }

  static std::string DeviceURL(const std::string& key, const std::string& importKey, const std::string& url,
                               const std::string& target, int64_t size, const std::string& thumbprint = "") {
    return fmt::format(
        "<deviceUrl><key>{}</key><importKey>{}</importKey><url>{}</url><sslThumbprint>{}</sslThumbprint>{}{}"
        "</deviceUrl>",
        key, importKey, url, thumbprint, target.empty() ? "" : "<targetId>" + target + "</targetId>",
        size == 0 ? "" : fmt::format("<fileSize>{}</fileSize>", size));
  }

  static std::string Info(const std::string& deviceURLs) {
    return "<changeSet><name>info</name><op>assign</op><val xsi:type=\"HttpXferlinkLeaseInfo\"><lease "
           "type=\"HttpXferlinkLease\">lease-1</lease><entity type=\"VirtualMachine\">vm-1</entity>" +
           deviceURLs + "<totalDiskCapacityInKB>2048</totalDiskCapacityInKB><leaseTimeout>300</leaseTimeout>"
                        "</val></changeSet>";
  }

  trel25::ClientPtr c;
  Lease lease;
};

TEST_F(LeaseTest, AnExportGetsOneItemPerDeviceURL) {
  ScriptWait({State("initializing"),
              Info(DeviceURL("d1", "", "https://*/nfc/disk-a.plattimg", "a.plattimg", 0, "AA:BB") +
                   DeviceURL("d2", "", "https://10.0.0.5/nfc/xyz/disk-0.plattimg", "", 7) +
                   DeviceURL("d3", "", "https://10.0.0.5/nfc/c.nvram", "c.nvram", 9)) +
                  State("ready")});
  LeaseInfo info = test::Must(lease.Wait(Context::Background(), {}));
  ASSERT_EQ(info.Items.size(), 3u);
  EXPECT_EQ(info.Items[0]->DeviceId, "d1");
  EXPECT_EQ(info.Items[0]->Size, 2097152);  // no file size: the total disk capacity
  EXPECT_EQ(info.Items[0]->URL.host, client_->URL().host);  // "*" is the server's host
  EXPECT_EQ(client_->Thumbprint(client_->URL().host), "AA:BB");
  EXPECT_EQ(info.Items[1]->Path, "disk-0.plattimg");  // no target id: the URL's last element
  EXPECT_EQ(info.Items[1]->Size, 7);
  EXPECT_EQ(info.Items[2]->File().Path, "c.nvram");
  EXPECT_EQ(info.Info.FieldByName("LeaseTimeout")->Int(), 300);
}

TEST_F(LeaseTest, AnImportMatchesItemsByImportKey) {
  ScriptWait({Info(DeviceURL("d1", "k1", "https://10.0.0.5/nfc/a", "", 0) +
                   DeviceURL("d2", "k9", "https://10.0.0.5/nfc/b", "", 0) +
                   DeviceURL("d3", "k2", "https://10.0.0.5/nfc/c", "", 0)) +
              State("ready")});
  std::vector<OvfFileItem> items = {
      {.DeviceId = "k2", .Path = "two.plattimg", .Size = 20},
      {.DeviceId = "k1", .Path = "one.plattimg", .Size = 10, .Create = true},
      {.DeviceId = "k1", .Path = "dup.plattimg", .Size = 99},
  };
  LeaseInfo info = test::Must(lease.Wait(Context::Background(), items));
  ASSERT_EQ(info.Items.size(), 2u);  // k9 matches nothing
  EXPECT_EQ(info.Items[0]->Path, "one.plattimg");
  EXPECT_EQ(info.Items[0]->URL.path, "/nfc/a");
  EXPECT_EQ(info.Items[1]->Path, "two.plattimg");
}

TEST_F(LeaseTest, AFaultOrAnotherStateFailsTheWait) {
  ScriptWait({State("initializing"),
              "<changeSet><name>error</name><op>assign</op><val xsi:type=\"LocalizedMethodFault\"><fault "
              "xsi:type=\"SystemError\"><reason>x</reason></fault><localizedMessage>disk copy failed"
              "</localizedMessage></val></changeSet>"});
  auto failed = lease.Wait(Context::Background(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "disk copy failed");
  const task::Error* te = errors::As<task::Error>(failed.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(trel25::soap::RecordTypeName(te->Fault()), "SystemError");

  ScriptWait({State("done")});
  auto odd = lease.Wait(Context::Background(), {});
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(), "unexpected xferlink lease state: done");
}

TEST_F(LeaseTest, UploadsAndTheUpdaterCreditEachItem) {
  peer_->Serve("PUT", "/nfc/new", peer::Plain(200));
  peer_->Serve("POST", "/nfc/stream", peer::Plain(200));
  // The updater's progress calls, whenever a tick comes.
  peer_->Serve("POST", "/sdk",
               peer::SoapReply("<HttpXferlinkLeaseProgressResponse xmlns=\"urn:trel25\"></HttpXferlinkLeaseProgressResponse>"));
  LeaseInfo info;
  OvfFileItem a{.DeviceId = "a", .Size = 100, .Create = true};
  OvfFileItem b{.DeviceId = "b", .Size = 300};
  info.Items.push_back(std::make_shared<FileItem>(a, testpeer::MustURL(peer_->URL("/nfc/new"))));
  info.Items.push_back(std::make_shared<FileItem>(b, testpeer::MustURL(peer_->URL("/nfc/stream"))));

  LeaseUpdater u = lease.StartUpdater(Context::Background(), info);
  soap::Upload opts = soap::DefaultUpload();
  opts.Headers = {{"X-Mine", "1"}};
  platform::io::StringReader first("0123456789");
  test::MustOk(lease.Upload(Context::Background(), *info.Items[0], first, opts));
  platform::io::StringReader second("abc");
  test::MustOk(lease.Upload(Context::Background(), *info.Items[1], second, opts));
  std::vector<peer::Recorded> reqs = peer_->Requests();
  const peer::Recorded* put = nullptr;
  const peer::Recorded* post = nullptr;
  for (const peer::Recorded& r : reqs) {
    if (r.path == "/nfc/new") put = &r;
    if (r.path == "/nfc/stream") post = &r;
  }
  ASSERT_NE(put, nullptr);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(put->method, "PUT");
  EXPECT_EQ(put->headers.GetOr("Overwrite", ""), "t");
  EXPECT_FALSE(put->headers.Has("X-Mine"));
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(post->ContentType(), "application/x-vnd.brannix-streamPlattimg");
  EXPECT_EQ(post->headers.GetOr("X-Mine", ""), "1");
  EXPECT_EQ(post->body, "abc");

  // Both transfers ended (their queues closed): every byte is credited.
  EXPECT_TRUE(test::Eventually([&] { return u.Pos() == 400; })) << u.Pos();
  u.Done();
}

TEST_F(LeaseTest, TheUpdaterReportsTheTruncatedPercentage) {
  std::string seen;
  peer_->Expect(peer::Step{.name = "progress",
                           .body_element = "HttpXferlinkLeaseProgress",
                           .match = [&](const peer::Recorded& r) {
                             seen = r.body;
                             return true;
                           },
                           .reply = peer::SoapReply("<HttpXferlinkLeaseProgressResponse xmlns=\"urn:trel25\">"
                                                    "</HttpXferlinkLeaseProgressResponse>")});
  LeaseInfo info;
  info.Items.push_back(std::make_shared<FileItem>(OvfFileItem{.DeviceId = "a", .Size = 100}, soap::URL{}));
  info.Items.push_back(std::make_shared<FileItem>(OvfFileItem{.DeviceId = "b", .Size = 300}, soap::URL{}));
  LeaseUpdater u = lease.StartUpdater(Context::Background(), info);
  test::MustOk(info.Items[0]->Sink()->Push(Context::Background(), std::make_shared<Percent>(50.0f)));
  EXPECT_TRUE(test::Eventually([&] { return u.Pos() == 50; }));
  // The first tick comes 2 s after the start: 100 * 50 / 400 = 12.5, sent as 12.
  EXPECT_TRUE(test::Eventually([&] { return peer_->Remaining() == 0; }));
  EXPECT_NE(seen.find("<percent>12</percent>"), std::string::npos) << seen;
  u.Done();
  info.Items[0]->Sink()->Close();
  EXPECT_EQ(u.Pos(), 50);  // after Done nothing more is credited
}

// The ticks come on the updater's clock: one progress call when the clock has moved a period on,
// none before; Done ends the wait for the next tick without waiting for it.
TEST_F(LeaseTest, TheUpdaterTicksOnItsClockAndDoneEndsTheWait) {
  std::vector<std::string> sent;
  std::mutex mu;
  peer_->Expect(peer::Step{.name = "progress",
                           .body_element = "HttpXferlinkLeaseProgress",
                           .match = [&](const peer::Recorded& r) {
                             std::lock_guard l(mu);
                             sent.push_back(r.body);
                             return true;
                           },
                           .reply = peer::SoapReply("<HttpXferlinkLeaseProgressResponse xmlns=\"urn:trel25\">"
                                                    "</HttpXferlinkLeaseProgressResponse>")});
  platform::timex::FakeClock clock;
  LeaseInfo info;
  info.Items.push_back(std::make_shared<FileItem>(OvfFileItem{.DeviceId = "a", .Size = 100}, soap::URL{}));
  LeaseUpdater u = lease.StartUpdater(Context::Background(), info, clock);
  test::MustOk(info.Items[0]->Sink()->Push(Context::Background(), std::make_shared<Percent>(30.0f)));
  EXPECT_TRUE(test::Eventually([&] { return u.Pos() == 30; }));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(Lease::kProgressPeriod - std::chrono::nanoseconds(1));
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_EQ(peer_->Remaining(), 1u);
  clock.Advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(test::Eventually([&] { return peer_->Remaining() == 0; }));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));  // the next tick's wait

  auto done = std::async(std::launch::async, [&] { u.Done(); });
  ASSERT_EQ(done.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  EXPECT_EQ(clock.Sleepers(), 0u);
  std::lock_guard l(mu);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<percent>30</percent>"), std::string::npos) << sent[0];
}

}  // namespace
}  // namespace lease_test
}  // namespace zt::trelkit::xferlink
