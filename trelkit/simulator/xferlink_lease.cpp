#include "trelkit/simulator/xferlink_lease.h"

#include <fmt/format.h>

#include "platform/file/file.h"
#include "platform/http/server/mux.h"
#include "platform/sync/mutex.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace http = ::zt::platform::http::server;

namespace {

// The leases from their creation until they are completed or aborted, by reference value.
struct LeaseTable {
  platform::sync::Mutex mu{"simulator.xferlinkLease"};
  std::map<std::string, std::shared_ptr<HttpXferlinkLease>> leases;
};

LeaseTable& xferlinkLease() {
  static LeaseTable t;
  return t;
}

std::shared_ptr<HttpXferlinkLease> findLease(const std::string& id) {
  LeaseTable& t = xferlinkLease();
  std::lock_guard lk(t.mu);
  auto it = t.leases.find(id);
  return it == t.leases.end() ? nullptr : it->second;
}

void endLease(HttpXferlinkLease& lease, Context& ctx) {
  const MOR ref = lease.Reference();
  if (ctx.Session && ctx.Session->Registry) {
    ctx.Session->Registry->Remove(&ctx, ref);
  } else {
    internalSession().Registry->Remove(&ctx, ref);
  }
  LeaseTable& t = xferlinkLease();
  std::lock_guard lk(t.mu);
  t.leases.erase(ref.Value);
}

}  // namespace

HttpXferlinkLease::HttpXferlinkLease(xml::Value mo) : Object(std::move(mo)) {}

const Operations& HttpXferlinkLease::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("HttpXferlinkLeaseComplete", Op(&HttpXferlinkLease::HttpXferlinkLeaseComplete));
    o.Add("HttpXferlinkLeaseAbort", Op(&HttpXferlinkLease::HttpXferlinkLeaseAbort));
    o.Add("HttpXferlinkLeaseProgress", Op(&HttpXferlinkLease::HttpXferlinkLeaseProgress));
    return o;
  }();
  return ops;
}

std::shared_ptr<HttpXferlinkLease> NewHttpXferlinkLease(Context& ctx, const MOR& entity) {
  auto lease = std::make_shared<HttpXferlinkLease>(xml::Value::Zero(*MirrorType("HttpXferlinkLease")));
  xml::Value& info = Field(lease->Mo(), "Info")->Fill();
  SetRefField(info, "Entity", entity);
  info.FieldByName("LeaseTimeout")->SetInt(30000);
  Field(lease->Mo(), "State")->SetStr("ready");
  // The lease's id is the capability of its URLs: random, and free of the session's key.
  trel25::mo::SetReference(lease->Mo(), MOR{"HttpXferlinkLease", NewUUID()});
  const Session& session = ctx.Session ? *ctx.Session : internalSession();
  session.Put(lease, &ctx);
  LeaseTable& t = xferlinkLease();
  std::lock_guard lk(t.mu);
  t.leases[lease->Reference().Value] = lease;
  return lease;
}

xml::Value HttpXferlinkLease::HttpXferlinkLeaseComplete(Context& ctx, const xml::Value&) {
  endLease(*this, ctx);
  return ResponseBody(mdesc::HttpXferlinkLeaseCompleteBody, xml::Value::Zero(mdesc::HttpXferlinkLeaseCompleteResponse));
}

xml::Value HttpXferlinkLease::HttpXferlinkLeaseAbort(Context& ctx, const xml::Value&) {
  endLease(*this, ctx);
  return ResponseBody(mdesc::HttpXferlinkLeaseAbortBody, xml::Value::Zero(mdesc::HttpXferlinkLeaseAbortResponse));
}

xml::Value HttpXferlinkLease::HttpXferlinkLeaseProgress(Context&, const xml::Value& req) {
  Field(Mo(), "TransferProgress")->SetInt(req.FieldByName("Percent")->Int());
  return ResponseBody(mdesc::HttpXferlinkLeaseProgressBody, xml::Value::Zero(mdesc::HttpXferlinkLeaseProgressResponse));
}

void ServeXFERLINK(const http::Request& r, http::ResponseWriter& w) {
  std::string_view path = r.path;
  size_t last = path.rfind('/');
  std::string device(last == std::string_view::npos ? path : path.substr(last + 1));
  std::string_view head = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  size_t before = head.rfind('/');
  std::string id(before == std::string_view::npos ? head : head.substr(before + 1));

  std::shared_ptr<HttpXferlinkLease> lease = findLease(id);
  if (!lease) {
    Logf(fmt::format("invalid XFERLINK lease: {}", id));
    return http::WriteError(w, "404 page not found", 404);
  }
  auto file = lease->files.find(device);
  if (file == lease->files.end()) {
    Logf(fmt::format("invalid XFERLINK device id: {}", device));
    return http::WriteError(w, "404 page not found", 404);
  }
  int status = 200;
  std::string message;
  if (r.method == "GET") {
    Result<std::string> content = platform::file::ReadFile(file->second);
    if (!content) return http::WriteError(w, "404 page not found", 404);
    Status written = w.Write(*content);
    message = written ? fmt::format("transferred {} bytes", content->size()) : written.error().Message();
    if (!written) status = 500;
  } else if (r.method == "PUT" || r.method == "POST") {
    message = fmt::format("transferred {} bytes", r.body.size());
  } else {
    status = 405;
    message = "transferred 0 bytes";
  }
  if (Trace) Logf(fmt::format("xferlink {} {}: {}", r.method, file->second, message));
  w.WriteHeader(status);
}

}  // namespace zt::trelkit::simulator
