// The simulator package's state: the default registry, the switches read from the environment
// at start-up, the default login, the prepared login fault, the internal session of in-process
// calls and the settings an embedder may change before it starts a service.
//
// Init() runs once, on the start-up task, after the type registry's start-up
// (typereg::InitTypeRegistry) and before any simulated object exists.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <string>

#include "platform/task/task.h"
#include "trelkit/simulator/context.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/simulator/registry.h"

namespace zt::trelkit::simulator {

// Reads the environment switches and builds the package's values (once; later calls do nothing).
// This starts the simulator's core; the libraries above it have a start-up of their own that
// starts the ones below first (InitInventory, inventory.h; InitVMs, vms.h), and BuildInventory
// runs them all.
void Init();

// The process-wide default registry (namespace "trel25", path "/sdk").
Registry& Map();
std::shared_ptr<Registry> MapPtr();
// Replaces the default registry by a new, empty one (a service builds its inventory into it);
// answers the new one.
std::shared_ptr<Registry> ResetMap();

// CRVSIM_LOCKER is not "false". The switch is read and reported, but object locks are taken either
// way: without them concurrent calls would change one object's record unsynchronised.
bool EnableLocker();
// CRVSIM_SECURE_COOKIES is "true".
bool SecureCookies();
// CRVSIM_HOST_PORT_UNIQUE is "true": every new host takes the next port of the template's
// counter. The setter is for embedders and tests, before hosts are made.
bool HostPortUnique();
void SetHostPortUnique(bool on);

// The login a service accepts when its embedder gives none: user name "user" and a random
// password made at start-up (never a built-in one).
struct Login {
  std::string Username;
  std::string Password;
};
const Login& DefaultLogin();

// "ServerFaultCode", "Login failure", an empty InvalidLogin.
xml::Value invalidLogin();

// The session of in-process calls (a random key, a registry of its own).
const Session& internalSession();

// The idle timeout of sessions; zero (the default) turns the idle watch off.
std::chrono::milliseconds SessionIdleTimeout();
void SetSessionIdleTimeout(std::chrono::milliseconds d);

// Trace: every SOAP request body and reply is written to standard error (secrets masked).
extern std::atomic<bool> Trace;

// Writes one line to the process's standard log (standard error, with the date and time).
void Logf(std::string_view line);

// The background tasks of the package (task bodies, idle watches).
platform::task::TaskGroup& Background();
// Ends the background tasks and joins them; a program calls it before it exits.
void Shutdown();

// The injected HTTP status of the next SOAP request (200: none).
extern std::atomic<int> StatusSDK;

// The property reads' internal outcomes: a path element that names no member, an empty member.
const Error& errMissingField();  // "missing field"
const Error& errEmptyField();    // "empty field"

// The managed-entity record types in their fixed order (ManagedEntity, Folder, StoragePod, ...,
// BrannixDistributedVirtualSwitch); container views widen a type by the records that embed it.
std::span<const std::string_view> Entities();

// The mirror record of a managed-object type (throws when there is none).
const xml::TypeDescription* MirrorType(std::string_view name);

// The directory below which every simulated datastore lies (crvsim's -datastore-root). When
// none was set, a private temporary folder (mode 0700) made on first use and removed, with what it
// holds, when the process exits.
std::string DatastoreRoot();
// Sets the datastore root: an existing directory (made absolute and clean), or "" for the private
// folder again. Existing datastores are not moved. Error when dir is not a directory.
Status SetDatastoreRoot(std::string_view dir);

// A random (version 4) UUID in its 36-character lower-case form.
std::string NewUUID();

// A uniform draw from [0, n) (n > 0) of the package's one pseudo-random source, shared by every
// random choice of the simulated objects (a new VM's host, placement picks); safe from any task.
size_t RandomIndex(size_t n);
// A standard normal draw (mean 0, deviation 1) of the same source.
double RandomNormal();

}  // namespace zt::trelkit::simulator
