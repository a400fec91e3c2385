// The fixture of the datastore, file manager and disk manager tests: the host tests' datacenter
// with one standalone host, and a datastore root of the test's own; datastores are made over HTTPS
// through the host's datastore system.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator::dstest {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace fs = std::filesystem;
using Refs = std::vector<MOR>;

inline const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }

// Datastores made over HTTPS on standalone hosts of a datacenter, below a datastore root of the
// test's own.
class DatastoreFixture : public HostTest {
 public:
  void SetUp() override {
    HostTest::SetUp();
    test::MustOk(SetDatastoreRoot(tmp.path().string()));
    root = tmp.path().lexically_normal().string();
    h1 = AddHost("h1.example");
  }
  void TearDown() override {
    test::MustOk(SetDatastoreRoot(""));
    HostTest::TearDown();
  }

  static MOR DatastoreSystem(const MOR& host) { return RefField(RecordAt(Mo(host), "ConfigManager"), "DatastoreSystem"); }
  static MOR ComputeResource(const MOR& host) { return *Parent(*Map().Get(host)); }

  // A directory below the root.
  std::string Dir(std::string_view rel) {
    fs::create_directories(tmp.path() / rel);
    return root + "/" + std::string(rel);
  }

  Result<MOR> CreateLocal(const MOR& host, std::string name, std::string path) {
    xml::Value req = Request(tdesc::CreateLocalDatastore, DatastoreSystem(host));
    req.FieldByName("Name")->SetStr(std::move(name));
    req.FieldByName("Path")->SetStr(std::move(path));
    ZT_TRY(xml::Value res, Call(mdesc::CreateLocalDatastoreBody, req));
    return RefField(res, "Returnval");
  }
  Result<MOR> CreateNas(const MOR& host, std::string remoteHost, std::string remotePath, std::string localPath) {
    xml::Value req = Request(tdesc::CreateNasDatastore, DatastoreSystem(host));
    xml::Value* spec = req.FieldByName("Spec");
    spec->FieldByName("RemoteHost")->SetStr(std::move(remoteHost));
    spec->FieldByName("RemotePath")->SetStr(std::move(remotePath));
    spec->FieldByName("LocalPath")->SetStr(std::move(localPath));
    spec->FieldByName("AccessMode")->SetStr("readWrite");
    spec->FieldByName("Type")->SetStr("NFS");
    ZT_TRY(xml::Value res, Call(mdesc::CreateNasDatastoreBody, req));
    return RefField(res, "Returnval");
  }
  types::TaskInfo Destroy(const MOR& ds) { return TaskOf(Call(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, ds))); }
  Status Refresh(const MOR& ds) {
    ZT_TRY(xml::Value res, Call(mdesc::RefreshDatastoreBody, Request(tdesc::RefreshDatastore, ds)));
    (void)res;
    return {};
  }
  static std::string FaultStringOf(const Error& err) {
    const xml::Value* soap = trel25::soap::ToSoapFault(err);
    return soap == nullptr ? std::string() : trel25::soap::FaultString(*soap);
  }
  static Refs Lists(const MOR& obj, std::string_view field) { return RefList(Mo(obj), field); }
  static bool Has(const Refs& refs, const MOR& ref) { return std::find(refs.begin(), refs.end(), ref) != refs.end(); }

  test::TempDir tmp;
  std::string root;
  MOR h1;
};

}  // namespace zt::trelkit::simulator::dstest
