// Usage telemetry: the two collectors "ZELTOR" and "KELVO", each a named set of JSON callbacks;
// a push assembles a collector's payload (a JSON array of its fragments), keeps a copy of it in a
// file and posts it to the appliance's local analytics endpoint. TelemetryInit starts the push loop
// (the daily ZELTOR push looked at hourly, KELVO every 10 minutes, both on SIGUSR1) and the one-shot
// start-up event.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "server/pkg/traceevents/traceevents.h"

namespace zt::server::stats {

using CollectorType = std::string;
inline const CollectorType kCollectorZELTOR = "ZELTOR";
inline const CollectorType kCollectorKELVO = "KELVO";

// One JSON fragment and a success flag.
using TelemetryJSONCreator = std::function<std::pair<std::string, bool>()>;

// Registers fn under name in the collector; bit 0 of flags clear: the management server's instance
// id is inserted into the fragment (ZELTOR only). A name registered twice in one collector ends the
// process ("Double-registered JSON callback for <name>").
void RegisterJSONCallback(const CollectorType& collector, const std::string& name, int flags,
                          TelemetryJSONCreator fn);

// The collector's id (query key "_c") and the file that keeps a copy of its last payload.
std::string CollectorID(const CollectorType& collector);
std::string LogFile(const CollectorType& collector);

// The payload of a collector: false when a callback failed (the push is then abandoned).
bool generateJSON(const CollectorType& collector, std::string& out);
// The fragment with "crv_uuid" set (keys in byte order, numbers exactly as they were); failed when
// it is not a JSON object.
std::pair<std::string, bool> insertCRVUUID(std::string_view fragment);

// One push of the collector: true when the endpoint answered 2xx. The request ends with ctx (the
// push loop's, which StopTelemetry ends) or at PushTimeout.
bool PushSTATCLOUD(const Context& ctx, const CollectorType& collector);

// The built-in fragments.
std::pair<std::string, bool> versionNumberTelemetry();
std::pair<std::string, bool> metricsJSONCallback();
std::pair<std::string, bool> telemetryMemStats();
inline constexpr std::string_view kMemStatsName = "memory.glibc.memstats";
// The guest-cluster fragment over the mirror tables.
std::pair<std::string, bool> KelvoJSONCallback();

// Replaceable function values (the push loop and the signal task read them while tests replace
// them): the base URL (getTelemetryBaseURLInt), the management server's instance id (the persistent
// client's) and the event tracer (the one enableEventBasedTelemetry made, none before).
platform::sync::Setting<std::function<std::string()>>& GetTelemetryBaseURL();
platform::sync::Setting<std::function<std::string()>>& GetCRVInstanceUUID();
platform::sync::Setting<std::function<std::shared_ptr<pkg::traceevents::EventTracer>()>>& GetDefaultTracer();

// The real base URL: the production analytics endpoint, or ZELTORSVC_TELEMETRY_URL when the
// environment sets it (the e2e harness's capture server).
std::string getTelemetryBaseURLInt();

// Each push's time limit (60 s; tests shorten it).
platform::sync::Setting<std::chrono::milliseconds>& PushTimeout();

inline constexpr std::chrono::hours zeltorPushInterval{24};
inline constexpr std::chrono::hours zeltorPushTickInterval{1};
inline constexpr std::chrono::hours zeltorPushFailInterval{1};
inline constexpr std::chrono::minutes kelvoPushTickInterval{10};

// The push loop on the package's clock, woken also by the values of `signals` (SIGUSR1); runs until
// ctx ends. The real start subscribes SIGUSR1 itself.
void runTicker(const Context& ctx, platform::chan::Chan<int>* signals);
void enableEventBasedTelemetry(const Context& ctx);

// Starts the push loop and the start-up event task for the life of ctx; returns at once.
void TelemetryInit(const Context& ctx = Context::Background());
void StopTelemetry();

// Tests: drops every registration.
void ResetCallbacksForTest();

}  // namespace zt::server::stats
