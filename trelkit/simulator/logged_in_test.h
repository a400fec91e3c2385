// A simulator test logged in through the project's SOAP client, with calls of any method by its
// body record and access to the fault records of refused calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trelkit/object/task.h"
#include "trelkit/session/manager.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

class LoggedInTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    client = NewSoapClient();
    sm = LoginSession(client);
    ASSERT_TRUE(sm);
  }

  // Logs c in with the service's credentials (a session of its own); null when refused.
  std::unique_ptr<session::Manager> LoginSession(const trel25::ClientPtr& c) {
    auto m = std::make_unique<session::Manager>(c);
    Login l = svc->Credentials();
    if (!m->Login(zt::Context::Background(), session::UserInfo{l.Username, l.Password})) return nullptr;
    return m;
  }

  // One call of the method of body with the request record req; the response record.
  Result<xml::Value> Call(const xml::TypeDescription& body, const xml::Value& req) {
    return trel25::methods::CallMethod(zt::Context::Background(), *client, body, req);
  }

  // A request record of type t addressed to target.
  static xml::Value Request(const xml::TypeDescription& t, const MOR& target) {
    xml::Value r = xml::Value::Zero(t);
    SetRefField(r, "This", target);
    return r;
  }

  // The fault record of a refused call (no value when the error carries none).
  static const xml::Value& FaultOf(const Error& err) {
    static const xml::Value none;
    const xml::Value* soap = trel25::soap::ToSoapFault(err);
    const xml::Value* detail = soap == nullptr ? nullptr : trel25::soap::TrelxFault(*soap);
    return detail == nullptr ? none : HeldOf(*detail);
  }

  // Waits for the task that a task method's answer names; the task's info (empty, with a test
  // failure, when the call was refused or named no task).
  static types::TaskInfo TaskOf(const Result<xml::Value>& res) {
    if (!res) {
      ADD_FAILURE() << res.error().Message();
      return {};
    }
    auto task = std::dynamic_pointer_cast<Task>(Map().Get(RefField(*res, "Returnval")));
    if (!task) {
      ADD_FAILURE() << "no task";
      return {};
    }
    task->Wait();
    return task->Info();
  }
  // The same for the task a wrapper call started.
  static types::TaskInfo TaskOf(const Result<object::Task>& t) {
    if (!t) {
      ADD_FAILURE() << t.error().Message();
      return {};
    }
    auto task = std::dynamic_pointer_cast<Task>(Map().Get(t->Reference()));
    if (!task) {
      ADD_FAILURE() << "no task";
      return {};
    }
    task->Wait();
    return task->Info();
  }

  MOR ManagerRef(std::string_view property) const { return Map().Manager(property)->Reference(); }

  // A datacenter named name in the root folder, made over HTTPS (a test failure when refused).
  MOR MakeDatacenter(std::string name) {
    xml::Value req = Request(trel25::types::desc::CreateDatacenter, kRootFolderRef);
    req.FieldByName("Name")->SetStr(std::move(name));
    Result<xml::Value> res = Call(trel25::methods::desc::CreateDatacenterBody, req);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().Message());
    return res ? RefField(*res, "Returnval") : MOR{};
  }

  // A container view made in process (it belongs to the internal session), for tests of what
  // views made before a change see of it.
  static ObjectPtr NewContainerView(const MOR& container, std::vector<std::string> types, bool recursive) {
    types::CreateContainerView req{.This = Map().ViewManager()->Reference(),
                                   .Container = container,
                                   .Type = std::move(types),
                                   .Recursive = recursive};
    ObjectPtr vm = Map().ViewManager();
    auto ctx = Context::New();
    xml::Value made = (*vm->Ops().Find("CreateContainerView"))(*vm, *ctx, req.ToValue());
    return internalSession().Get(RefField(*made.FieldByName("Res")->Elem(), "Returnval"));
  }

  trel25::ClientPtr client;
  std::unique_ptr<session::Manager> sm;
};

}  // namespace zt::trelkit::simulator
