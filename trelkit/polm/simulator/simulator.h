// The storage-policy endpoint of the simulated management server ("/polm"): its service instance,
// profile manager and placement solver in a registry of their own, over one process-wide list of
// with any placement requirement, unless a test restricts a profile (RestrictPlacement); a hub
// asked for that names no simulated datastore is answered as incompatible (a result with an error).
//
// Init registers the endpoint with the simulator (once): a service started with RegisterEndpoints
// serves it, unless it simulates a single host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"

namespace zt::trelkit::polm::simulator {

namespace sim = ::zt::trelkit::simulator;
namespace xml = ::zt::trelkit::trel25::xml;
using MOR = sim::MOR;

// The fixed unique ids of the four default profiles, in list order, and of profile 3's capability.
inline constexpr const char* kDefaultProfileIds[] = {
    "aa6d5a82-1c88-45da-85d3-3d74b91a5bad", "f4e5bade-15a2-4805-bf8e-52318c4ce443",
    "4d5f673c-536f-11e6-beb8-9e71128cae77", "c268da1b-b343-49f7-a468-b1deeb7078e0"};
inline constexpr const char* kEncryptionCapabilityId = "ad5a249d-cbc2-43af-9366-694d7664fa52";
inline constexpr const char* kPolmInstanceUuid = "77f8a2c5-0b5e-4d1e-9f3a-2f2b6c0d9e41";

// Registers the endpoint function with the simulator and stamps the default profiles (once).
void Init();

// A new storage-policy registry (namespace "polm", path "/polm") holding the service instance,
// the profile manager and the placement solver.
std::shared_ptr<sim::Registry> New();

// The profile list's current records (copies), in list order.
std::vector<xml::Value> Profiles();
// Puts the list back to the four default profiles and drops every placement restriction (tests
// and embedders that start afresh).
void ResetProfiles();
// From now on the profile fits only the datastores of those reference values: a placement check
// with it reports every other datastore with an error.
void RestrictPlacement(const std::string& profileId, std::vector<std::string> datastores);

// Appends a profile without constraints, as PolmCreate does, created by `user`, and returns its
// new unique id. An empty name, category or resource type, or a name already in the list, is
// refused (the list is unchanged).
Result<std::string> AddProfile(const std::string& name, const std::string& description, const std::string& category,
                               const std::string& resourceType, const std::string& user);

}  // namespace zt::trelkit::polm::simulator
