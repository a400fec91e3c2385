#include "server/rellum/impl/zeltor/change_log.h"

#include <charconv>

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/logger/logger.h"
#include "server/rellum/cdc/types.h"
#include "server/rellum/errors.h"
#include "server/rellum/impl/zeltor/helper/helper.h"

namespace zt::server::rellum::impl::zeltor {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

namespace {

Error invalidSequence(const Context& ctx, std::vector<std::string> args) {
  auto record = NewInvalidArgumentArgs(ctx, notifications::kSequenceInvalidMessageID, std::move(args));
  return stderrors::ToError(*record);
}

rellumrt::bindings::DynamicID toAPI(const notifications::DynamicID& id) { return {id.Type, id.ID}; }

cdc::ChangeLogChangeList toAPI(const notifications::ChangeLogChangeList& in) {
  cdc::ChangeLogChangeList out;
  out.Sequence = in.Sequence;
  std::vector<cdc::ChangeLogChangeEvent> changes;
  for (const auto& c : in.Changes) {
    cdc::ChangeLogChangeEvent e;
    e.Resource = toAPI(c.Resource);
    e.Kind.value = c.Kind;
    e.Properties = c.Properties;
    std::vector<rellumrt::bindings::DynamicID> parents;
    for (const auto& p : c.ParentResources) parents.push_back(toAPI(p));
    e.ParentResources = std::move(parents);
    changes.push_back(std::move(e));
  }
  out.Changes = std::move(changes);
  return out;
}

}  // namespace

Result<cdc::ChangeLogChangeList> ChangeLogImpl::GetChanges(const std::string& sequence_token,
                                                           const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) {
  // The call's context: the long poll ends when the caller goes away or the server drains.
  Context ctx = helper::OperationContext(exec->GetContext(), exec);
  auto log = logger::CtxLog(ctx);
  std::uint64_t seq = 0;
  const char* end = sequence_token.data() + sequence_token.size();
  auto [ptr, ec] = std::from_chars(sequence_token.data(), end, seq);
  if (sequence_token.empty() || ec != std::errc() || ptr != end) return std::unexpected(invalidSequence(ctx, {sequence_token}));

  log.Debugf("GetChanges for sequence token: %s", sequence_token);
  auto changes = ring_().GetChangeEvents(ctx, seq);
  if (!changes) {
    log.Debugf("Error - GetChanges for sequence token: %s, Err: %v", sequence_token, changes.error());
    if (const notifications::APIError* api = notifications::AsAPIError(changes.error())) {
      return std::unexpected(invalidSequence(ctx, api->args));
    }
    return std::unexpected(changes.error());
  }
  log.Debugf("GetChanges result for sequence token: %s, %v", sequence_token, changes->Sequence);
  return toAPI(*changes);
}

std::string ChangeLogImpl::GetCurrentSequence(const std::shared_ptr<rellumrt::core::ExecutionContext>&) {
  return ring_().GetCurSequence(Context::Background());
}

}  // namespace zt::server::rellum::impl::zeltor
