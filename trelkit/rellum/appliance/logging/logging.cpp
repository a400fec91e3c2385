#include "trelkit/rellum/appliance/logging/logging.h"

namespace zt::trelkit::rellum::appliance::logging {

Status Decode(const json::Value& v, Forwarding& out) {
  ZT_CHECK(rest::ExpectObject(v, "logging.Forwarding"));
  ZT_CHECK(rest::Member(v, "hostname", out.Hostname));
  ZT_CHECK(rest::Member(v, "port", out.Port));
  return rest::Member(v, "protocol", out.Protocol);
}

void Encode(json::Writer& w, const Forwarding& f) {
  w.BeginObject();
  rest::PutNonEmpty(w, "hostname", f.Hostname);
  rest::PutNonEmpty(w, "port", f.Port);
  rest::PutNonEmpty(w, "protocol", f.Protocol);
  w.EndObject();
}

rest::Resource Manager::getManagerResource() const {
  return Client->Resource(kForwardingPath);
}

Result<std::vector<Forwarding>> Manager::Forwarding(const Context& ctx) {
  std::vector<logging::Forwarding> out;
  ZT_CHECK(Client->Do(ctx, getManagerResource().Request("GET"), out));
  return out;
}

}  // namespace zt::trelkit::rellum::appliance::logging
