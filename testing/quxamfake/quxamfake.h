// A fake of the management server's host agent manager ("/quxam/sdk", namespace "quxam") on the
// simulator's address: the agent manager object, agencies with their configuration (name, scope)
// and agents with their runtime info. A call on an agency or agent that is gone is answered with
// ManagedObjectNotFound (the simulator's dispatch does that for any unknown reference). Tests can
// make the calls of one method on one object answer an HTTP status (a transport failure) or a
// SOAP fault.
//
//   quxamfake::Init();   // before the simulator serves (once)
//   ... a simulator started with RegisterEndpoints serves "/quxam/sdk" ...
//   MOR a = quxamfake::AddAgency("brannix-zqsv-apiserver", {cluster});
//   quxamfake::FailWithStatus("DestroyAgency", a, 503);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::test::quxamfake {

using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;
namespace xml = ::zt::trelkit::trel25::xml;

inline constexpr const char* kPath = "/quxam/sdk";

// Registers the endpoint with the simulator (once).
void Init();
// Forgets agencies, agents, failures and the destroy log (the endpoint of a running simulator too).
void Reset();

// An agency with that configuration record (a record of the AgencyConfigInfo family); its reference.
MOR AddAgencyConfig(xml::Value config);
// An agency named name whose scope is a compute-resource scope of those resources, or, with
// scope nullopt, an agency without scope.
MOR AddAgency(const std::string& name, std::optional<std::vector<MOR>> computeResources);
// An agent of the agency with that runtime info (an AgentRuntimeInfo record); its reference.
MOR AddAgent(const MOR& agency, xml::Value runtimeInfo);
// The agency or agent is gone from now on (its calls answer ManagedObjectNotFound); it stays in
// the agent manager's agency list, as an agency that disappears between a list and a query.
void Vanish(const MOR& ref);

// Calls of method on target answer the HTTP status (no SOAP body).
void FailWithStatus(const std::string& method, const MOR& target, int status);
// Calls of method on target answer a SOAP fault of that text (detail: SystemError).
void FailWithFault(const std::string& method, const MOR& target, const std::string& faultString);

// The agencies whose destruction was accepted, in order.
std::vector<MOR> Destroyed();
// The agencies created through CreateAgency, in order, with the initial goal states.
struct Created {
  MOR Agency;
  std::string InitialGoalState;
};
std::vector<Created> CreatedAgencies();

}  // namespace zt::test::quxamfake
