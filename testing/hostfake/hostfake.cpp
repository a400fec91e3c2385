#include "testing/hostfake/hostfake.h"

#include <optional>

#include "platform/http/server/mux.h"
#include "testing/httptest/httptest.h"

namespace zt::test::hostfake {

struct Host::Impl {
  mutable std::mutex mu;
  Reply reply;
  int drop = 0;
  std::vector<RecordedRequest> requests;
  std::optional<httptest::Server> server;
};

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() = default;

Result<std::unique_ptr<Host>> Host::Start() {
  auto impl = std::make_unique<Impl>();
  Impl* state = impl.get();
  auto handler = [state](const platform::http::server::Request& r, platform::http::server::ResponseWriter& w) {
    Reply reply;
    bool drop = false;
    {
      std::lock_guard l(state->mu);
      state->requests.push_back(RecordedRequest{r.method, r.path, r.headers, r.body});
      if (state->drop > 0) {
        --state->drop;
        drop = true;
      }
      reply = state->reply;
    }
    if (drop) {
      if (auto conn = w.Hijack()) (*conn)->Close();
      return;
    }
    if (r.path != kLifecyclePath || r.method != "POST") {
      platform::http::server::NotFound(r, w);
      return;
    }
    if (!reply.content_type.empty()) w.Header().Set("Content-Type", reply.content_type);
    w.WriteHeader(reply.status);
    (void)w.Write(reply.body);
  };
  // Client certificates are neither asked for nor needed.
  httptest::TLSOptions tls;
  tls.require_client_cert = false;
  auto srv = httptest::Server::StartTLS(handler, tls);
  if (!srv) return std::unexpected(srv.error());
  impl->server.emplace(std::move(*srv));
  return std::unique_ptr<Host>(new Host(std::move(impl)));
}

std::string Host::EndpointURL() const {
  return impl_->server->URL() + std::string(kLifecyclePath);
}

const std::string& Host::CAPem() const {
  return impl_->server->CAPem();
}

void Host::SetReply(Reply reply) {
  std::lock_guard l(impl_->mu);
  impl_->reply = std::move(reply);
}

void Host::DropNext(int n) {
  std::lock_guard l(impl_->mu);
  impl_->drop = n;
}

std::vector<RecordedRequest> Host::Requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->requests;
}

}  // namespace zt::test::hostfake
