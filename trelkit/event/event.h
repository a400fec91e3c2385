// The server's event log: the event manager's calls, event history collectors, event categories,
// and Events, which follows the newest events of a few objects and hands each object's new events
// to a callback.
//
//   event::Manager m = event::NewManager(client);
//   Status st = m.Events(ctx, {vm}, 10, /*tail=*/false, /*force=*/false,
//                        [&](const MOR& obj, std::span<const xml::Value> events) { ...; return Status{}; });
//
// Events are values of the BaseEvent family (handles of Event records and their extensions).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/history/collector.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::event {

namespace xml = ::zt::trelkit::trel25::xml;
using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

class HistoryCollector : public history::Collector {
 public:
  HistoryCollector(trel25::ClientPtr c, MOR r) : history::Collector(std::move(c), std::move(r)) {}

  // The collector's "latestPage" property, newest event first.
  Result<std::vector<xml::Value>> LatestPage(const Context& ctx) const;
  // ReadNextEvents / ReadPreviousEvents with maxCount.
  Result<std::vector<xml::Value>> ReadNextEvents(const Context& ctx, int32_t max_count) const;
  Result<std::vector<xml::Value>> ReadPreviousEvents(const Context& ctx, int32_t max_count) const;
};

// Gets the watched object and its new events (newest first); an error drops that update.
using EventsFunc = std::function<Status(const MOR& obj, std::span<const xml::Value> events)>;

class Manager {
 public:
  // The client's event manager (service content), refusing Events of 10 or more objects unforced.
  explicit Manager(trel25::ClientPtr c);

  const MOR& Reference() const { return r_; }
  const trel25::ClientPtr& Client() const { return c_; }

  // CreateCollectorForEvents with filter (an EventFilterSpec record).
  Result<HistoryCollector> CreateCollectorForEvents(const Context& ctx, const xml::Value& filter) const;
  Status LogUserEvent(const Context& ctx, const MOR& entity, const std::string& msg) const;
  // PostEvent of event (a BaseEvent value or an event record); the task info (a TaskInfo record)
  // is attached only when exactly one is given.
  Status PostEvent(const Context& ctx, const xml::Value& event, std::span<const xml::Value> task_info = {}) const;
  // QueryEvents with filter (an EventFilterSpec record).
  Result<std::vector<xml::Value>> QueryEvents(const Context& ctx, const xml::Value& filter) const;
  // RetrieveArgumentDescription: the EventArgDesc records of an event type id.
  Result<std::vector<xml::Value>> RetrieveArgumentDescription(const Context& ctx, const std::string& type_id) const;

  // The category of an event: an extended event's severity ("info" when empty); for others the
  // server's category of the event's record type, or "" when the server names none. The server's
  // table is read once per manager (copies share it); a failed read is retried on the next call.
  Result<std::string> EventCategory(const Context& ctx, const xml::Value& event) const;

  // Follows the latest events of objs (the object and everything below it), pages of page_size,
  // events of the type ids kinds (all when empty). Each object's new events go to f in page order.
  // Without tail the call ends after the first update processed without error; with tail only by
  // cancellation (a cancellation error) or an error of the wait. One object is watched with Wait
  // on its collector, several through one list view of their collectors. Objects whose collector
  // cannot be made or configured are left out; none left is success without waiting. Every
  // collector and the list view are destroyed on return. maxObjects (10) or more objects without
  // force: "maximum number of objects to monitor (10) exceeded, refine search", nothing sent.
  Status Events(const Context& ctx, std::span<const MOR> objs, int32_t page_size, bool tail, bool force,
                const EventsFunc& f, std::span<const std::string> kinds = {}) const;

  int maxObjects = 10;

 private:
  struct Categories;
  Result<const std::map<std::string, std::string, std::less<>>*> eventCategoryMap(const Context& ctx) const;

  MOR r_;
  trel25::ClientPtr c_;
  std::shared_ptr<Categories> categories_;
};

inline Manager NewManager(trel25::ClientPtr c) { return Manager(std::move(c)); }

// The tail of one object's event pages: which events of a latest page (newest first) are new.
class EventTailer {
 public:
  // The events ahead of the last delivered key (all when that key is not on the page or nothing
  // was delivered yet); the newest of them becomes the last delivered.
  std::vector<xml::Value> NewEvents(std::span<const xml::Value> page);
  int32_t LastKey() const { return lastKey_; }

 private:
  int32_t lastKey_ = -1;
};

// The key of an event value (0 for a value that holds no event).
int32_t EventKey(const xml::Value& event);
// The events a "latestPage" value holds: a list of events, or a list wrapper around one; empty
// for no value or a value of another kind.
std::vector<xml::Value> PageEvents(const xml::Value& page);

}  // namespace zt::trelkit::event
