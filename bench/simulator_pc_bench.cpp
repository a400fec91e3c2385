// The simulator's property collector through the project's SOAP client over HTTPS (loopback,
// keep-alive, one logged-in session):
//   RetrievePropertiesEx1000  the names of 1,000 folders reached by a folder traversal;
//   WaitForUpdatesRoundTrip   a rename of one watched folder, then the WaitForUpdatesEx that
//                             reports it (the wait looks at its pending changes every 20 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trelkit/session/manager.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace {

namespace sim = ::zt::trelkit::simulator;
namespace types = ::zt::trelkit::trel25::types;
namespace methods = ::zt::trelkit::trel25::methods;
using Value = ::zt::trelkit::trel25::xml::Value;
using MOR = types::ManagedObjectReference;

const zt::Context kBg = zt::Context::Background();

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "simulator_pc_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(zt::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().Message());
  return std::move(*r);
}

// One simulator with 1,000 folders under the root and a logged-in client.
struct Fixture {
  std::unique_ptr<sim::Service> svc;
  std::unique_ptr<sim::Server> server;
  zt::trelkit::trel25::ClientPtr client;
  std::vector<MOR> folders;

  Fixture() {
    if (!zt::trelkit::typereg::InitTypeRegistry()) die("type registry");
    sim::Init();
    sim::BuildInventory();
    auto ctx = sim::Context::New();
    ctx->Session = sim::internalSession();
    sim::ObjectPtr root = sim::Map().Get(sim::kRootFolderRef);
    for (int i = 0; i < 1000; ++i) {
      auto f = sim::Folder::New(fmt::format("f{}", i), {"Folder"});
      sim::folderPutChild(*ctx, *root, f);
      folders.push_back(f->Reference());
    }
    svc = std::make_unique<sim::Service>();
    svc->UseTLS = true;
    server = must(svc->NewServer(), "server");
    zt::platform::url::URL u = server->URL;
    u.user.clear();
    u.has_user = false;
    auto sc = zt::trelkit::trel25::soap::NewClient(u, false);
    if (auto st = sc->SetRootCAs(must(server->CertificateFile(), "certificate")); !st) die(st.error().Message());
    client = must(zt::trelkit::trel25::NewClient(kBg, sc), "client");
    zt::trelkit::session::Manager sm(client);
    sim::Login l = svc->Credentials();
    if (auto st = sm.Login(kBg, zt::trelkit::session::UserInfo{l.Username, l.Password}); !st) die(st.error().Message());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Value selectionHandle(Value rec) { return types::MakeHandle(types::desc::BaseSelectionSpec, std::move(rec)); }

types::PropertyFilterSpec folderNames(const MOR& from, bool walk) {
  types::PropertyFilterSpec spec;
  spec.PropSet.push_back(types::PropertySpec{.Type = "Folder", .All = std::nullopt, .PathSet = {"name"}});
  types::ObjectSpec os;
  os.Obj = from;
  if (walk) {
    types::TraversalSpec t;
    t.Name = "walk";
    t.Type = "Folder";
    t.Path = "childEntity";
    Value bare = Value::Zero(types::desc::SelectionSpec);
    bare.FieldByName("Name")->SetStr("walk");
    t.SelectSet.push_back(selectionHandle(std::move(bare)));
    os.SelectSet.push_back(selectionHandle(t.ToValue()));
    os.Skip = true;
  }
  spec.ObjectSet.push_back(std::move(os));
  return spec;
}

void RetrievePropertiesEx1000(benchmark::State& state) {
  Fixture& f = fixture();
  types::RetrievePropertiesEx req;
  req.This = sim::kPropertyCollectorRef;
  req.SpecSet.push_back(folderNames(sim::kRootFolderRef, true));
  req.Options = Value::Zero(types::desc::RetrieveOptions);
  const Value body = req.ToValue();
  for (auto _ : state) {
    Value res = must(methods::RetrievePropertiesEx(kBg, *f.client, body), "RetrievePropertiesEx");
    const Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil() || rv->Elem()->FieldByName("Objects")->Items().size() != 1000) die("not 1000 objects");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(RetrievePropertiesEx1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void WaitForUpdatesRoundTrip(benchmark::State& state) {
  Fixture& f = fixture();
  const MOR watched = f.folders.front();
  Value pcRes = must(methods::CreatePropertyCollector(kBg, *f.client, types::CreatePropertyCollector{sim::kPropertyCollectorRef}.ToValue()),
                     "CreatePropertyCollector");
  const MOR pc = sim::RefField(pcRes, "Returnval");
  types::CreateFilter cf{.This = pc, .Spec = folderNames(watched, false), .PartialUpdates = false};
  must(methods::CreateFilter(kBg, *f.client, cf.ToValue()), "CreateFilter");
  types::WaitForUpdatesEx wait;
  wait.This = pc;
  must(methods::WaitForUpdatesEx(kBg, *f.client, wait.ToValue()), "first WaitForUpdatesEx");
  wait.Version = "-";
  wait.Options = types::WaitOptions{.MaxWaitSeconds = 10, .MaxObjectUpdates = 0};
  const Value waitBody = wait.ToValue();
  sim::ObjectPtr obj = sim::Map().Get(watched);
  int n = 0;
  for (auto _ : state) {
    types::PropertyChange c;
    c.Name = "name";
    c.Op = "assign";
    c.Val = Value::OfStr(zt::trelkit::trel25::xml::stringType, fmt::format("renamed-{}", n++));
    sim::Map().Update(*obj, {c});
    Value res = must(methods::WaitForUpdatesEx(kBg, *f.client, waitBody), "WaitForUpdatesEx");
    const Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) die("no update");
  }
}
BENCHMARK(WaitForUpdatesRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
