// Shipping log entries to Elasticsearch.
//
//   ZT_CHECK(hooks::AddESHookToLogger(log, "zeltorsvc", hostName, esHost, esPort));
//
// Every entry of level debug or more severe then also goes to the index as one JSON document:
//   {"Host":"appliance-1","@timestamp":"2024-03-05T10:20:30.123456789Z","Message":"Started",
//    "Data":{"opID":"5f3a01c2"},"Level":"INFO"}
// Logging never waits for the endpoint: Fire puts the document into a bounded queue that one
// sender task empties; when the queue is full the document is dropped and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "platform/task/task.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::pkg::logger::hooks {

namespace errors = ::zt::platform::errors;

// The Elasticsearch operations the hook needs.
class ESClient {
 public:
  virtual ~ESClient() = default;
  // The HTTP status of asking whether the index exists (2xx: it does, 404: it does not).
  virtual Result<int> IndexExists(const Context& ctx, std::string_view index) = 0;
  // The HTTP status of creating the index.
  virtual Result<int> CreateIndex(const Context& ctx, std::string_view index) = 0;
  // Adds one document to the index; an answer outside 2xx is an error.
  virtual Status IndexDocument(const Context& ctx, std::string_view index, std::string document) = 0;
};

using NewESClientFunc = std::function<Result<std::shared_ptr<ESClient>>(const std::string& endpoint)>;
// A client over HTTP whose only address is endpoint ("http://host:port").
Result<std::shared_ptr<ESClient>> newESClient(const std::string& endpoint);
// The function AddESHookToLogger makes its client with (newESClient unless replaced by a test).
platform::sync::Setting<NewESClientFunc>& newESClientFn();

// The document of one entry (members Host, @timestamp, Message, Data, Level, in this order).
std::string ESDocument(const Entry& entry, std::string_view host);

struct ESHookOptions {
  // Attempts to create the hook, and the pause after a failed one.
  int attempts = 60;
  std::chrono::milliseconds retryDelay{1000};
  // Documents waiting for the sender; more are dropped.
  size_t queueCapacity = 1024;
  // Ends the attempts early (and the pause between them) when it ends.
  Context ctx = Context::Background();
};

class ESHook final : public Hook {
 public:
  // Makes sure the index exists (creating it after a 404), then starts the sender task.
  static Result<std::shared_ptr<ESHook>> Create(const Context& ctx, std::shared_ptr<ESClient> client,
                                                std::string host, std::vector<Level> levels,
                                                std::string index, size_t queueCapacity);
  // Stops the sender (a send in progress is cancelled); documents still queued are not sent.
  ~ESHook() override;
  ESHook(const ESHook&) = delete;
  ESHook& operator=(const ESHook&) = delete;

  std::vector<Level> Levels() const override { return levels_; }
  Status Fire(const Entry& entry) override;

  const std::string& Index() const { return index_; }
  // Documents dropped because the queue was full, sent successfully, and refused or failed.
  uint64_t Dropped() const { return dropped_.load(); }
  uint64_t Sent() const { return sent_.load(); }
  uint64_t Failed() const { return failed_.load(); }

 private:
  ESHook(std::shared_ptr<ESClient> client, std::string host, std::vector<Level> levels, std::string index,
         size_t queueCapacity);
  void SendLoop(const Context& ctx);

  std::shared_ptr<ESClient> client_;
  std::string host_;
  std::vector<Level> levels_;
  std::string index_;
  std::atomic<uint64_t> dropped_{0}, sent_{0}, failed_{0};
  platform::chan::Chan<std::string> queue_;
  platform::task::TaskGroup sender_{Context::Background()};  // last: joined before the rest goes
};

// Adds an ESHook for the endpoint "http://<esHost>:<esPort>" to log: the levels panic to debug, the
// index name in lower case. Up to options.attempts attempts with options.retryDelay between them;
// the last error is returned after the last one.
Status AddESHookToLogger(const Logger& log, std::string_view index, std::string_view hostName,
                         std::string_view esHost, std::string_view esPort, const ESHookOptions& options = {});

}  // namespace zt::server::pkg::logger::hooks
