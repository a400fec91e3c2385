#include "testing/cpvmemu/operators.h"

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/chan/chan.h"
#include "platform/encoding/base64.h"
#include "platform/task/task.h"
#include "platform/timex/rfc3339.h"

namespace zt::test::cpvmemu {

namespace errors = ::zt::platform::errors;

namespace k8s = platform::k8s;
using k8s::GroupVersionResource;
using k8s::Object;
using platform::context::Context;
using namespace std::chrono_literals;

namespace {

// The text at a JSON pointer of obj, or def.
template <class T>
T At(const Object& obj, const char* pointer, T def) {
  return obj.value(Object::json_pointer(pointer), std::move(def));
}

std::string Now() { return platform::timex::FormatRFC3339(std::chrono::system_clock::now()); }

Object Condition(std::string_view type, std::string_view reason) {
  return {{"type", type}, {"status", "True"}, {"reason", reason}, {"lastTransitionTime", Now()}};
}

// What the network operator writes into the status of a kind it realises; n numbers the object.
struct Realiser {
  GroupVersionResource gvr;
  std::function<Object(const Object& obj, uint32_t n)> status;
};

std::string InterfaceAddress(uint32_t n) { return fmt::format("10.244.{}.{}", (n / 250) % 250, n % 250 + 2); }

const std::vector<Realiser>& Realisers() {
  static const std::vector<Realiser> table = {
      // The network operator's own kinds.
      {{"linkwright.brannix.example", "v1alpha1", "networks"}, [](const Object&, uint32_t) { return Object::object(); }},
      {{"linkwright.brannix.example", "v1alpha1", "ippools"},
       [](const Object&, uint32_t) { return Object{{"conditions", {Condition("ready", "Realized")}}}; }},
      {{"linkwright.brannix.example", "v1alpha1", "loadbalancerconfigs"},
       [](const Object&, uint32_t) { return Object{{"conditions", {Condition("Ready", "Realized")}}}; }},
      {{"linkwright.brannix.example", "v1alpha1", "holvanedistributednetworks"},
       [](const Object&, uint32_t) { return Object{{"conditions", {Condition("Ready", "Realized")}}}; }},
      {{"linkwright.brannix.example", "v1alpha1", "networkinterfaces"},
       [](const Object&, uint32_t n) {
         return Object{{"conditions", {Condition("Ready", "Realized")}},
                       {"ipConfigs",
                        {{{"ip", InterfaceAddress(n)}, {"ipFamily", "IPv4"}, {"gateway", "10.244.0.1"},
                          {"subnetMask", "255.255.0.0"}}}},
                       {"macAddress", fmt::format("04:50:56:00:{:02x}:{:02x}", (n >> 8) & 0xff, n & 0xff)},
                       {"externalID", fmt::format("emulated-interface-{}", n)},
                       {"networkID", "emulated-network"}};
       }},
      // The container plug-in's virtual networking.
      {{"brannix.example", "v1alpha1", "virtualnetworks"},
       [](const Object&, uint32_t) { return Object{{"conditions", {Condition("Ready", "Realized")}}}; }},
      {{"brannix.example", "v1alpha1", "virtualnetworkinterfaces"},
       [](const Object&, uint32_t n) {
         return Object{{"conditions", {Condition("Ready", "Realized")}},
                       {"ipAddresses", {{{"ip", InterfaceAddress(n)}, {"gateway", "10.244.0.1"},
                                         {"subnetMask", "255.255.0.0"}}}},
                       {"macAddress", fmt::format("04:50:56:01:{:02x}:{:02x}", (n >> 8) & 0xff, n & 0xff)}};
       }},
      {{"brannix.example", "v1alpha1", "loadbalancers"},
       [](const Object&, uint32_t) { return Object{{"conditions", {Condition("Ready", "Realized")}}}; }},
  };
  return table;
}

const Realiser* FindRealiser(const GroupVersionResource& gvr) {
  for (const auto& r : Realisers())
    if (r.gvr.group == gvr.group && r.gvr.version == gvr.version && r.gvr.resource == gvr.resource) return &r;
  return nullptr;
}

const GroupVersionResource kServices{"", "v1", "services"};

}  // namespace

struct Operators::State {
  enum class Kind { kRealise, kService, kSign };
  struct Work {
    Kind kind;
    GroupVersionResource gvr;
    std::string ns, name;
  };
  explicit State(k8sfake::Fake& a) : api(a), tasks(Context::Background()) {}

  k8sfake::Fake& api;
  platform::chan::Chan<Work> work = platform::chan::Chan<Work>::Unbounded();
  platform::task::TaskGroup tasks;
  std::atomic<uint32_t> serial{0};
  std::shared_ptr<std::atomic<uint64_t>> realised = std::make_shared<std::atomic<uint64_t>>(0);

