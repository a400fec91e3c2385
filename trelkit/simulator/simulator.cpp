#include "trelkit/simulator/simulator.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "platform/log/sink.h"
#include "platform/random/random.h"
#include "platform/uuid/uuid.h"
#include "trelkit/simulator/property_collector_kind.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace {

struct State {
  bool enableLocker = true;
  bool secureCookies = false;
  std::atomic<bool> hostPortUnique{false};
  Login defaultLogin;
  Session internal;
  std::atomic<int64_t> idleTimeoutMs{0};
  std::mutex datastoreRootMu;
  std::string datastoreRoot;  // guarded by datastoreRootMu; "" while none is set
  std::string privateRoot;    // guarded by datastoreRootMu; the folder made when none is set
};

State& state() {
  static State s;
  return s;
}

std::mutex& mapMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Registry>& mapSlot() {
  static std::shared_ptr<Registry> m = std::make_shared<Registry>();
  return m;
}

std::string randomPassword() {
  unsigned char b[18];
  if (!platform::random::Fill(b, sizeof(b))) throw std::runtime_error("simulator: the random generator failed");
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (unsigned char c : b) out.push_back(kAlphabet[c % 64]);
  return out;
}

}  // namespace

std::atomic<bool> Trace{false};
std::atomic<int> StatusSDK{200};

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    State& s = state();
    const char* locker = std::getenv("CRVSIM_LOCKER");
    s.enableLocker = locker == nullptr || std::string_view(locker) != "false";
    if (!s.enableLocker) {
      Logf("CRVSIM_LOCKER=false: object locks stay on, so concurrent calls never change one object unsynchronised");
    }
    const char* secure = std::getenv("CRVSIM_SECURE_COOKIES");
    s.secureCookies = secure != nullptr && std::string_view(secure) == "true";
    const char* unique = std::getenv("CRVSIM_HOST_PORT_UNIQUE");
    s.hostPortUnique = unique != nullptr && std::string_view(unique) == "true";
    s.defaultLogin = Login{"user", randomPassword()};
    s.internal.User.Key = NewUUID();
    s.internal.Registry = std::make_shared<Registry>();
    RegisterPropertyCollector();
    quarn::Init();
  });
}

void Shutdown() {
  Background().Cancel();
  Background().Wait();
}

Registry& Map() { return *MapPtr(); }

std::shared_ptr<Registry> MapPtr() {
  std::lock_guard lk(mapMu());
  return mapSlot();
}

std::shared_ptr<Registry> ResetMap() {
  auto fresh = std::make_shared<Registry>();
  std::lock_guard lk(mapMu());
  mapSlot() = fresh;
  return fresh;
}

bool EnableLocker() { return state().enableLocker; }
bool SecureCookies() { return state().secureCookies; }
bool HostPortUnique() { return state().hostPortUnique; }
void SetHostPortUnique(bool on) { state().hostPortUnique = on; }
const Login& DefaultLogin() { return state().defaultLogin; }
const Session& internalSession() { return state().internal; }

xml::Value invalidLogin() {
  xml::Value f = xml::Value::Zero(trel25::soap::FaultType);
  f.FieldByName("Code")->SetStr("ServerFaultCode");
  f.FieldByName("String")->SetStr("Login failure");
  f.FieldByName("Detail")->Field(0).SetElem(PtrTo(xml::Value::Zero(types::desc::InvalidLogin)));
  return f;
}

std::chrono::milliseconds SessionIdleTimeout() { return std::chrono::milliseconds(state().idleTimeoutMs.load()); }
void SetSessionIdleTimeout(std::chrono::milliseconds d) { state().idleTimeoutMs = d.count(); }

std::string DatastoreRoot() {
  State& s = state();
  std::lock_guard lk(s.datastoreRootMu);
  if (!s.datastoreRoot.empty()) return s.datastoreRoot;
  if (s.privateRoot.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/crvsim-datastores-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error(fmt::format("simulator: cannot make the datastore root {}: {}", tmpl,
                                           std::generic_category().message(errno)));
    }
    s.privateRoot = std::filesystem::absolute(tmpl).lexically_normal().string();
    // The private folder and what the simulated inventory left in it go with the process.
    std::atexit(+[] {
      std::error_code ec;
      std::filesystem::remove_all(state().privateRoot, ec);
    });
  }
  return s.privateRoot;
}

Status SetDatastoreRoot(std::string_view dir) {
  State& s = state();
  if (dir.empty()) {
    std::lock_guard lk(s.datastoreRootMu);
    s.datastoreRoot.clear();
    return {};
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return platform::errors::Failf("datastore root {}: not a directory", dir);
  }
  std::string root = std::filesystem::absolute(dir).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::lock_guard lk(s.datastoreRootMu);
  s.datastoreRoot = std::move(root);
  return {};
}

void Logf(std::string_view line) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tm);
  platform::log::WriteStderr(fmt::format("{} {}\n", stamp, line));
}

platform::task::TaskGroup& Background() {
  // The contexts' error values are made before the group, so that they are destroyed after it at
  // process end: the group's context, ended then, holds one of them.
  (void)platform::context::Canceled();
  (void)platform::context::DeadlineExceeded();
  static platform::task::TaskGroup group(zt::Context::Background());
  return group;
}

std::string NewUUID() { return platform::uuid::New(); }

size_t RandomIndex(size_t n) { return platform::random::pseudo::Index(n); }

double RandomNormal() { return platform::random::pseudo::Normal(); }

const Error& errMissingField() {
  static const Error e = platform::errors::New("missing field");
  return e;
}

const Error& errEmptyField() {
  static const Error e = platform::errors::New("empty field");
  return e;
}

std::span<const std::string_view> Entities() {
  static constexpr std::string_view kEntities[] = {"ManagedEntity",
                                                   "Folder",
                                                   "StoragePod",
                                                   "Datacenter",
                                                   "ComputeResource",
                                                   "ClusterComputeResource",
                                                   "HostSystem",
                                                   "ResourcePool",
                                                   "VirtualApp",
                                                   "VirtualMachine",
                                                   "Datastore",
                                                   "Network",
                                                   "OpaqueNetwork",
                                                   "DistributedVirtualPortgroup",
                                                   "DistributedVirtualSwitch",
                                                   "BrannixDistributedVirtualSwitch"};
  return kEntities;
}

const xml::TypeDescription* MirrorType(std::string_view name) {
  const xml::TypeDescription* t = trel25::mo::Lookup(name);
  if (t == nullptr) throw std::logic_error(fmt::format("simulator: no mirror record {}", name));
  return t;
}

}  // namespace zt::trelkit::simulator
