#include "trelkit/event/event.h"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/sync/mutex.h"
#include "trelkit/object/common.h"
#include "trelkit/property/collector.h"
#include "trelkit/property/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/view/view.h"

namespace zt::trelkit::event {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace types = ::zt::trelkit::trel25::types;
namespace mo = ::zt::trelkit::trel25::mo;

// The items of a response's Returnval list.
std::vector<xml::Value> Returned(const xml::Value& res) {
  const xml::Value* v = res.FieldByName("Returnval");
  return v == nullptr ? std::vector<xml::Value>() : v->Items();
}

struct TailInfo {
  EventTailer t;
  MOR obj;
  HistoryCollector collector;
};

// One Events call: the tracked collectors in the order their objects were given.
class EventProcessor {
 public:
  EventProcessor(const Manager& mgr, int32_t page_size, std::span<const std::string> kinds, const EventsFunc& f)
      : mgr_(mgr), pageSize_(page_size), kind_(kinds.begin(), kinds.end()), callback_(f) {}

  void addObject(const Context& ctx, const MOR& obj) {
    xml::Value by = xml::Value::Zero(tdesc::EventFilterSpecByEntity);
    obj.WriteSlots(*by.FieldByName("Entity"));
    by.FieldByName("Recursion")->SetStr("all");
    xml::Value filter = xml::Value::Zero(tdesc::EventFilterSpec);
    filter.FieldByName("Entity")->SetElem(std::move(by));
    xml::Value& ids = *filter.FieldByName("EventTypeId");
    for (const std::string& k : kind_) ids.AppendZero().SetStr(k);

    Result<HistoryCollector> hc = mgr_.CreateCollectorForEvents(ctx, filter);
    if (!hc) return;
    if (!hc->SetPageSize(ctx, pageSize_)) {
      // Created but not tracked: it is still the server's, so it goes now.
      (void)hc->Destroy(Context::Background());
      return;
    }
    tailers_.push_back(TailInfo{EventTailer(), obj, std::move(*hc)});
  }

  Status run(const Context& ctx, bool tail) {
    if (tailers_.empty()) return {};
    const std::vector<std::string> ps = {"latestPage"};
    property::Collector pc = property::DefaultCollector(mgr_.Client());

    if (tailers_.size() == 1) {
      const MOR ref = tailers_.front().collector.Reference();
      return property::Wait(ctx, pc, ref, ps, [&](std::span<const types::PropertyChange> changes) {
        if (!process(ref, changes)) return false;
        return !tail;
      });
    }

    std::vector<MOR> refs;
    for (const TailInfo& ti : tailers_) refs.push_back(ti.collector.Reference());
    ZT_TRY(view::ListView lv, view::NewManager(mgr_.Client()).CreateListView(ctx, refs));
    property::WaitFilter filter;
    filter.Add(lv.Reference(), refs.front().Type, ps, {lv.TraversalSelection()});
    Status st = property::WaitForUpdates(ctx, pc, filter, [&](std::span<const types::ObjectUpdate> updates) {
      for (const types::ObjectUpdate& u : updates) {
        if (!process(u.Obj, u.ChangeSet)) return false;
      }
      return !tail;
    });
    (void)lv.Destroy(Context::Background());
    return st;
  }

  void destroyAll() {
    for (const TailInfo& ti : tailers_) (void)ti.collector.Destroy(Context::Background());
  }

 private:
  Status process(const MOR& ref, std::span<const types::PropertyChange> changes) {
    TailInfo* ti = nullptr;
    for (TailInfo& t : tailers_) {
      if (t.collector.Reference() == ref) ti = &t;
    }
    if (ti == nullptr) return errors::Failf("unknown collector {}:{}", ref.Type, ref.Value);
    for (const types::PropertyChange& c : changes) {
      std::vector<xml::Value> page = PageEvents(c.Val);
      std::vector<xml::Value> events = ti->t.NewEvents(page);
      if (!events.empty()) ZT_CHECK(callback_(ti->obj, events));
    }
    return {};
  }

