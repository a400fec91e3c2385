#include "trelkit/simulator/event_manager.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

xml::Value emptyBody(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}

xml::Value maxCountFault(const xml::TypeDescription& body) {
  return FaultBody(body, "", InvalidArgumentFault("maxCount"));
}

// An answer whose returnval is the list of events.
xml::Value eventsBody(const xml::TypeDescription& body, const xml::TypeDescription& res,
                      const std::vector<std::shared_ptr<const xml::Value>>& events) {
  xml::Value r = xml::Value::Zero(res);
  xml::Value* list = r.FieldByName("Returnval");
  for (const auto& ev : events)
    AssignValue(list->AppendZero(), *ev);
  return ResponseBody(body, std::move(r));
}

bool earlier(const platform::timex::ZonedTime& a, const platform::timex::ZonedTime& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

std::optional<platform::timex::ZonedTime> timeOf(const xml::Value* v) {
  const xml::Value* t = v != nullptr ? Held(*v) : nullptr;
  if (t == nullptr || t->Type() != &xml::timeType) return std::nullopt;
  return t->Time();
}

// The direct children of an inventory object, as a container view walks them.
std::vector<MOR> children(const Object& obj) {
  std::vector<MOR> out;
  walk(obj, [&](const MOR& r) { out.push_back(r); });
  return out;
}

// Whether target lies below the entity of from (depth first through the children).
bool below(const MOR& from, const MOR& target) {
  std::vector<MOR> stack{from};
  std::unordered_set<MOR> seen;
  while (!stack.empty()) {
    MOR cur = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(cur).second) continue;
    ObjectPtr obj = Map().Get(cur);
    if (!obj) continue;
    std::vector<MOR> kids = children(*obj);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (*it == target) return true;
      stack.push_back(*it);
    }
  }
  return false;
}

// The entity arguments' references, in the order the filter tests them.
std::vector<MOR> argumentRefs(const xml::Value& event) {
  static constexpr std::pair<std::string_view, std::string_view> kArgs[] = {
      {"Vm", "Vm"},
      {"Host", "Host"},
      {"ComputeResource", "ComputeResource"},
      {"Ds", "Datastore"},
      {"Net", "Network"},
      {"Dvs", "Dvs"},
      {"Datacenter", "Datacenter"}};
  std::vector<MOR> out;
  for (const auto& [arg, member] : kArgs) {
    const xml::Value* slot = event.FieldByName(arg);
    const xml::Value* held = slot != nullptr ? Held(*slot) : nullptr;
    if (held == nullptr || held->kind() != xml::Kind::kStruct) continue;
    out.push_back(RefField(*held, member));
  }
  return out;
}

bool doEntityEventArgument(const xml::Value& event, const std::function<bool(const MOR&)>& test) {
  for (const MOR& ref : argumentRefs(event)) {
    if (test(ref)) return true;
  }
  return false;
}

std::string upperFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

platform::timex::ZonedTime now() {
  return platform::timex::ZonedTime(std::chrono::system_clock::now(), 0);
}

}  // namespace

// ---- lists and filters ----

void pushEvent(EventList& list, EventEntry entry) {
  if (list.size() > static_cast<size_t>(5 * maxPageSize)) list.pop_front();
  list.push_back(std::move(entry));
}

EventFilter EventFilter::From(const xml::Value& spec) {
  EventFilter f;
  f.typeIds = TextList(spec, "EventTypeId");
  if (const xml::Value* t = Field(spec, "Time"); t != nullptr && Held(*t) != nullptr) {
    const xml::Value& byTime = *Held(*t);
    f.begin = timeOf(byTime.FieldByName("BeginTime"));
    f.end = timeOf(byTime.FieldByName("EndTime"));
  }
  if (const xml::Value* e = Field(spec, "Entity"); e != nullptr && Held(*e) != nullptr) {
    const xml::Value& byEntity = *Held(*e);
    f.hasEntity = true;
    f.entity = RefField(byEntity, "Entity");
    f.recursion = Text(byEntity, "Recursion");
  }
  return f;
}

