// The fixture of the query-layer tests against the simulator: a started HTTPS simulator, the
// project's SOAP client logged in to it, and a round tripper in front of the client that records
// every call (method, request XML, outcome), so that tests can tell which requests a wait sent.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/property/collector.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::property::pctest {

namespace sim = ::zt::trelkit::simulator;

struct SentCall {
  std::string method;  // the request record's type name ("WaitForUpdatesEx")
  std::string xml;     // the request as it was encoded
  bool ok = false;
};

class Recorder final : public trel25::soap::RoundTripper {
 public:
  explicit Recorder(std::shared_ptr<trel25::soap::RoundTripper> next) : next_(std::move(next)) {}

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override {
    SentCall c;
    if (const xml::Value* r = req.Field(0).Elem(); r != nullptr && r->IsValid()) {
      c.method = std::string(r->Type()->name);
      c.xml = test::records::Xml(*r);
    }
    size_t at;
    {
      std::lock_guard l(mu_);
      at = calls_.size();
      calls_.push_back(c);
    }
    cv_.notify_all();
    Status st = next_->RoundTrip(ctx, req, res);
    {
      std::lock_guard l(mu_);
      calls_[at].ok = st.has_value();
    }
    cv_.notify_all();
    return st;
  }

  std::vector<SentCall> Calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const SentCall& c : Calls()) out.push_back(c.method);
    return out;
  }
  // Waits (at most 30 s) until n calls of method were sent.
  bool WaitSent(std::string_view method, size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, test::kEventuallyDeadline, [&] {
      size_t seen = 0;
      for (const SentCall& c : calls_) seen += c.method == method ? 1 : 0;
      return seen >= n;
    });
  }
  void Clear() {
    std::lock_guard l(mu_);
    calls_.clear();
  }

 private:
  std::shared_ptr<trel25::soap::RoundTripper> next_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SentCall> calls_;
};

class QueryTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    sim::LoggedInTest::SetUp();
    rec = std::make_shared<Recorder>(client);
    pc = Collector(rec, client->ServiceContent.PropertyCollector);
  }

  MOR Root() const { return client->ServiceContent.RootFolder; }

  // A new folder named name in parent, made over SOAP.
  MOR NewFolder(const MOR& parent, std::string name) {
    types::CreateFolder req;
    req.This = parent;
    req.Name = std::move(name);
    xml::Value res = test::Must(trel25::methods::CreateFolder(Context::Background(), *client, req.ToValue()));
    return MOR::ReadSlots(*res.FieldByName("Returnval"));
  }

  // A new datacenter named name in folder, made over SOAP.
  MOR NewDatacenter(const MOR& folder, std::string name) {
    xml::Value req = xml::Value::Zero(trel25::types::desc::CreateDatacenter);
    folder.WriteSlots(*req.FieldByName("This"));
    req.FieldByName("Name")->SetStr(std::move(name));
    xml::Value res = test::Must(trel25::methods::CreateDatacenter(Context::Background(), *client, req));
    return MOR::ReadSlots(*res.FieldByName("Returnval"));
  }

  // Renames the object in the simulator's inventory (no request).
  static void Rename(const MOR& ref, std::string name) {
    sim::ObjectPtr obj = sim::Map().Get(ref);
    ASSERT_TRUE(obj);
    auto ctx = sim::Context::New();
    sim::Map().AtomicUpdate(*ctx, *obj,
                            {types::PropertyChange{"name", "assign", xml::Value::OfStr(xml::stringType, name)}});
  }

  std::shared_ptr<Recorder> rec;
  Collector pc;
};

}  // namespace zt::trelkit::property::pctest