  const Manager& mgr_;
  int32_t pageSize_;
  std::vector<std::string> kind_;
  const EventsFunc& callback_;
  std::vector<TailInfo> tailers_;
};

}  // namespace

struct Manager::Categories {
  platform::sync::Mutex mu{"trelkit.event.categories"};
  std::map<std::string, std::string, std::less<>> byType;
  bool filled = false;
};

int32_t EventKey(const xml::Value& event) {
  std::optional<types::ConstPart> e = types::PartOf(event, tdesc::Event);
  if (!e) return 0;
  return static_cast<int32_t>(e->FieldByName("Key")->Int());
}

std::vector<xml::Value> PageEvents(const xml::Value& page) {
  const xml::Value* v = &page;
  if (v->IsValid() && v->kind() != xml::Kind::kSlice) v = types::HeldRecord(page);
  if (v == nullptr || !v->IsValid()) return {};
  if (v->kind() == xml::Kind::kStruct && v->NumField() == 1 && v->Field(0).IsValid() &&
      v->Field(0).kind() == xml::Kind::kSlice) {
    v = &v->Field(0);  // a list wrapper (ArrayOfEvent)
  }
  if (v->kind() != xml::Kind::kSlice) return {};
  std::vector<xml::Value> out;
  for (const xml::Value& e : v->Items()) {
    if (types::IsInFamily(e, tdesc::Event)) out.push_back(e);
  }
  return out;
}

std::vector<xml::Value> EventTailer::NewEvents(std::span<const xml::Value> page) {
  size_t n = page.size();
  if (lastKey_ != -1) {
    for (size_t i = 0; i < page.size(); ++i) {
      if (EventKey(page[i]) == lastKey_) {
        n = i;
        break;
      }
    }
  }
  std::vector<xml::Value> out(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(n));
  if (!out.empty()) lastKey_ = EventKey(out.front());
  return out;
}

Result<std::vector<xml::Value>> HistoryCollector::LatestPage(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::EventHistoryCollector);
  ZT_CHECK(Properties(ctx, Reference(), std::vector<std::string>{"latestPage"}, mo::Destination::Record(rec)));
  return rec.FieldByName("LatestPage")->Items();
}

Result<std::vector<xml::Value>> HistoryCollector::ReadNextEvents(const Context& ctx, int32_t max_count) const {
  xml::Value req = object::NewRequest(tdesc::ReadNextEvents, Reference());
  object::RequestField(req, "MaxCount").SetInt(max_count);
  ZT_TRY(xml::Value res, methods::ReadNextEvents(ctx, *Client(), req));
  return Returned(res);
}

Result<std::vector<xml::Value>> HistoryCollector::ReadPreviousEvents(const Context& ctx, int32_t max_count) const {
  xml::Value req = object::NewRequest(tdesc::ReadPreviousEvents, Reference());
  object::RequestField(req, "MaxCount").SetInt(max_count);
  ZT_TRY(xml::Value res, methods::ReadPreviousEvents(ctx, *Client(), req));
  return Returned(res);
}

Manager::Manager(trel25::ClientPtr c)
    : r_(object::ServiceContentRef(c->ServiceContent.EventManager)),
      c_(std::move(c)),
      categories_(std::make_shared<Categories>()) {}

Result<HistoryCollector> Manager::CreateCollectorForEvents(const Context& ctx, const xml::Value& filter) const {
  xml::Value req = object::NewRequest(tdesc::CreateCollectorForEvents, r_);
  object::RequestField(req, "Filter") = filter;
  ZT_TRY(xml::Value res, methods::CreateCollectorForEvents(ctx, *c_, req));
  return HistoryCollector(c_, object::ReturnedReference(res));
}

