#include "server/rellum/impl/zeltor/session.h"

#include <any>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "rellumlib/rellum/std/errors/errors.h"
#include "platform/json/writer.h"
#include "rellumrt/core/context.h"
#include "rellumrt/security/identity.h"
#include "server/logger/logger.h"
#include "server/rellum/auth/auth.h"
#include "server/rellum/auth/session.h"
#include "server/rellum/errors.h"
#include "server/rellum/impl/zeltor/helper/helper.h"

namespace zt::server::rellum::impl::zeltor {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;
namespace json = ::zt::platform::json;
namespace security = ::zt::rellumrt::security;
using ExecutionContextPtr = std::shared_ptr<rellumrt::core::ExecutionContext>;

namespace {

constexpr std::string_view kAuthGeneral = "corvel.zeltor.authentication.general";
constexpr std::string_view kSessionUnavailable = "corvel.zeltor.session.unavailable";
constexpr std::string_view kSessionNotFound = "corvel.zeltor.session.notFound";

// The caller's token ("sessionId"): a non-empty string, else nullptr.
const std::string* callerToken(const ExecutionContextPtr& exec) {
  if (!exec || !exec->SecurityContext()) return nullptr;
  const std::any* v = exec->SecurityContext()->Property(std::string(security::kSessionIdKey));
  const std::string* s = v ? std::any_cast<std::string>(v) : nullptr;
  return s && !s->empty() ? s : nullptr;
}

bool sessionScheme(const ExecutionContextPtr& exec) {
  if (!exec || !exec->SecurityContext()) return false;
  const std::any* v = exec->SecurityContext()->Property(std::string(security::kSchemeIdKey));
  const std::string* s = v ? std::any_cast<std::string>(v) : nullptr;
  return s && *s == security::kSessionIdScheme;
}

// The "exp" claim in seconds since the epoch: an integer in its text form, or a fraction cut to
// whole seconds.
Result<std::int64_t> expiry(const pkg::logger::Logger& log, const json::Value& claims) {
  const json::Value* exp = claims.Find("exp");
  const json::Number* n = exp ? exp->GetNumber() : nullptr;
  if (n == nullptr) {
    log.Errorf("Expiration claim has unexpected type: %+v", exp ? json::Encode(*exp) : std::string("<nil>"));
    return std::unexpected(platform::errors::New("exp"));
  }
  if (n->IsInteger()) {
    std::int64_t v = 0;
    const std::string& t = n->Text();
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (ec != std::errc() || p != t.data() + t.size()) {
      log.Errorf("Could not convert exp to int64: %v",
                 platform::errors::New("strconv.ParseInt: parsing \"" + t + "\": " +
                                       (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax")));
      return std::unexpected(platform::errors::New("exp"));
    }
    return v;
  }
  auto d = n->Double();
  // Outside the int64 range a fraction has no instant to become.
  if (!d || !std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18) {
    log.Errorf("Expiration claim has unexpected type: %+v", n->Text());
    return std::unexpected(platform::errors::New("exp"));
  }
  return static_cast<std::int64_t>(std::trunc(*d));
}

// The token of a call made with the session scheme: unauthenticated without that scheme, service
// unavailable without a token.
Result<std::string> sessionToken(const Context& ctx, const pkg::logger::Logger& log, const ExecutionContextPtr& exec,
                                 std::string_view operation) {
  if (!sessionScheme(exec)) {
    log.Errorf("Session %s not authenticated using session token", operation);
    return std::unexpected(StandardError<stderrors::Unauthenticated>(ctx, kSessionNotFound));
  }
  const std::string* token = callerToken(exec);
  if (token == nullptr) {
    log.Errorf("Couldn't get token from security context");
    return std::unexpected(StandardError<stderrors::ServiceUnavailable>(ctx, kAuthGeneral));
  }
  return *token;
}

platform::timex::ZonedTime zoned(auth::WallTime t) { return platform::timex::ZonedTime(t, 0); }

}  // namespace

Result<std::string> SessionImpl::Create(const ExecutionContextPtr& exec) {
  Context ctx = helper::OperationContext(Context::Background(), exec);
  auto log = logger::CtxLog(ctx);
  const std::string* token = callerToken(exec);
  if (token == nullptr) {
    log.Errorf("Couldn't get token from security context");
    return std::unexpected(StandardError<stderrors::ServiceUnavailable>(ctx, kAuthGeneral));
  }
  const auto& claims = exec->SecurityContext()->token_claims;
  if (!claims || !claims->IsObject()) {
    log.Errorf("Couldn't get claims from security context");
    return std::unexpected(StandardError<stderrors::ServiceUnavailable>(ctx, kAuthGeneral));
  }
  auto exp = expiry(log, *claims);
  if (!exp) return std::unexpected(StandardError<stderrors::ServiceUnavailable>(ctx, kAuthGeneral));
  // A session is always someone's: without a caller identity none is made.
  auto identity = auth::GetIdentity(ctx, exec);
  if (!identity) return std::unexpected(StandardError<stderrors::ServiceUnavailable>(ctx, kAuthGeneral));
  security::UserIdentity copy = *auth::CopyIdentity(*identity);
  auto store = auth::GetSessionManager();
  Result<auth::SessionID> id = store ? store->Create(ctx, *token, copy, auth::WallTime(std::chrono::seconds(*exp)))
                                     : Result<auth::SessionID>(std::unexpected(platform::errors::New("no session store")));
  if (!id) {
    log.Errorf("Failed to create session: %v", id.error());
    return std::unexpected(StandardError<stderrors::ServiceUnavailable>(ctx, kSessionUnavailable));
  }
  log.Debugf("Created session, returning session id");
  return *id;
}

Status SessionImpl::Delete(const ExecutionContextPtr& exec) {
  Context ctx = helper::OperationContext(Context::Background(), exec);
  auto log = logger::CtxLog(ctx);
  ZT_TRY(std::string token, sessionToken(ctx, log, exec, "Delete"));
  if (auto store = auth::GetSessionManager()) store->Cancel(ctx, token);
  return {};
}

Result<omnex::SessionInfo> SessionImpl::Get(const ExecutionContextPtr& exec) {
  Context ctx = helper::OperationContext(exec->GetContext(), exec);
  auto log = logger::CtxLog(ctx);
  ZT_TRY(std::string token, sessionToken(ctx, log, exec, "Get"));
  auto store = auth::GetSessionManager();
  std::optional<auth::Session> s = store ? store->Get(ctx, token) : std::nullopt;
  if (!s || !s->IsValid()) return std::unexpected(StandardError<stderrors::Unauthenticated>(ctx, kSessionNotFound));
  omnex::SessionInfo info;
  info.User = s->Domain() ? s->UserName() + "@" + *s->Domain() : s->UserName();
  info.CreatedTime = zoned(s->CreatedAt);
  info.LastAccessedTime = zoned(s->LastAccessAt);
  return info;
}

}  // namespace zt::server::rellum::impl::zeltor