bool typeMatches(const EventFilter& f, const xml::Value& event) {
  if (f.typeIds.empty()) return true;
  auto named = [&](std::string_view name) {
    return std::find(f.typeIds.begin(), f.typeIds.end(), name) != f.typeIds.end();
  };
  if (named(event.Type()->name)) return true;
  // Level by level: a record's own members and its embedded base record (named by its type),
  // then the base record's own members, and so on.
  for (const xml::TypeDescription* t = event.Type(); t != nullptr; t = t->base) {
    size_t first = t->base != nullptr ? t->base->fields.size() : 0;
    int matches = 0;
    bool baseMatches = false;
    for (size_t i = first; i < t->fields.size(); ++i) {
      if (named(upperFirst(t->fields[i].name))) ++matches;
    }
    if (t->base != nullptr && named(t->base->name)) {
      ++matches;
      baseMatches = true;
    }
    if (matches > 0) return matches == 1 && baseMatches;
  }
  return false;
}

bool timeMatches(const EventFilter& f, const xml::Value& event) {
  if (!f.begin && !f.end) return true;
  std::optional<platform::timex::ZonedTime> created = timeOf(event.FieldByName("CreatedTime"));
  platform::timex::ZonedTime c = created.value_or(platform::timex::kMinDateTime);
  if (f.begin && earlier(c, *f.begin)) return false;
  if (f.end && earlier(*f.end, c)) return false;
  return true;
}

bool entityMatches(const EventFilter& f, const MOR& root, const xml::Value& event) {
  if (!f.hasEntity) return true;
  const bool isRoot = f.entity == root;
  auto self = [&] { return doEntityEventArgument(event, [&](const MOR& ref) { return ref == f.entity; }); };
  // An argument's entity passes when it lies below the filter entity.
  auto kids = [&] {
    return doEntityEventArgument(event, [&](const MOR& ref) { return below(f.entity, ref); });
  };
  if (f.recursion == "all") return isRoot || self() || kids();
  if (f.recursion == "self") return isRoot || self();
  if (f.recursion == "children") return kids();
  return false;
}

bool eventMatches(const EventFilter& f, const MOR& root, const xml::Value& event) {
  return typeMatches(f, event) && timeMatches(f, event) && entityMatches(f, root, event);
}

std::optional<int32_t> validatePageSize(int64_t size) {
  if (size == 0) return kDefaultPageSize;
  if (size < 0 || size > maxPageSize) return std::nullopt;
  return static_cast<int32_t>(size);
}

// ---- EventManager ----

EventManager::EventManager(xml::Value mo, MOR root, int32_t key)
    : Object(std::move(mo)), root_(std::move(root)), key_(key) {}

const Operations& EventManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateCollectorForEvents", Op(&EventManager::CreateCollectorForEvents));
    o.Add("QueryEvents", Op(&EventManager::QueryEvents));
    o.Add("PostEvent", Op(&EventManager::PostEvent));
    o.Add("LogUserEvent", Op(&EventManager::LogUserEvent));
    o.Add("RetrieveArgumentDescription", Op(&EventManager::RetrieveArgumentDescription));
    return o;
  }();
  return ops;
}

xml::Value EventManager::Detail(std::string_view type, std::string_view fullFormat) {
  xml::Value d = xml::Value::Zero(tdesc::EventDescriptionEventDetail);
  d.FieldByName("Key")->SetStr(std::string(type));
  d.FieldByName("FullFormat")->SetStr(std::string(fullFormat));
  return d;
}

std::vector<std::shared_ptr<const xml::Value>> EventManager::History() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<const xml::Value>> out;
  for (const EventEntry& e : history_)
    out.push_back(e.event);
  return out;
}

size_t EventManager::CollectorCount() const {
  std::lock_guard lk(mu_);
  return collectors_.size();
}

EventManager::Made EventManager::createCollector(const xml::Value& filter) {
  const xml::Value* maxCount = filter.FieldByName("MaxCount");
  std::optional<int32_t> size = validatePageSize(maxCount != nullptr ? maxCount->Int() : 0);
  if (!size) return Made{nullptr, InvalidArgumentFault("maxCount"), ""};
  const xml::Value* max = Field(Mo(), "MaxCollector");
  const int64_t limit = max != nullptr ? max->Int() : 0;
  auto self = std::static_pointer_cast<EventManager>(shared_from_this());
  auto c = std::make_shared<EventHistoryCollector>(self, *size, filter);
  std::lock_guard lk(mu_);
  if (static_cast<int64_t>(collectors_.size()) >= limit) {
    return Made{nullptr, NewFault(tdesc::InvalidState), "Too many event collectors to create"};
  }
  fillPage(*c);
  return Made{std::move(c), std::nullopt, ""};
}

