#include "trelkit/simulator/cmd/crvsim/run.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/file/file.h"
#include "platform/flags/flags.h"
#include "platform/signal/signal.h"
#include "platform/url/url.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/vm_container.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator::cmd {

namespace sim = zt::trelkit::simulator;

int Run(int argc, char** argv) {
  zt::platform::flags::FlagSet fs("crvsim");
  std::string* listen = fs.String("listen", "127.0.0.1:0", "listen on `address` (loopback only)");
  bool* tls = fs.Bool("tls", false, "serve HTTPS with a certificate made for this run");
  std::string* stateFile = fs.String("state-file", "", "write the URL, login and certificate to `path` (mode 0600)");
  std::string* datastoreRoot = fs.String("datastore-root", "", "`directory` under which simulated datastores live");
  std::chrono::nanoseconds* idle = fs.Duration("idle-timeout", std::chrono::nanoseconds(0),
                                               "end sessions idle for longer than this (0: never)");
  std::string* modelFile = fs.String("model", "", "build the inventory of the JSON model in `file` before serving");
  bool* trace = fs.Bool("trace", false, "write every SOAP request and reply to standard error (secrets masked)");
  std::string* trustCA = fs.String("trust-ca", "",
                                   "check token and certificate logins against the CA certificates (PEM) in `file`");
  std::string* engine = fs.String("container-engine", "",
                                  "run VMs that name a container with the container tool at this absolute `path` (off when empty)");
  fs.ParseOrExit(argc, argv);

  // The model is read before anything starts, so that a bad file ends the program at once.
  std::optional<sim::Model> model;
  if (!modelFile->empty()) {
    auto m = sim::ReadModelFile(*modelFile);
    if (!m) {
      std::cerr << "crvsim: -model " << m.error().Message() << "\n";
      return 2;
    }
    model = std::move(*m);
  }

  std::string trustPem;
  if (!trustCA->empty()) {
    auto pem = zt::platform::file::ReadFile(*trustCA);
    if (!pem) {
      std::cerr << "crvsim: -trust-ca " << pem.error().Message() << "\n";
      return 2;
    }
    trustPem = std::move(*pem);
  }
  if (!datastoreRoot->empty() && !std::filesystem::is_directory(*datastoreRoot)) {
    std::cerr << "crvsim: -datastore-root " << *datastoreRoot << ": not a directory\n";
    return 2;
  }
  if (!engine->empty() && !engine->starts_with("/")) {
    std::cerr << "crvsim: -container-engine " << *engine << ": not an absolute path\n";
    return 2;
  }
  if (auto st = zt::platform::signal::BlockSignals({SIGTERM, SIGINT}); !st) {
    std::cerr << "crvsim: " << st.error().Message() << "\n";
    return 1;
  }
  if (auto st = zt::trelkit::typereg::InitTypeRegistry(); !st) {
    std::cerr << "crvsim: " << st.error().Message() << "\n";
    return 1;
  }
  sim::Init();
  zt::trelkit::polm::simulator::Init();
  // Every datastore lies below the datastore root: the given directory, or a private temporary
  // folder made now (the package removes it at exit).
  if (!datastoreRoot->empty()) {
    if (auto st = sim::SetDatastoreRoot(*datastoreRoot); !st) {
      std::cerr << "crvsim: -datastore-root: " << st.error().Message() << "\n";
      return 2;
    }
  }
  std::string root;
  try {
    root = sim::DatastoreRoot();
  } catch (const std::runtime_error& e) {
    std::cerr << "crvsim: " << e.what() << "\n";
    return 1;
  }
  sim::Trace = *trace;
  if (!engine->empty()) {
    const char* image = std::getenv("CRVSIM_BUSYBOX");
    sim::SetContainerRuntime(std::make_shared<sim::DockerRuntime>(*engine, image != nullptr && *image != '\0' ? image : "busybox"));
  }
  sim::SetSessionIdleTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(*idle));
  sim::BuildInventory();

  sim::Service svc;
  if (model) {
    auto begin = std::chrono::steady_clock::now();
    sim::ModelBuildOptions mo;
    mo.Svc = &svc;
    mo.StoragePolicy = [](const sim::ModelStoragePolicy& p) -> zt::Status {
      ZT_CHECK(zt::trelkit::polm::simulator::AddProfile(p.Name, p.Description, p.Category, p.ResourceType,
                                                        "Temporary user handle"));
      return {};
    };
    auto totals = sim::BuildModel(*model, mo);
    if (!totals) {
      std::cerr << "crvsim: -model " << *modelFile << ": " << totals.error().Message() << "\n";
      sim::Shutdown();
      return 2;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::cerr << "crvsim: model " << *modelFile << ": " << totals->String() << " in " << ms.count() << " ms\n";
  }
  svc.UseTLS = *tls;
  if (!trustCA->empty()) {
    if (auto st = svc.SetTrustCA(trustPem); !st) {
      std::cerr << "crvsim: -trust-ca " << *trustCA << ": " << st.error().Message() << "\n";
      sim::Shutdown();
      return 2;
    }
  }
  svc.RegisterEndpoints = true;
  zt::platform::url::URL u;
  u.host = *listen;
  svc.Listen = u;
  auto server = svc.NewServer();
  if (!server) {
    std::cerr << "crvsim: " << server.error().Message() << "\n";
    return 1;
  }
  sim::Login login = svc.Credentials();
  nlohmann::ordered_json state;
  state["url"] = (*server)->URLString();
  state["username"] = login.Username;
  state["password"] = login.Password;
  if (*tls) {
    auto ca = (*server)->CertificateFile();
    if (!ca) {
      std::cerr << "crvsim: " << ca.error().Message() << "\n";
      return 1;
    }
    state["ca_file"] = *ca;
    state["thumbprint"] = (*server)->Thumbprint();
  }
  if (!stateFile->empty()) {
    if (auto st = zt::platform::file::WriteFileAtomic(*stateFile, state.dump(2) + "\n", 0600); !st) {
      std::cerr << "crvsim: " << st.error().Message() << "\n";
      return 1;
    }
  }
  std::cerr << "crvsim: serving " << (*server)->URLString() << ", datastores below " << root << "\n";

  auto signals = zt::platform::signal::SignalQueue::Subscribe({SIGTERM, SIGINT});
  if (!signals) {
    std::cerr << "crvsim: " << signals.error().Message() << "\n";
    return 1;
  }
  (void)(*signals)->Signals().Pop(zt::Context::Background());
  (*server)->Close();
  sim::Shutdown();
  return 0;
}

}  // namespace zt::trelkit::simulator::cmd
