// The service "example.brannix.cdc.change_log": the feed through which callers learn what changed
// since a sequence token, over the process-wide change ring.
#pragma once

#include <functional>
#include <memory>

#include "server/notifications/notifications.h"
#include "server/rellum/cdc/change_log_provider.h"

namespace zt::server::rellum::impl::zeltor {

class ChangeLogImpl final : public cdc::ChangeLogProvider {
 public:
  // The ring to read; the process-wide one by default.
  explicit ChangeLogImpl(std::function<notifications::Notifications&()> ring = notifications::Default)
      : ring_(std::move(ring)) {}

  // Waits (up to the ring's poll limit, and no longer than the call's context lasts) for changes
  // from the token on; the server's drain answers the empty list at once. A token that is not an
  // unsigned decimal number, or lies outside the ring, is invalid_argument
  // "corvel.zeltor.notifications.sequence.invalid".
  Result<cdc::ChangeLogChangeList> GetChanges(const std::string& sequence_token,
                                              const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) override;
  std::string GetCurrentSequence(const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) override;

 private:
  std::function<notifications::Notifications&()> ring_;
};

}  // namespace zt::server::rellum::impl::zeltor
