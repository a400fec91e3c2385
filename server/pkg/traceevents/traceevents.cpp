#include "server/pkg/traceevents/traceevents.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/http/server/server.h"
#include "platform/json/writer.h"
#include "platform/timex/clock.h"
#include "platform/uuid/uuid.h"

namespace zt::server::pkg::traceevents {
namespace {

namespace client = ::zt::platform::http::client;
namespace json = ::zt::platform::json;

constexpr auto kClientTimeout = std::chrono::seconds(10);
// The collector answers with short texts; a longer error body is refused rather than read whole.
constexpr uint64_t kMaxResponseBytes = 1 << 20;

const Error& ErrNotConfigured() {
  static const Error e =
      errors::New("tracer configuration is not configured. Populate all EventTracer's configuration");
  return e;
}

}  // namespace

std::string EncodeTelemetryEntries(const std::vector<TelemetryEntry>& entries) {
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (const auto& e : entries) {
    w.BeginObject();
    w.Key("@type").String(e.Table);
    w.Key("version").String(e.Version);
    w.Key("specversion").String(e.CloudEventSpecVersion);
    w.Key("type").String(e.EventType);
    w.Key("source").String(e.Source);
    w.Key("id").String(e.ID);
    w.Key("time").String(e.Time);
    w.Key("data").String(e.Data);
    w.EndObject();
  }
  w.EndArray();
  out.push_back('\n');
  return out;
}

Status postEvents(const Context& ctx, const client::Client& c, const std::string& url,
                  const std::vector<TelemetryEntry>& entries) {
  client::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  req.body = EncodeTelemetryEntries(entries);
  ZT_TRY(auto resp, c.Do(ctx, req));
  if (resp.status >= 200 && resp.status <= 299) return {};
  std::string status_line = std::to_string(resp.status);
  status_line.push_back(' ');
  status_line += platform::http::server::StatusText(resp.status);
  return errors::Fail(errors::New(::fmt::format("{}: {}", status_line, resp.body)));
}

platform::sync::Setting<PostRequestFn>& postRequest() {
  static auto* s = new platform::sync::Setting<PostRequestFn>("traceevents.postRequest", postEvents);
  return *s;
}

std::string BuildDatahiveCrvunitEndpoint(bool production) {
  return ::fmt::format("http://127.0.0.1:15080/analytics/telemetry/{}/api/hyper/send",
                       production ? "ph" : "ph-stg");
}

Result<EventTracer> NewEventTracer(std::string collectorID, std::string table, std::string serviceID,
                                   std::string serviceVersion, std::string telemetryURL) {
  client::Options opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kClientTimeout);
  opts.max_response_bytes = kMaxResponseBytes;
  ZT_TRY(auto c, client::Client::Create(opts));
  EventTracer t(std::move(c));
  t.collectorID = std::move(collectorID);
  t.table = std::move(table);
  t.serviceID = std::move(serviceID);
  t.serviceVersion = std::move(serviceVersion);
  t.telemetryURL = std::move(telemetryURL);
  ZT_CHECK(t.verifyConfig());
  return t;
}

Status EventTracer::verifyConfig() const {
  if (collectorID.empty() || table.empty() || serviceID.empty() || serviceVersion.empty() ||
      telemetryURL.empty()) {
    return errors::Fail(ErrNotConfigured());
  }
  return {};
}

std::vector<TelemetryEntry> EventTracer::telemetryEntries(const std::vector<CloudEvent>& events) const {
  std::vector<TelemetryEntry> out;
  out.reserve(events.size());
  for (const auto& ev : events) {
    TelemetryEntry e;
    e.Table = table;
    e.Version = serviceVersion;
    e.CloudEventSpecVersion = ev.SpecVersion;
    e.EventType = ev.Type;
    e.Source = ev.Source;
    e.ID = ev.ID.empty() ? platform::uuid::New() : ev.ID;
    e.Time = ev.Time ? timex::FormatRFC3339(*ev.Time) : timex::FormatRFC3339(timex::RealClock().Now());
    e.Data = ev.Data;
    out.push_back(std::move(e));
  }
  return out;
}

Status EventTracer::pushTelemetryEntries(const Context& ctx, const std::vector<TelemetryEntry>& entries) {
  telemetryURL = SetQueryValues(telemetryURL, {{"_c", collectorID}, {"_i", serviceID}});
  return postRequest().Get()(ctx, client, telemetryURL, entries);
}

Status EventTracer::SendEvents(const Context& ctx, const std::vector<CloudEvent>& events) {
  ZT_CHECK(verifyConfig());
  if (events.empty()) return {};
  return pushTelemetryEntries(ctx, telemetryEntries(events));
}

}  // namespace zt::server::pkg::traceevents
