#include "server/pkg/async/global_operation.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/fmt/gofmt.h"
#include "platform/verify/verify.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::async {

namespace gofmt = ::zt::platform::gofmt;
namespace verify = ::zt::platform::verify;

Status ZELTORGlobalOperation::Begin(const Context& ctx) {
  {
    std::unique_lock l(mu_);
    if (!ctx.IsDone() && cv_.wait(l, ctx.Done().StopToken(), [&] { return !opCh_.has_value(); })) {
      opCh_ = std::chrono::steady_clock::now();
      return {};
    }
  }
  return platform::errors::Fail(platform::errors::New(gofmt::Sprintf("timed out waiting to %s", op_)));
}

void ZELTORGlobalOperation::End(const Context& ctx) {
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard l(mu_);
    if (!opCh_) {
      verify::Panic(gofmt::Sprintf("end called before begin for op %s", op_));
    }
    started = *opCh_;
    opCh_.reset();
  }
  cv_.notify_one();
  auto took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  server::logger::CtxLog(ctx).Debugf("Operation %s took %s", op_, took);
}

Status ZELTORGlobalOperation::Run(const Context& ctx, std::chrono::nanoseconds timeout,
                                  const std::function<Status(const Context&)>& fn) {
  auto [child, cancel] = platform::context::WithTimeout(ctx, timeout);
  if (auto st = Begin(child); !st) {
    cancel();
    return st;
  }
  struct Release {
    ZELTORGlobalOperation& op;
    const Context& ctx;
    const platform::context::CancelFunc& cancel;
    ~Release() {
      op.End(ctx);
      cancel();
    }
  } release{*this, child, cancel};
  return fn(child);
}

ZELTORGlobalOperation& GetGlobalOperationHandle(std::string_view name) {
  struct Registry {
    platform::sync::Mutex mu{"global operation registry"};
    std::map<std::string, std::unique_ptr<ZELTORGlobalOperation>, std::less<>> handles;
  };
  // Never destroyed: handles may be in use by tasks still running while the process exits.
  static Registry* const registry = new Registry;
  std::lock_guard l(registry->mu);
  auto it = registry->handles.find(name);
  if (it == registry->handles.end()) {
    it = registry->handles
             .emplace(std::string(name), std::make_unique<ZELTORGlobalOperation>(std::string(name)))
             .first;
  }
  return *it->second;
}

}  // namespace zt::server::pkg::async
