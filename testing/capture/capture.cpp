#include "testing/capture/capture.h"

namespace zt::test::capture {

namespace {
Result<std::unique_ptr<CaptureServer>> Make(bool tls, std::unique_ptr<CaptureServer> c,
                                            std::unique_ptr<httptest::Server>& slot,
                                            const httptest::Handler& h) {
  auto s = tls ? httptest::Server::StartTLS(h) : httptest::Server::Start(h);
  if (!s) return std::unexpected(s.error());
  slot = std::make_unique<httptest::Server>(std::move(*s));
  return c;
}
}  // namespace

Result<std::unique_ptr<CaptureServer>> CaptureServer::Start() {
  std::unique_ptr<CaptureServer> c(new CaptureServer());
  CaptureServer* p = c.get();
  return Make(false, std::move(c), p->server_,
              [p](const httptest::Request& r, httptest::ResponseWriter& w) { p->Serve(r, w); });
}

Result<std::unique_ptr<CaptureServer>> CaptureServer::StartTLS() {
  std::unique_ptr<CaptureServer> c(new CaptureServer());
  CaptureServer* p = c.get();
  return Make(true, std::move(c), p->server_,
              [p](const httptest::Request& r, httptest::ResponseWriter& w) { p->Serve(r, w); });
}

CaptureServer::~CaptureServer() {
  server_.reset();
}

std::string CaptureServer::URL() const {
  return server_->URL();
}

const std::string& CaptureServer::CAPem() const {
  return server_->CAPem();
}

void CaptureServer::SetStatus(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  answer_ = std::move(body);
}

void CaptureServer::Serve(const httptest::Request& r, httptest::ResponseWriter& w) {
  int status = 200;
  std::string answer;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(CapturedRequest{.method = r.method,
                                        .target = r.target,
                                        .path = r.path,
                                        .raw_query = r.raw_query,
                                        .content_type = r.headers.GetOr("Content-Type", ""),
                                        .body = r.body,
                                        .tls = r.tls});
    status = status_;
    answer = answer_;
  }
  cv_.notify_all();
  {
    auto wake = r.context.Done().OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !hold_ || r.context.IsDone(); });
  }
  w.WriteHeader(status);
  if (!answer.empty()) (void)w.Write(answer);
}

void CaptureServer::Hold() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

void CaptureServer::Release() {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
  }
  cv_.notify_all();
}

std::vector<CapturedRequest> CaptureServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool CaptureServer::WaitFor(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

}  // namespace zt::test::capture