void EventManager::fillPage(EventHistoryCollector& c) const {
  for (const EventEntry& e : history_) {
    if (eventMatches(c.filter_, root_, *e.event)) pushEvent(c.page_, e);
  }
}

const MessageTemplate* EventManager::messageTemplate(const std::string& type) {
  if (auto it = templates_.find(type); it != templates_.end()) return it->second.get();
  const xml::Value* desc = Field(Mo(), "Description");
  const xml::Value* info =
      desc != nullptr && Held(*desc) != nullptr ? Held(*desc)->FieldByName("EventInfo") : nullptr;
  if (info == nullptr) return nullptr;
  for (const xml::Value& detail : info->Items()) {
    if (Text(detail, "Key") != type) continue;
    Result<MessageTemplate> t = MessageTemplate::Parse(type, Text(detail, "FullFormat"));
    if (!t) {
      // Logged once: the failed entry stays, so that the message is left as the poster set it.
      Logf(fmt::format("event manager: {}", t.error().Message()));
      templates_.emplace(type, nullptr);
      return nullptr;
    }
    auto parsed = std::make_shared<const MessageTemplate>(std::move(*t));
    templates_.emplace(type, parsed);
    return parsed.get();
  }
  return nullptr;
}

void EventManager::formatMessage(xml::Value& event) {
  const MessageTemplate* t = messageTemplate(std::string(event.Type()->name));
  if (t == nullptr) return;
  std::string text;
  if (Status st = t->Execute(event, text); !st) Logf(fmt::format("event manager: {}", st.error().Message()));
  event.FieldByName("FullFormattedMessage")->SetStr(std::move(text));
}

xml::Value EventManager::CreateCollectorForEvents(Context& ctx, const xml::Value& req) {
  const xml::Value* filter = Field(req, "Filter");
  Made made = createCollector(filter != nullptr ? *filter : xml::Value::Zero(tdesc::EventFilterSpec));
  if (made.fault)
    return FaultBody(mdesc::CreateCollectorForEventsBody, made.faultString, std::move(*made.fault));
  if (ctx.Session && ctx.Session->Registry) {
    ctx.Session->Put(made.collector, &ctx);
  } else {
    Map().Put(made.collector, &ctx);
  }
  const MOR ref = made.collector->Reference();
  {
    std::lock_guard lk(mu_);
    collectors_[ref] = made.collector;
  }
  xml::Value r = xml::Value::Zero(mdesc::CreateCollectorForEventsResponse);
  ref.WriteSlots(*r.FieldByName("Returnval"));
  return ResponseBody(mdesc::CreateCollectorForEventsBody, std::move(r));
}

xml::Value EventManager::QueryEvents(Context&, const xml::Value& req) {
  if (Map().IsQuarn()) return FaultBody(mdesc::QueryEventsBody, "", NewFault(tdesc::NotImplemented));
  const xml::Value* filter = Field(req, "Filter");
  Made made = createCollector(filter != nullptr ? *filter : xml::Value::Zero(tdesc::EventFilterSpec));
  if (made.fault) return FaultBody(mdesc::QueryEventsBody, made.faultString, std::move(*made.fault));
  return eventsBody(mdesc::QueryEventsBody, mdesc::QueryEventsResponse, made.collector->GetLatestPage());
}

