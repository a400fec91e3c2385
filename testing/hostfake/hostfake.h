// A fake of a hypervisor host's lifecycle API endpoint: HTTPS on loopback (a fresh test CA per
// start) at "/lifecycle-api". It records every request, answers with a reply the test sets, and
// can drop the next connections unanswered to play sending failures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"

namespace zt::test::hostfake {

inline constexpr std::string_view kLifecyclePath = "/lifecycle-api";

struct RecordedRequest {
  std::string method;
  std::string path;
  platform::http::Headers headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body = R"({"jsonrpc":"2.0","id":"zeltorsvc","result":{"output":{"output":"task-1"}}})";
};

class Host {
 public:
  static Result<std::unique_ptr<Host>> Start();
  ~Host();

  // "https://127.0.0.1:PORT/lifecycle-api"
  std::string EndpointURL() const;
  // PEM of the CA that issued the host's certificate.
  const std::string& CAPem() const;

  void SetReply(Reply reply);
  // The next n requests are read and their connections closed without an answer.
  void DropNext(int n);
  std::vector<RecordedRequest> Requests() const;

  struct Impl;

 private:
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::test::hostfake
