#include "server/debug/assert.h"

#include <vector>

#include "platform/fmt/duration.h"
#include "platform/strings/strings.h"
#include "server/logger/logger.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::debug {

std::string DescribeContext(const Context& ctx) {
  std::vector<std::string> parts;
  if (std::string id = pkg::opid::OpID(ctx); !id.empty()) parts.push_back("opID=" + id);
  if (auto left = ctx.Remaining()) {
    parts.push_back("deadline=" + platform::gofmt::FormatDuration(
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(*left)));
  }
  if (auto err = ctx.Err()) parts.push_back("err=" + err->Message());
  if (parts.empty()) return "context.Background";
  return "context[" + platform::strings::Join(parts, " ") + "]";
}

namespace detail {

void LogAssert(const Context& ctx, const std::source_location& where, const std::string& values) {
  logger::CtxLog(ctx).Log(
      pkg::logger::Level::kError, where,
      platform::gofmt::Sprintf("The system has encountered an unexpected error and may be unstable.\n"
                               "---PLEASE FILE A BUG REPORT IF YOU SEE THIS MESSAGE---\n"
                               "Context: %+v Error: %+v",
                               DescribeContext(ctx), values));
}

}  // namespace detail
}  // namespace zt::server::debug
