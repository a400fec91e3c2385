// The operators a supervisor's API server runs, as far as the supervisor lifecycle waits on them,
// played on the supervisor's fake API server (testing/k8sfake):
//   - nodes: one Node per control-plane VM, labelled as a control-plane node, Ready;
//   - the network operator: networks, network interfaces, IP pools and load balancers get a
//     realised status ("Ready"/"ready" conditions, addresses for interfaces, an ingress address
//     for Services of type LoadBalancer);
//   - the CSR signer: an approved CSR gets a certificate from the fake's CA.
//
// Status is set as a real operator would, after the object was stored: the reactors note the
// object and the operators' task fills it in. More operators go into the table of operators.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors/errors.h"
#include "platform/k8s/types.h"
#include "testing/k8sfake/k8sfake.h"

namespace zt::test::cpvmemu {

// The label every control-plane node carries (with the empty value).
inline constexpr std::string_view kMasterLabel = "node-role.kubernetes.io/master";
inline constexpr std::string_view kControlPlaneLabel = "node-role.kubernetes.io/control-plane";

class Operators {
 public:
  // Installs the reactors on api and starts the task that acts on what they note. api must
  // outlive the Operators.
  static std::unique_ptr<Operators> Start(k8sfake::Fake& api);
  // Stops the task; later requests to the fake get no operator work.
  ~Operators();
  Operators(const Operators&) = delete;
  Operators& operator=(const Operators&) = delete;

  // The Node of a control-plane VM (made when missing), with its address and a Ready condition.
  Status RegisterNode(const std::string& name, const std::string& address);
  // The status of the node's Ready condition ("True", "False", "Unknown").
  Status SetNodeReady(const std::string& name, const std::string& status);

  // Objects whose status the operators have filled in so far (for tests to wait on).
  uint64_t Realised() const { return realised_->load(); }

  struct State;

 private:
  Operators(k8sfake::Fake& api, std::shared_ptr<State> state);
  k8sfake::Fake& api_;
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<uint64_t>> realised_;
};

}  // namespace zt::test::cpvmemu
