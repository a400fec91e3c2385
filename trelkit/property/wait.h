// Waiting for property updates: the loop that watches chosen properties of chosen objects on a
// private property collector with one filter and hands each batch of changes to a callback until
// it has seen what it waited for.
//
//   property::WaitFilter f;
//   f.Add(ref, ref.Type, {"name"});
//   ZT_CHECK(property::WaitForUpdates(ctx, property::DefaultCollector(c), f,
//                                     [&](std::span<const types::ObjectUpdate> updates) { ...; return done; }));
//
// The loop runs in the caller's task, the callback too (between two wait calls). Each wait makes
// its own private collector, so waits at the same time do not affect each other; the collector is
// destroyed on every way out with a context that is never cancelled (its error is ignored).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/property/collector.h"

namespace zt::trelkit::property {

// The filter of one wait. It belongs to the caller and must not be shared by waits that run at
// the same time (each writes Truncated).
struct WaitFilter {
  // The request that creates the filter; each wait sets its _this to the wait's private collector.
  types::CreateFilter CreateFilter;
  // Sent with every wait call as they are.
  std::optional<types::WaitOptions> Options;
  // A property the server reports missing ends the wait with its fault.
  bool PropagateMissing = false;
  // Set before each callback: whether the server marked the update set as truncated.
  bool Truncated = false;

  // Appends one object spec (obj, the selection specs, skip absent) and one property spec (kind,
  // ps; all properties when ps is empty). Returns the filter, so calls chain.
  WaitFilter& Add(const MOR& obj, std::string_view kind, std::span<const std::string> ps,
                  std::vector<xml::Value> select_set = {});
};

// Gets the object updates of one filter update; true ends the wait.
using UpdatesFunc = std::function<bool(std::span<const types::ObjectUpdate> updates)>;
// Gets the property changes of one object update; true ends the wait.
using ChangesFunc = std::function<bool(std::span<const types::PropertyChange> changes)>;

// Runs the wait on a private collector made from pc (normally the default collector): creates the
// filter, then calls WaitForUpdatesEx with the last version received and hands every filter
// update of each answer to f in order, until f returns true. An answer without update set ends the
// wait with success when Options carry maxWaitSeconds, else the loop calls again.
//
// Errors: creating the collector or the filter fails, or a wait call fails (unchanged; an expired
// deadline included). When ctx is cancelled during a wait call, CancelWaitForUpdates is sent with
// a never-cancelled context and the wait ends with the context's error (errors::Is(err,
// context::Canceled())), never as success. With PropagateMissing, the first object update with a
// missing property ends the wait with the management-API fault error of that property's fault
// (its text is the fault record's type name); f is not called for that filter update.
Status WaitForUpdates(const Context& ctx, const Collector& pc, WaitFilter& filter, const UpdatesFunc& f);

// WaitForUpdates on one object and its properties ps (all when empty): f gets the change set of
// each object update in order, and the wait ends at its first true.
Status Wait(const Context& ctx, const Collector& pc, const MOR& obj, std::span<const std::string> ps,
            const ChangesFunc& f);

}  // namespace zt::trelkit::property
