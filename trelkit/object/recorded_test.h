// Test helpers of the wrapper tests: every call of a client recorded, and what was sent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/client.h"

namespace zt::trelkit::object::wrappertest {

using Recorder = ::zt::trelkit::property::pctest::Recorder;

// Puts a recorder in front of the client's round tripper.
inline std::shared_ptr<Recorder> Record(const trel25::ClientPtr& c) {
  auto rec = std::make_shared<Recorder>(c->RoundTripper);
  c->RoundTripper = rec;
  return rec;
}

// How many calls of method were sent.
inline size_t SentCount(const Recorder& rec, std::string_view method) {
  size_t n = 0;
  for (const std::string& m : rec.Methods()) n += m == method ? 1 : 0;
  return n;
}

// The request XML of the last call of method ("" when none was sent).
inline std::string LastXml(const Recorder& rec, std::string_view method) {
  std::string out;
  for (const property::pctest::SentCall& c : rec.Calls())
    if (c.method == method) out = c.xml;
  return out;
}

}  // namespace zt::trelkit::object::wrappertest