  // One piece of work once its object is stored: true when done or no longer possible.
  bool Do(const Work& w) {
    auto obj = api.Get(w.gvr, w.ns, w.name);
    if (!obj) return false;  // the create that noted it has not stored it yet
    switch (w.kind) {
      case Kind::kRealise: {
        const Realiser* r = FindRealiser(w.gvr);
        if (r == nullptr) return true;
        Object status = r->status(*obj, serial++);
        if (obj->contains("status") && (*obj)["status"].is_object()) {
          Object merged = (*obj)["status"];
          merged.update(status);
          status = std::move(merged);
        }
        if (!api.SetStatus(w.gvr, w.ns, w.name, std::move(status))) return true;
        break;
      }
      case Kind::kService: {
        if (At(*obj, "/spec/type", std::string()) != "LoadBalancer") return true;
        uint32_t n = serial++;
        Object status = {{"loadBalancer", {{"ingress", {{{"ip", fmt::format("192.168.{}.{}", 100 + (n / 250) % 100, n % 250 + 2)}}}}}}};
        if (!api.SetStatus(w.gvr, w.ns, w.name, std::move(status))) return true;
        break;
      }
      case Kind::kSign: {
        bool approved = false;
        for (const auto& c : At(*obj, "/status/conditions", Object::array()))
          if (c.value("type", "") == "Approved" && c.value("status", "True") == "True") approved = true;
        if (!approved) return false;
        if (!At(*obj, "/status/certificate", std::string()).empty()) return true;
        auto der = platform::encoding::Base64Decode(At(*obj, "/spec/request", std::string()));
        if (!der) return true;
        auto cert = api.CA().SignRequest(std::string(der->begin(), der->end()), 365);
        if (!cert) return true;  // not a request the CA signs: left unsigned, as a signer would
        if (!api.SignCSR(w.name, *cert)) return true;
        break;
      }
    }
    ++*realised;
    return true;
  }

  void Run(const Context& ctx) {
    for (;;) {
      auto w = work.Pop(ctx);
      if (!w) return;
      // The reactor runs before the fake stores the object: wait for it a little.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!Do(*w) && std::chrono::steady_clock::now() < deadline) {
        if (!platform::task::Sleep(ctx, 10ms)) return;
      }
    }
  }
};

Operators::Operators(k8sfake::Fake& api, std::shared_ptr<State> state)
    : api_(api), state_(std::move(state)), realised_(state_->realised) {}

std::unique_ptr<Operators> Operators::Start(k8sfake::Fake& api) {
  auto state = std::make_shared<State>(api);
  std::weak_ptr<State> weak = state;
  auto note = [weak](State::Kind kind) {
    return [weak, kind](k8sfake::Action& a) -> std::optional<Object> {
      if (auto s = weak.lock()) {
        std::string name = a.name.empty() ? k8s::Name(a.object) : a.name;
        if (!name.empty()) (void)s->work.TryPush({kind, a.gvr, a.ns, name});
      }
      return std::nullopt;
    };
  };
  // Names given by generateName are known only after the store; those objects are realised
  // when they are next updated.
  for (const auto& r : Realisers()) {
    api.AddReactor("create", r.gvr.resource, note(State::Kind::kRealise));
    api.AddReactor("update", r.gvr.resource, note(State::Kind::kRealise));
  }
  api.AddReactor("create", kServices.resource, note(State::Kind::kService));
  api.AddReactor("update", "certificatesigningrequests/approval", note(State::Kind::kSign));
  api.AddReactor("patch", "certificatesigningrequests/approval", note(State::Kind::kSign));
  state->tasks.Go("cpvmemu.operators", [raw = state.get()](const Context& ctx) { raw->Run(ctx); });
  return std::unique_ptr<Operators>(new Operators(api, std::move(state)));
}

Operators::~Operators() {
  state_->work.Close();
  state_->tasks.Stop();
}

Status Operators::RegisterNode(const std::string& name, const std::string& address) {
  if (!api_.Get(k8sfake::kNodes, "", name)) {
    auto made = api_.CreateNode(name, {{std::string(kMasterLabel), ""},
                                       {std::string(kControlPlaneLabel), ""},
                                       {"kubernetes.io/hostname", name},
                                       {"kubernetes.io/os", "linux"}});
    if (!made && !api_.Get(k8sfake::kNodes, "", name)) return std::unexpected(made.error());
  }
  Object status = {
      {"conditions",
       {{{"type", "Ready"}, {"status", "True"}, {"reason", "KubeletReady"}, {"message", "kubelet is posting ready status"},
         {"lastHeartbeatTime", Now()}, {"lastTransitionTime", Now()}}}},
      {"addresses", {{{"type", "InternalIP"}, {"address", address}}, {{"type", "Hostname"}, {"address", name}}}},
      {"nodeInfo", {{"kubeletVersion", "v1.28.3"}, {"operatingSystem", "linux"}, {"architecture", "amd64"}}}};
  auto set = api_.SetStatus(k8sfake::kNodes, "", name, std::move(status));
  if (!set) return std::unexpected(set.error());
  return {};
}

Status Operators::SetNodeReady(const std::string& name, const std::string& status) {
  auto node = api_.Get(k8sfake::kNodes, "", name);
  if (!node) return std::unexpected(node.error());
  Object st = node->value("status", Object::object());
  bool found = false;
  for (auto& c : st["conditions"]) {
    if (c.value("type", "") != "Ready") continue;
    found = true;
    if (c.value("status", "") != status) c["lastTransitionTime"] = Now();
    c["status"] = status;
    c["reason"] = status == "True" ? "KubeletReady" : "NodeStatusUnknown";
    c["lastHeartbeatTime"] = Now();
  }
  if (!found) st["conditions"].push_back({{"type", "Ready"}, {"status", status}, {"lastTransitionTime", Now()}});
  auto set = api_.SetStatus(k8sfake::kNodes, "", name, std::move(st));
  if (!set) return std::unexpected(set.error());
  return {};
}

}  // namespace zt::test::cpvmemu