xml::Value EventManager::PostEvent(Context& ctx, const xml::Value& req) {
  const xml::Value* slot = Field(req, "EventToPost");
  const xml::Value* posted = slot != nullptr ? Held(*slot) : nullptr;
  if (posted == nullptr || posted->kind() != xml::Kind::kStruct ||
      !xml::InFamily(*posted->Type(), tdesc::Event)) {
    return emptyBody(mdesc::PostEventBody, mdesc::PostEventResponse);
  }
  xml::Value ev = posted->Clone();
  std::vector<
      std::pair<std::shared_ptr<EventHistoryCollector>, std::vector<std::shared_ptr<const xml::Value>>>>
      pages;
  {
    std::lock_guard lk(mu_);
    key_ = static_cast<int32_t>(static_cast<uint32_t>(key_) + 1u);
    ev.FieldByName("Key")->SetInt(key_);
    ev.FieldByName("ChainId")->SetInt(key_);
    ev.FieldByName("CreatedTime")->SetTime(now());
    ev.FieldByName("UserName")->SetStr(ctx.Session ? ctx.Session->User.UserName : std::string());
    formatMessage(ev);
    EventEntry entry{++seq_, std::make_shared<const xml::Value>(std::move(ev))};
    pushEvent(history_, entry);
    for (const auto& [ref, c] : collectors_) {
      if (!eventMatches(c->filter_, root_, *entry.event)) continue;
      pushEvent(c->page_, entry);
      pages.emplace_back(c, c->latestPageLocked());
    }
  }
  // The property changes go out without the manager's mutex: change handlers may read objects.
  for (auto& [c, page] : pages) {
    xml::Value* lpSlot = Field(c->Mo(), "LatestPage");
    if (lpSlot == nullptr) continue;
    xml::Value lp = xml::Value::Zero(*lpSlot->Type());
    for (const auto& e : page)
      AssignValue(lp.AppendZero(), *e);
    Map().WithLock(ctx, *c, [&] {
      Map().Update(&ctx, *c, {types::PropertyChange{"latestPage", "assign", std::move(lp)}});
    });
  }
  return emptyBody(mdesc::PostEventBody, mdesc::PostEventResponse);
}

namespace {

// The event argument that names entity by its own kind: the event member, the argument record
// and the argument's reference member. Nothing for kinds without one (folders, pools, ...).
struct OwnArgument {
  std::string_view member;
  const xml::TypeDescription* type;
  std::string_view ref;
};

std::optional<OwnArgument> ownArgument(std::string_view kind) {
  if (kind == "VirtualMachine") return OwnArgument{"Vm", &tdesc::VmEventArgument, "Vm"};
  if (kind == "HostSystem") return OwnArgument{"Host", &tdesc::HostEventArgument, "Host"};
  if (kind == "Datacenter") return OwnArgument{"Datacenter", &tdesc::DatacenterEventArgument, "Datacenter"};
  if (kind == "Datastore") return OwnArgument{"Ds", &tdesc::DatastoreEventArgument, "Datastore"};
  if (kind.ends_with("ComputeResource"))
    return OwnArgument{"ComputeResource", &tdesc::ComputeResourceEventArgument, "ComputeResource"};
  if (kind.ends_with("DistributedVirtualSwitch")) return OwnArgument{"Dvs", &tdesc::DvsEventArgument, "Dvs"};
  if (kind == "Network" || kind == "DistributedVirtualPortgroup" || kind == "OpaqueNetwork")
    return OwnArgument{"Net", &tdesc::NetworkEventArgument, "Network"};
  return std::nullopt;
}

// The type name an EventArgDesc gives a member: a record's own name, else the API's name of the
// value kind; empty for members it does not describe (lists and the like).
std::string argumentTypeName(const xml::TypeDescription& t) {
  switch (t.kind) {
    case xml::Kind::kPtr:
      return t.elem != nullptr ? argumentTypeName(*t.elem) : std::string();
    case xml::Kind::kInterface:
      return t.elem != nullptr ? argumentTypeName(*t.elem) : std::string("anyType");
    case xml::Kind::kStruct:
      if (&t == &xml::timeType) return "dateTime";
      return std::string(xml::SchemaName(t));
    case xml::Kind::kString:
      return "string";
    case xml::Kind::kBool:
      return "boolean";
    case xml::Kind::kInt32:
      return "int";
    case xml::Kind::kInt64:
      return "long";
    default:
      return {};
  }
}

}  // namespace

