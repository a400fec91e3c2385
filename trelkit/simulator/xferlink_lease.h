// Transfer leases of imports: a lease names the imported entity, lists one device URL per
// file-backed device and maps each device file name to its local file. The URLs
// ("/xferlink/<lease id>/<file name>") are capabilities: the lease id is random and names no
// session; they answer until the lease is completed or aborted. Uploads are read and discarded,
// downloads read the mapped file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/http/server/server.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// The path prefix of the device URLs.
inline constexpr std::string_view kXferlinkPrefix = "/xferlink/";

class HttpXferlinkLease : public Object {
 public:
  explicit HttpXferlinkLease(xml::Value mo);
  const Operations& Ops() const override;

  // Device file name -> local path; filled by the lease's maker before its URLs are handed out,
  // never changed afterwards.
  std::map<std::string, std::string> files;

  xml::Value HttpXferlinkLeaseComplete(Context& ctx, const xml::Value& req);
  xml::Value HttpXferlinkLeaseAbort(Context& ctx, const xml::Value& req);
  xml::Value HttpXferlinkLeaseProgress(Context& ctx, const xml::Value& req);
};

// A new lease in state "ready" for entity (info.leaseTimeout 30000), put into the request's
// session (the internal session without one) under a random reference value, and entered into the
// process's lease table.
std::shared_ptr<HttpXferlinkLease> NewHttpXferlinkLease(Context& ctx, const MOR& entity);

// The device URLs: GET copies the mapped file (404 when it cannot be opened), PUT and POST read
// and discard the body, other methods 405; an unknown lease or device 404 "404 page not found".
void ServeXFERLINK(const platform::http::server::Request& r, platform::http::server::ResponseWriter& w);

}  // namespace zt::trelkit::simulator
