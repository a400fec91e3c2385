// The fixture of the wrapper tests against the simulator: a model inventory, a client whose calls
// are recorded, and lookups of the model's objects by inventory path.
//
//   dc1: cluster c1 (hosts h1, h2; VMs web1, web2 powered on, db1 off), datastores ds1, ds2, port
//   group Web.
#pragma once

#include <memory>
#include <string>

#include "testing/support/support.h"
#include "trelkit/object/search_index.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/simulator/model_file.h"

namespace zt::server::crvlib::simtest {

namespace sim = ::zt::trelkit::simulator;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

class CrvlibSimTest : public ::zt::trelkit::property::pctest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    rc = std::make_shared<::zt::trelkit::trel25::Client>(*client);
    rc->RoundTripper = rec;
    before = sim::DatastoreRoot();
    test::MustOk(sim::SetDatastoreRoot(dsroot.path().string()));
    sim::Model m = test::Must(sim::ParseModel(
        R"({"datacenters": [{"name": "dc1", "datastores": ["ds1", "ds2"], "portgroups": ["Web"],
             "clusters": [{"name": "c1", "hosts": ["h1", "h2"],
                           "vms": [{"name": "web1", "poweredOn": true}, {"name": "web2", "poweredOn": true},
                                   "db1"]}]}]})"));
    test::Must(sim::BuildModel(m));
  }
  void TearDown() override {
    test::MustOk(sim::SetDatastoreRoot(before));
    QueryTest::TearDown();
  }

  // The reference of the object at an inventory path.
  MOR Ref(const std::string& path) {
    auto r = test::Must(::zt::trelkit::object::NewSearchIndex(client).FindByInventoryPath(bg, path));
    if (!r) {
      ADD_FAILURE() << "no object at " << path;
      return {};
    }
    return r->Reference();
  }
  std::size_t Sent(std::string_view method) const {
    std::size_t n = 0;
    for (const std::string& m : rec->Methods())
      n += m == method ? 1 : 0;
    return n;
  }

  const zt::Context bg = zt::Context::Background();
  ::zt::trelkit::trel25::ClientPtr rc;
  std::string before;
  test::TempDir dsroot;
};

}  // namespace zt::server::crvlib::simtest
