// Usage telemetry: CloudEvents records turned into the local analytics collector's entries and
// posted to it in one request per batch.
//
//   auto tracer = traceevents::NewEventTracer("zeltor-stats", "zeltor_usage", installID, version,
//                                             traceevents::BuildDatahiveCrvunitEndpoint(production));
//   ZT_CHECK(tracer->SendEvents(ctx, events));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "platform/http/client/client.h"
#include "platform/timex/rfc3339.h"

namespace zt::server::pkg::traceevents {

namespace errors = ::zt::platform::errors;
namespace http = ::zt::platform::http;
namespace timex = ::zt::platform::timex;

// The small part of a CloudEvents record the collector needs.
struct CloudEvent {
  std::string SpecVersion = "1.0";
  std::string Type{};
  std::string Source{};
  std::string ID{};                        // empty: a fresh random UUID each time the event is sent
  std::optional<timex::ZonedTime> Time{};  // none: the time of sending (UTC)
  std::string Data{};                      // the encoded data; sent as a JSON string
};

// One entry as posted to the collector (JSON members in this order).
struct TelemetryEntry {
  std::string Table{};                  // "@type"
  std::string Version{};                // "version"
  std::string CloudEventSpecVersion{};  // "specversion"
  std::string EventType{};              // "type"
  std::string Source{};                 // "source"
  std::string ID{};                     // "id"
  std::string Time{};                   // "time": RFC 3339, whole seconds, the time's own offset
  std::string Data{};                   // "data"
  bool operator==(const TelemetryEntry&) const = default;
};

// The body of a post: the entries as one JSON array with <, > and & escaped, and a line feed.
std::string EncodeTelemetryEntries(const std::vector<TelemetryEntry>& entries);

// Posts entries to url with client. Success is a 2xx answer; another answer is the error
// "<status line>: <body>" (e.g. "400 Bad Request: bad").
using PostRequestFn =
    std::function<Status(const Context& ctx, const http::client::Client& client, const std::string& url,
                         const std::vector<TelemetryEntry>& entries)>;
Status postEvents(const Context& ctx, const http::client::Client& client, const std::string& url,
                  const std::vector<TelemetryEntry>& entries);
// The function SendEvents posts with (postEvents unless replaced, e.g. by a test).
platform::sync::Setting<PostRequestFn>& postRequest();

// "http://127.0.0.1:15080/analytics/telemetry/ph/api/hyper/send" for a production installation,
// ".../ph-stg/api/hyper/send" otherwise.
std::string BuildDatahiveCrvunitEndpoint(bool production);

// Used by one task at a time: SendEvents rewrites the tracer's URL.
class EventTracer {
 public:
  // Checks the configuration again, then posts all events in one request; nothing for no events.
  Status SendEvents(const Context& ctx, const std::vector<CloudEvent>& events);

  // The collector URL, with "_c" and "_i" in its query after the first send.
  const std::string& TelemetryURL() const { return telemetryURL; }
  // The entries the events become (fresh ids and times for events without them).
  std::vector<TelemetryEntry> telemetryEntries(const std::vector<CloudEvent>& events) const;

 private:
  friend Result<EventTracer> NewEventTracer(std::string collectorID, std::string table, std::string serviceID,
                                            std::string serviceVersion, std::string telemetryURL);
  EventTracer(http::client::Client c) : client(std::move(c)) {}
  Status verifyConfig() const;
  Status pushTelemetryEntries(const Context& ctx, const std::vector<TelemetryEntry>& entries);

  std::string collectorID;
  std::string table;
  std::string serviceID;
  std::string serviceVersion;
  std::string telemetryURL;
  http::client::Client client;  // 10-second time-out
};

// The error "tracer configuration is not configured. Populate all EventTracer's configuration" when
// a text or the URL is empty.
Result<EventTracer> NewEventTracer(std::string collectorID, std::string table, std::string serviceID,
                                   std::string serviceVersion, std::string telemetryURL);

// The URL with the query keys set (replacing their values); the query is encoded again with keys
// in sorted order and values escaped, and the fragment kept.
std::string SetQueryValues(std::string_view url,
                           const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace zt::server::pkg::traceevents
