// An in-memory log output for tests: keeps every entry, lets a test wait for one.
//
//   auto sink = std::make_shared<logger::MemorySink>();
//   auto log = logger::NewLoggerWith({.output = sink, .level = logger::Level::kDebug});
//   ...
//   ASSERT_TRUE(sink->WaitFor("Started", 5s));
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/sink.h"

namespace zt::server::pkg::logger {

class MemorySink final : public platform::log::Sink {
 public:
  void Write(std::string_view entry) override;

  // The entries written so far, in order.
  std::vector<std::string> Lines() const;
  // All entries as one text.
  std::string Text() const;
  void Clear();
  // Waits (at most timeout) until some entry contains text.
  bool WaitFor(std::string_view text, std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace zt::server::pkg::logger
