#include "server/pkg/logger/logger.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::pkg::logger {

Logger WithCtxOpID(const Context& ctx, const Logger& log) {
  std::string id = opid::OpID(ctx);
  if (id.empty()) return log;
  return log.WithField("opID", std::move(id));
}

Logger WithCtxMarkers(const Context& ctx, const Logger& log) {
  const Markers* markers = ctx.Value(kLogMarkersKey);
  if (markers == nullptr || markers->empty()) return log;
  return log.WithFields(*markers);
}

Logger GetFromContext(const Context& ctx) {
  const Logger* log = ctx.Value(kLoggerKey);
  if (log == nullptr) return StandardLogger();
  return WithCtxOpID(ctx, *log);
}

Context WithMarkers(const Context& ctx, const Markers& markers) {
  Markers merged;
  if (const Markers* existing = ctx.Value(kLogMarkersKey)) merged = *existing;
  for (const auto& [name, value] : markers)
    merged[name] = value;
  return ctx.WithValue(kLogMarkersKey, std::move(merged));
}

Markers GetMarkers(const Context& ctx) {
  const Markers* markers = ctx.Value(kLogMarkersKey);
  return markers ? *markers : Markers{};
}

}  // namespace zt::server::pkg::logger