xml::Value EventManager::LogUserEvent(Context& ctx, const xml::Value& req) {
  const MOR ref = RefField(req, "Entity");
  ObjectPtr entity = ref.Value.empty() ? nullptr : Map().Get(ref);
  if (!entity) return FaultBody(mdesc::LogUserEventBody, "", ManagedObjectNotFoundFault(ref));
  if (!entity->IsEntity()) return FaultBody(mdesc::LogUserEventBody, "", InvalidArgumentFault("entity"));

  const std::string name = Registry::entityName(*entity);
  xml::Value ev = xml::Value::Zero(tdesc::GeneralUserEvent);
  ev.FieldByName("Message")->SetStr(Text(req, "Msg"));
  xml::Value arg = xml::Value::Zero(tdesc::ManagedEntityEventArgument);
  arg.FieldByName("Name")->SetStr(name);
  SetRefField(arg, "Entity", ref);
  AssignValue(*ev.FieldByName("Entity"), arg);
  // The datacenter above the entity (for a datacenter its own argument below).
  if (ObjectPtr dc = ref.Type == "Datacenter" ? nullptr : Map().getEntityDatacenter(*entity)) {
    xml::Value a = xml::Value::Zero(tdesc::DatacenterEventArgument);
    a.FieldByName("Name")->SetStr(Registry::entityName(*dc));
    SetRefField(a, "Datacenter", dc->Reference());
    AssignValue(*ev.FieldByName("Datacenter"), a);
  }
  if (std::optional<OwnArgument> own = ownArgument(ref.Type)) {
    xml::Value a = xml::Value::Zero(*own->type);
    a.FieldByName("Name")->SetStr(name);
    SetRefField(a, own->ref, ref);
    AssignValue(*ev.FieldByName(own->member), a);
  }
  ctx.postEvent({std::move(ev)});
  return emptyBody(mdesc::LogUserEventBody, mdesc::LogUserEventResponse);
}

xml::Value EventManager::RetrieveArgumentDescription(Context&, const xml::Value& req) {
  const std::string id = Text(req, "EventTypeId");
  auto [type, found] = trel25::types::Lookup(id);
  if (!found || type == nullptr || type->kind != xml::Kind::kStruct || !xml::InFamily(*type, tdesc::Event)) {
    return FaultBody(mdesc::RetrieveArgumentDescriptionBody, "", InvalidArgumentFault("eventTypeId"));
  }
  static constexpr std::string_view kHeader[] = {"Key", "ChainId", "CreatedTime", "UserName", "FullFormattedMessage",
                                                 "ChangeTag"};
  xml::Value r = xml::Value::Zero(mdesc::RetrieveArgumentDescriptionResponse);
  xml::Value* list = r.FieldByName("Returnval");
  // The members of the DynamicData header come first in every record.
  for (size_t i = tdesc::DynamicData.fields.size(); i < type->fields.size(); ++i) {
    const xml::FieldDescription& f = type->fields[i];
    if (!f.exported || f.tag.empty() || std::ranges::find(kHeader, f.name) != std::end(kHeader)) continue;
    std::string typeName = argumentTypeName(*f.type);
    if (typeName.empty()) continue;
    xml::Value& d = list->AppendZero();
    d.FieldByName("Name")->SetStr(std::string(f.tag.substr(0, f.tag.find(','))));
    d.FieldByName("Type")->SetStr(typeName);
  }
  return ResponseBody(mdesc::RetrieveArgumentDescriptionBody, std::move(r));
}

// ---- EventHistoryCollector ----

EventHistoryCollector::EventHistoryCollector(std::weak_ptr<EventManager> m, int32_t size,
                                             const xml::Value& filter)
    : Object(xml::Value::Zero(*MirrorType("EventHistoryCollector"))),
      m_(std::move(m)),
      filter_(EventFilter::From(filter)),
      size_(size) {
  AssignValue(*Field(Mo(), "Filter"), filter.Clone());
}

const Operations& EventHistoryCollector::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("SetCollectorPageSize", Op(&EventHistoryCollector::SetCollectorPageSize));
    o.Add("ResetCollector", Op(&EventHistoryCollector::ResetCollector));
    o.Add("RewindCollector", Op(&EventHistoryCollector::RewindCollector));
    o.Add("ReadNextEvents", Op(&EventHistoryCollector::ReadNextEvents));
    o.Add("ReadPreviousEvents", Op(&EventHistoryCollector::ReadPreviousEvents));
    o.Add("DestroyCollector", Op(&EventHistoryCollector::DestroyCollector));
    return o;
  }();
  return ops;
}

std::vector<std::shared_ptr<const xml::Value>> EventHistoryCollector::latestPageLocked() const {
  std::vector<std::shared_ptr<const xml::Value>> out;
  for (auto it = page_.rbegin(); it != page_.rend() && out.size() < static_cast<size_t>(size_); ++it) {
    out.push_back(it->event);
  }
  return out;
}

