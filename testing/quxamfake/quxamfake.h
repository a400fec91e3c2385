// A fake of the management server's host agent manager ("/quxam/sdk", namespace "quxam") on the
// simulator's address: the agent manager object, agencies with their configuration (name, scope)
// and agents with their runtime info. A call on an agency or agent that is gone is answered with
// ManagedObjectNotFound (the simulator's dispatch does that for any unknown reference). Tests can
// make the calls of one method on one object answer an HTTP status (a transport failure) or a
// SOAP fault.
//
// CreateAgency deploys the agency's agent VMs into the simulator it runs in, through the
// simulator's own methods in process (CreateVM_Task, PowerOnVM_Task, PowerOffVM_Task,
// Destroy_Task), before it answers:
//   - agents: per compute resource of the scope (every one must be known to the simulator, else
//     the fault InvalidAgencyScope), the extended configuration's placement count of agents on
//     the resource's hosts in turn (the turn goes on from agency to agency), or without one an
//     agent per host;
//   - each VM in the folder of "folders" for the resource's datacenter (else the datacenter's VM
//     folder), the pool of "resourcePools" for the resource (else its root pool), on the first
//     "agentVmDatastore" (else the host's first datastore), with one network card per network of
//     the extended configuration's "vmNetworkMapping" (else of "agentVmNetwork"), in that order,
//     none when there is none; named "<agentName> (<n>)", or "<agentName>-<uuid>" with
//     "useUuidVmName"; 2 processors, 2048 MB;
//   - the OVF package is not fetched: its URL is only a name, kept in the VM's extra
//     configuration under kOvfPackageUrlKey; each OVF environment property becomes the option
//     "guestinfo.<key>". An empty URL deploys nothing (the issue CannotAccessAgentOVF);
//   - with "manuallyMarkAgentVmAvailableAfterProvisioning" the VM stays powered off behind the
//     agent's VM hook (state "provisioned") until MarkAsAvailable; otherwise, and after that, it
//     is powered on while the goal state is "enabled" and off while it is "disabled"; the goal
//     "uninstalled" destroys it. Resolve brings the VM back to the goal (deploys it again when it
//     is gone);
//   - the runtime info is read at each query: the VM, its power state, host, pool, folder, the hook
//     and the issues that follow (VmNotDeployed and its kinds, VmOrphaned for a VM removed behind
//     the fake's back, VmPoweredOff, VmSuspended, VmPoweredOn, HostInMaintenanceMode for a VM that
//     cannot run on its host), status green, yellow or red; counted agents avoid hosts in
//     maintenance mode while the resource has others;
//   - Update stores the new configuration; a new OVF package URL or environment replaces the
//     agents' VMs (behind the hook again with the manual mark); DestroyAgency powers off and
//     destroys the agency's VMs.
// Agencies and agents that a test adds directly (AddAgency, AddAgent) deploy nothing.
//
//   quxamfake::Init();   // before the simulator serves (once)
//   ... a simulator started with RegisterEndpoints serves "/quxam/sdk" ...
//   MOR a = quxamfake::AddAgency("brannix-zqsv-apiserver", {cluster});
//   quxamfake::FailWithStatus("DestroyAgency", a, 503);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::test::quxamfake {

using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;
namespace xml = ::zt::trelkit::trel25::xml;

inline constexpr const char* kPath = "/quxam/sdk";
// The extra-configuration key of an agent VM that holds its agency's OVF package URL.
inline constexpr std::string_view kOvfPackageUrlKey = "quxam.ovfPackageUrl";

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

// Changes the agency's goal state ("enabled", "disabled", "uninstalled") and brings its agent VMs
// to it, as the agent manager's enable, disable and uninstall do.
void SetGoalState(const MOR& agency, const std::string& goalState);
// The agents of an agency, in order (empty for an unknown one).
std::vector<MOR> AgentsOf(const MOR& agency);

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
