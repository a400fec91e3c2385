// The simulated event manager and its event history collectors: posted events get a key, a
// creation time, the poster's user name and a message from the catalogue's templates; collectors
// are filtered, paged views over the kept events that a client reads forwards and backwards.
//
// One mutex of the manager guards the history, the counter, the templates, the collector table
// and every collector's page, page size and read position. It is a leaf: nothing waits for an
// object lock or calls a change handler while holding it, so the manager's object lock (held by
// posters) and a collector's object lock (held by its own calls) can be taken in either order.
// A read position is the post number of the entry read last, so it stays meaningful when its
// entry has left the page (the next read forwards continues with the oldest newer entry) and
// when the page is rebuilt.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/message_template.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/property_collector.h"

namespace zt::trelkit::simulator {

inline const MOR kEventManagerRef{"EventManager", "EventManager"};

// The largest page size of a collector; every event list holds at most 5 * maxPageSize + 1 events.
inline constexpr int32_t maxPageSize = 1000;
inline constexpr int32_t kDefaultPageSize = 10;

// One kept event: its post number and the posted record (never changed once kept; the history
// and every page it matches share it).
struct EventEntry {
  int64_t seq = 0;
  std::shared_ptr<const xml::Value> event;
};
using EventList = std::deque<EventEntry>;

// Appends an entry, first dropping the oldest one when the list holds more than 5000.
void pushEvent(EventList& list, EventEntry entry);

// The applied part of an event filter spec.
struct EventFilter {
  std::vector<std::string> typeIds;
  std::optional<platform::timex::ZonedTime> begin, end;
  bool hasEntity = false;
  MOR entity;
  std::string recursion;

  static EventFilter From(const xml::Value& spec);  // an EventFilterSpec record
};

// The filter tests on one event record (root: the inventory's root folder; children are looked
// up in Map()).
bool typeMatches(const EventFilter& f, const xml::Value& event);
bool timeMatches(const EventFilter& f, const xml::Value& event);
bool entityMatches(const EventFilter& f, const MOR& root, const xml::Value& event);
bool eventMatches(const EventFilter& f, const MOR& root, const xml::Value& event);

// 0 gives the default page size; below 0 or above maxPageSize: InvalidArgument "maxCount".
std::optional<int32_t> validatePageSize(int64_t size);

class EventHistoryCollector;

class EventManager : public Object {
 public:
  // A manager over its mirror record (description, maxCollector set), with the inventory's root
  // and the starting value of the key counter.
  EventManager(xml::Value mo, MOR root, int32_t key = 0);

  const Operations& Ops() const override;

  xml::Value CreateCollectorForEvents(Context& ctx, const xml::Value& req);
  xml::Value QueryEvents(Context& ctx, const xml::Value& req);
  xml::Value PostEvent(Context& ctx, const xml::Value& req);
  // LogUserEvent: a GeneralUserEvent with the message, the entity and the entity's own argument
  // (and its datacenter's), posted for the caller. An entity not registered:
  // ManagedObjectNotFound; an object that is no managed entity: InvalidArgument "entity".
  xml::Value LogUserEvent(Context& ctx, const xml::Value& req);
  // RetrieveArgumentDescription: the arguments of an event record type, one EventArgDesc per
  // member past the header every event has (key, chain, time, user, messages): the entity
  // arguments first, then the type's own members. Not an event type: InvalidArgument
  // "eventTypeId".
  xml::Value RetrieveArgumentDescription(Context& ctx, const xml::Value& req);

  // The kept events, oldest first (a snapshot).
  std::vector<std::shared_ptr<const xml::Value>> History() const;
  size_t CollectorCount() const;

  // The catalogue entry {key: type name, fullFormat: template} for the initial inventory.
  static xml::Value Detail(std::string_view type, std::string_view fullFormat);

 private:
  friend class EventHistoryCollector;
  struct Made {
    std::shared_ptr<EventHistoryCollector> collector;
    std::optional<xml::Value> fault;  // a fault record
    std::string faultString;
  };
  // Builds and fills a collector without registering it. Needs the manager's object lock.
  Made createCollector(const xml::Value& filter);
  void fillPage(EventHistoryCollector& c) const;                    // mu_ held
  void formatMessage(xml::Value& event);                            // mu_ held
  const MessageTemplate* messageTemplate(const std::string& type);  // mu_ held

  const MOR root_;
  mutable platform::sync::Mutex mu_{"simulator.EventManager"};
  int32_t key_;
  int64_t seq_ = 0;
  EventList history_;
  std::unordered_map<MOR, std::shared_ptr<EventHistoryCollector>> collectors_;
  std::map<std::string, std::shared_ptr<const MessageTemplate>, std::less<>> templates_;
};

class EventHistoryCollector : public Object, public ObjectView {
 public:
  EventHistoryCollector(std::weak_ptr<EventManager> m, int32_t size, const xml::Value& filter);

  const Operations& Ops() const override;

  xml::Value SetCollectorPageSize(Context& ctx, const xml::Value& req);
  xml::Value ResetCollector(Context& ctx, const xml::Value& req);
  xml::Value RewindCollector(Context& ctx, const xml::Value& req);
  xml::Value ReadNextEvents(Context& ctx, const xml::Value& req);
  xml::Value ReadPreviousEvents(Context& ctx, const xml::Value& req);
  xml::Value DestroyCollector(Context& ctx, const xml::Value& req);

  // The mirror record with latestPage set to the newest page entries: what property reads see.
  xml::Value Get() const override;
  // The newest `size` entries of the page, newest first.
  std::vector<std::shared_ptr<const xml::Value>> GetLatestPage() const;

 private:
  friend class EventManager;
  std::vector<std::shared_ptr<const xml::Value>> latestPageLocked() const;  // manager's mu_ held
  xml::Value readEvents(const xml::Value& req, bool forward, const xml::TypeDescription& body,
                        const xml::TypeDescription& res);

  std::weak_ptr<EventManager> m_;
  const EventFilter filter_;
  // Guarded by the manager's mutex.
  int32_t size_;
  EventList page_;
  std::optional<int64_t> pos_;
};

// The event manager of the initial inventory: the message catalogue below, maxCollector 1000,
// the key counter at 0.
std::shared_ptr<EventManager> NewEventManager(const MOR& root);

// The message catalogue: event type name and message template.
const std::vector<std::pair<std::string_view, std::string_view>>& EventCatalogue();

}  // namespace zt::trelkit::simulator