std::vector<std::shared_ptr<const xml::Value>> EventHistoryCollector::GetLatestPage() const {
  std::shared_ptr<EventManager> m = m_.lock();
  if (!m) return {};
  std::lock_guard lk(m->mu_);
  return latestPageLocked();
}

xml::Value EventHistoryCollector::Get() const {
  xml::Value view = Mo();
  xml::Value* lp = view.FieldByName("LatestPage");
  *lp = xml::Value::Zero(*lp->Type());
  for (const auto& e : GetLatestPage())
    AssignValue(lp->AppendZero(), *e);
  return view;
}

xml::Value EventHistoryCollector::SetCollectorPageSize(Context&, const xml::Value& req) {
  const xml::Value* maxCount = Field(req, "MaxCount");
  std::optional<int32_t> size = validatePageSize(maxCount != nullptr ? maxCount->Int() : 0);
  if (!size) return maxCountFault(mdesc::SetCollectorPageSizeBody);
  if (std::shared_ptr<EventManager> m = m_.lock()) {
    std::lock_guard lk(m->mu_);
    size_ = *size;
    page_.clear();
    m->fillPage(*this);
  }
  return emptyBody(mdesc::SetCollectorPageSizeBody, mdesc::SetCollectorPageSizeResponse);
}

xml::Value EventHistoryCollector::ResetCollector(Context&, const xml::Value&) {
  if (std::shared_ptr<EventManager> m = m_.lock()) {
    std::lock_guard lk(m->mu_);
    pos_ = page_.empty() ? std::nullopt : std::optional<int64_t>(page_.back().seq);
  }
  return emptyBody(mdesc::ResetCollectorBody, mdesc::ResetCollectorResponse);
}

xml::Value EventHistoryCollector::RewindCollector(Context&, const xml::Value&) {
  if (std::shared_ptr<EventManager> m = m_.lock()) {
    std::lock_guard lk(m->mu_);
    pos_ = page_.empty() ? std::nullopt : std::optional<int64_t>(page_.front().seq);
  }
  return emptyBody(mdesc::RewindCollectorBody, mdesc::RewindCollectorResponse);
}

xml::Value EventHistoryCollector::readEvents(const xml::Value& req, bool forward,
                                             const xml::TypeDescription& body,
                                             const xml::TypeDescription& res) {
  const xml::Value* maxCount = Field(req, "MaxCount");
  const int64_t count = maxCount != nullptr ? maxCount->Int() : 0;
  if (count <= 0) return maxCountFault(body);
  std::vector<std::shared_ptr<const xml::Value>> out;
  if (std::shared_ptr<EventManager> m = m_.lock()) {
    std::lock_guard lk(m->mu_);
    auto bySeq = [](const EventEntry& e, int64_t seq) { return e.seq < seq; };
    // The index of the first entry to read, as a signed position in the page.
    int64_t i;
    if (forward) {
      i = !pos_ ? 0
                : std::upper_bound(page_.begin(), page_.end(), *pos_, [](int64_t seq, const EventEntry& e) {
                    return seq < e.seq;
                  }) - page_.begin();
    } else {
      i = !pos_ ? static_cast<int64_t>(page_.size()) - 1
                : (std::lower_bound(page_.begin(), page_.end(), *pos_, bySeq) - page_.begin()) - 1;
    }
    const int64_t n = static_cast<int64_t>(page_.size());
    for (; i >= 0 && i < n && static_cast<int64_t>(out.size()) < count; i += forward ? 1 : -1) {
      out.push_back(page_[static_cast<size_t>(i)].event);
      pos_ = page_[static_cast<size_t>(i)].seq;
    }
  }
  return eventsBody(body, res, out);
}

xml::Value EventHistoryCollector::ReadNextEvents(Context&, const xml::Value& req) {
  return readEvents(req, true, mdesc::ReadNextEventsBody, mdesc::ReadNextEventsResponse);
}

xml::Value EventHistoryCollector::ReadPreviousEvents(Context&, const xml::Value& req) {
  return readEvents(req, false, mdesc::ReadPreviousEventsBody, mdesc::ReadPreviousEventsResponse);
}