Status Manager::LogUserEvent(const Context& ctx, const MOR& entity, const std::string& msg) const {
  xml::Value req = object::NewRequest(tdesc::LogUserEvent, r_);
  entity.WriteSlots(object::RequestField(req, "Entity"));
  object::RequestField(req, "Msg").SetStr(msg);
  ZT_TRY(xml::Value res, methods::LogUserEvent(ctx, *c_, req));
  (void)res;
  return {};
}

Status Manager::PostEvent(const Context& ctx, const xml::Value& event, std::span<const xml::Value> task_info) const {
  xml::Value req = object::NewRequest(tdesc::PostEvent, r_);
  object::RequestField(req, "EventToPost") = types::MakeHandle(tdesc::BaseEvent, event);
  if (task_info.size() == 1) object::RequestField(req, "TaskInfo").SetElem(task_info.front());
  ZT_TRY(xml::Value res, methods::PostEvent(ctx, *c_, req));
  (void)res;
  return {};
}

Result<std::vector<xml::Value>> Manager::QueryEvents(const Context& ctx, const xml::Value& filter) const {
  xml::Value req = object::NewRequest(tdesc::QueryEvents, r_);
  object::RequestField(req, "Filter") = filter;
  ZT_TRY(xml::Value res, methods::QueryEvents(ctx, *c_, req));
  return Returned(res);
}

Result<std::vector<xml::Value>> Manager::RetrieveArgumentDescription(const Context& ctx,
                                                                     const std::string& type_id) const {
  xml::Value req = object::NewRequest(tdesc::RetrieveArgumentDescription, r_);
  object::RequestField(req, "EventTypeId").SetStr(type_id);
  ZT_TRY(xml::Value res, methods::RetrieveArgumentDescription(ctx, *c_, req));
  return Returned(res);
}

Result<const std::map<std::string, std::string, std::less<>>*> Manager::eventCategoryMap(const Context& ctx) const {
  std::lock_guard l(categories_->mu);
  if (!categories_->filled) {
    xml::Value rec = xml::Value::Zero(modesc::EventManager);
    ZT_CHECK(property::DefaultCollector(c_).RetrieveOne(ctx, r_, std::vector<std::string>{"description.eventInfo"},
                                                        mo::Destination::Record(rec)));
    const xml::Value* desc = rec.FieldByName("Description");
    if (desc != nullptr && desc->IsValid()) {
      for (const xml::Value& d : desc->FieldByName("EventInfo")->Items()) {
        categories_->byType[d.FieldByName("Key")->Str()] = d.FieldByName("Category")->Str();
      }
    }
    categories_->filled = true;
  }
  return &categories_->byType;
}

Result<std::string> Manager::EventCategory(const Context& ctx, const xml::Value& event) const {
  ZT_TRY(const auto* m, eventCategoryMap(ctx));
  if (types::IsInFamily(event, tdesc::EventEx)) {
    const xml::Value* rec = types::HeldRecord(event);
    std::string sev = rec->FieldByName("Severity")->Str();
    return sev.empty() ? std::string("info") : sev;
  }
  const xml::Value* rec = types::HeldRecord(event);
  if (rec == nullptr) return std::string();
  auto it = m->find(std::string_view(rec->Type()->name));
  return it == m->end() ? std::string() : it->second;
}

Status Manager::Events(const Context& ctx, std::span<const MOR> objs, int32_t page_size, bool tail, bool force,
                       const EventsFunc& f, std::span<const std::string> kinds) const {
  if (static_cast<int>(objs.size()) >= maxObjects && !force) {
    return errors::Failf("maximum number of objects to monitor ({}) exceeded, refine search", maxObjects);
  }
  EventProcessor p(*this, page_size, kinds, f);
  for (const MOR& obj : objs) p.addObject(ctx, obj);
  Status st = p.run(ctx, tail);
  p.destroyAll();
  return st;
}

}  // namespace zt::trelkit::event
