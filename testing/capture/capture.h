// An HTTP capture server on loopback: it records every request (method, target, content type and
// body) and answers with a status the test chooses. It stands in for the appliance's local
// analytics endpoint, which receives the telemetry pushes.
//
//   auto cap = capture::CaptureServer::Start();
//   ... push to cap->URL() + "/analytics/telemetry/ph/api/hyper/send" ...
//   ASSERT_TRUE(cap->WaitFor(1, 10s));
//   EXPECT_EQ(cap->Requests()[0].body, "[...]");
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/httptest/httptest.h"

namespace zt::test::capture {

struct CapturedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string raw_query;
  std::string content_type;
  std::string body;
  bool tls = false;
};

class CaptureServer {
 public:
  // A plain HTTP server on 127.0.0.1, or an HTTPS one with a certificate of a fresh test CA.
  static Result<std::unique_ptr<CaptureServer>> Start();
  static Result<std::unique_ptr<CaptureServer>> StartTLS();
  ~CaptureServer();

  std::string URL() const;
  const std::string& CAPem() const;

  // The status of the following answers (200 until set) and their body.
  void SetStatus(int status, std::string body = {});
  // While held, requests are recorded but not answered until Release (or the client goes away).
  void Hold();
  void Release();

  std::vector<CapturedRequest> Requests() const;
  // Waits (real time, at most timeout) until at least n requests were recorded.
  bool WaitFor(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  CaptureServer() = default;
  void Serve(const httptest::Request& r, httptest::ResponseWriter& w);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<CapturedRequest> requests_;
  int status_ = 200;
  bool hold_ = false;
  std::string answer_;
  std::unique_ptr<httptest::Server> server_;
};

}  // namespace zt::test::capture