xml::Value EventHistoryCollector::DestroyCollector(Context& ctx, const xml::Value& req) {
  const MOR ref = RefField(req, "This");
  if (ctx.Session && ctx.Session->Registry) ctx.Session->Registry->Remove(&ctx, ref);
  if (std::shared_ptr<EventManager> m = m_.lock()) {
    std::lock_guard lk(m->mu_);
    m->collectors_.erase(ref);
  }
  return emptyBody(mdesc::DestroyCollectorBody, mdesc::DestroyCollectorResponse);
}

// ---- the initial inventory's manager ----

const std::vector<std::pair<std::string_view, std::string_view>>& EventCatalogue() {
  static const std::vector<std::pair<std::string_view, std::string_view>> kCatalogue = {
      {"UserLoginSessionEvent", "User {{.UserName}}@{{.IpAddress}} logged in as {{.UserAgent}}"},
      {"UserLogoutSessionEvent",
       "User {{.UserName}}@{{.IpAddress}} logged out (login time: {{.LoginTime}}, number of API invocations: "
       "{{.CallCount}}, user agent: {{.UserAgent}})"},
      {"GeneralUserEvent", "User logged event: {{.Message}}"},
      {"DatacenterCreatedEvent", "Created datacenter {{.Datacenter.Name}} in folder {{.Parent.Name}}"},
      {"HostAddedEvent", "Added host {{.Host.Name}} to datacenter {{.Datacenter.Name}}"},
      {"HostConnectedEvent", "Connected to {{.Host.Name}} in {{.Datacenter.Name}}"},
      {"HostRemovedEvent", "Removed host {{.Host.Name}} in {{.Datacenter.Name}}"},
      {"VmBeingCreatedEvent", "Creating {{.Vm.Name}} on host {{.Host.Name}} in {{.Datacenter.Name}}"},
      {"VmCreatedEvent", "Created virtual machine {{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}}"},
      {"VmStartingEvent", "{{.Vm.Name}} on host {{.Host.Name}} in {{.Datacenter.Name}} is starting"},
      {"VmPoweredOnEvent", "{{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}} is powered on"},
      {"VmStoppingEvent", "{{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}} is stopping"},
      {"VmPoweredOffEvent", "{{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}} is powered off"},
      {"VmSuspendedEvent", "{{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}} is suspended"},
      {"VmResettingEvent", "{{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}} is reset"},
      {"VmReconfiguredEvent", "Reconfigured {{.Vm.Name}} on {{.Host.Name}} in {{.Datacenter.Name}}"},
      {"VmRenamedEvent", "Renamed {{.Vm.Name}} from {{.OldName}} to {{.NewName}} in {{.Datacenter.Name}}"},
      {"VmRemovedEvent", "Removed {{.Vm.Name}} on {{.Host.Name}} from {{.Datacenter.Name}}"},
      {"VmBeingClonedEvent",
       "Cloning {{.Vm.Name}} on host {{.Host.Name}} in {{.Datacenter.Name}} to {{.DestName}} on "
       "host {{.DestHost.Name}}"},
      {"VmClonedEvent", "Clone of {{.SourceVm.Name}} completed"},
      {"VmMigratedEvent",
       "Migration of virtual machine {{.Vm.Name}} from {{.SourceHost.Name}} to {{.Host.Name}} "
       "completed"},
      {"VmRelocatedEvent",
       "Completed the relocation of the virtual machine {{.Vm.Name}} from {{.SourceHost.Name}} to "
       "{{.Host.Name}}"},
  };
  return kCatalogue;
}

std::shared_ptr<EventManager> NewEventManager(const MOR& root) {
  xml::Value mo = xml::Value::Zero(*MirrorType("EventManager"));
  trel25::mo::SetReference(mo, kEventManagerRef);
  xml::Value desc = xml::Value::Zero(tdesc::EventDescription);
  xml::Value* info = desc.FieldByName("EventInfo");
  for (const auto& [type, format] : EventCatalogue())
    info->AppendZero() = EventManager::Detail(type, format);
  AssignValue(*Field(mo, "Description"), desc);
  Field(mo, "MaxCollector")->SetInt(1000);
  return std::make_shared<EventManager>(std::move(mo), root, 0);
}

}  // namespace zt::trelkit::simulator
