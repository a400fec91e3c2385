#include "trelkit/simulator/property_collector_kind.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// The objects a request reads: through the caller's session when it has one (its own objects
// first), else the default registry; each read under the object's lock for the request.
class RequestSource final : public ObjectSource {
 public:
  explicit RequestSource(Context& ctx) : ctx_(ctx) {}

  bool HasSession() const override { return ctx_.Session.has_value(); }

  bool With(const MOR& ref, const std::function<void(const xml::Value& mo)>& fn) override {
    ObjectPtr obj = ctx_.Session ? ctx_.Session->Get(ref) : Map().Get(ref);
    if (obj == nullptr) return false;
    if (!ctx_.Session && ref.Type == "SessionManager") {
      // Without a session the session manager reads as a bare record holding its reference.
      xml::Value bare = *trel25::mo::New("SessionManager");
      trel25::mo::SetReference(bare, ref);
      fn(bare);
      return true;
    }
    if (const auto* pc = dynamic_cast<const CollectorObject*>(obj.get())) {
      fn(pc->MirrorSnapshot());
      return true;
    }
    if (const auto* view = dynamic_cast<const ObjectView*>(obj.get())) {
      ctx_.WithLock(*obj, [&] { fn(view->Get()); });
      return true;
    }
    ctx_.WithLock(*obj, [&] { fn(obj->Mo()); });
    return true;
  }

  void Trace(std::string_view line) override {
    if (simulator::Trace) Logf(line);
  }

 private:
  Context& ctx_;
};

xml::Value faultBody(const xml::TypeDescription& body, PcFault f) {
  return FaultBody(body, std::move(f.message), std::move(f.fault));
}

// The response record of body type with its returnval set to v (converted to the slot's form).
xml::Value answer(const xml::TypeDescription& body, const xml::TypeDescription& response, const xml::Value* v) {
  xml::Value res = xml::Value::Zero(response);
  if (v != nullptr && v->IsValid()) {
    if (xml::Value* slot = res.FieldByName("Returnval")) AssignValue(*slot, *v);
  }
  return ResponseBody(body, std::move(res));
}

xml::Value emptyAnswer(const xml::TypeDescription& body, const xml::TypeDescription& response) {
  return ResponseBody(body, xml::Value::Zero(response));
}

const std::vector<xml::Value>& specSetOf(const xml::Value& req) {
  static const std::vector<xml::Value> none;
  const xml::Value* s = req.FieldByName("SpecSet");
  return s != nullptr ? s->Items() : none;
}

// The well-known reference of the service's collector (empty when the registry has no service
// instance).
MOR wellKnownCollector(const Registry& reg) {
  try {
    return reg.content().PropertyCollector;
  } catch (const std::logic_error&) {
    return {};
  }
}

std::shared_ptr<FilterObject> filterOf(Context& ctx, const MOR& ref) {
  ObjectPtr obj = ctx.Session ? ctx.Session->Get(ref) : ctx.Map->Get(ref);
  return std::dynamic_pointer_cast<FilterObject>(obj);
}

// Removes the filter from its collector's list and from the caller's session.
void destroyFilter(Context& ctx, FilterObject& f) {
  const MOR ref = f.Reference();
  if (std::shared_ptr<CollectorObject> pc = f.Owner()) pc->DropFilter(ref);
  if (ctx.Session && ctx.Session->Registry) ctx.Session->Registry->Remove(&ctx, ref);
}

// Adapts a member operation of kind K; an object of another kind answers a fault (it cannot
// happen for objects the factory made).
template <class K>
Operation KindOp(xml::Value (K::*fn)(Context&, const xml::Value&), const xml::TypeDescription& body) {
  return [fn, &body](Object& self, Context& ctx, const xml::Value& req) {
    auto* k = dynamic_cast<K*>(&self);
    if (k == nullptr) {
      return FaultBody(body, fmt::format("{} is no object of the property collector's kinds", self.Reference().String()),
                       NewFault(tdesc::RuntimeFault));
    }
    return (k->*fn)(ctx, req);
  };
}

// The bodies of CancelRetrievePropertiesEx and CheckForUpdates, which the method stubs do not
// cover (their requests are the management API's records).
const xml::TypeDescription kCancelRetrieveResponse{.kind = xml::Kind::kStruct,
                                                   .name = "CancelRetrievePropertiesExResponse",
                                                   .display = "simulator.CancelRetrievePropertiesExResponse"};
const xml::TypeDescription kCancelRetrieveResponsePtr{.kind = xml::Kind::kPtr,
                                                      .name = "",
                                                      .display = "*simulator.CancelRetrievePropertiesExResponse",
                                                      .elem = &kCancelRetrieveResponse};
const xml::FieldDescription kCancelRetrieveBodyFields[] = {
    {.name = "Req", .type = &tdesc::CancelRetrievePropertiesEx_ptr, .tag = "urn:trel25 CancelRetrievePropertiesEx,omitempty"},
    {.name = "Res", .type = &kCancelRetrieveResponsePtr, .tag = "CancelRetrievePropertiesExResponse,omitempty"},
    {.name = "Fault_", .type = &trel25::soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
const xml::TypeDescription kCancelRetrieveBody{.kind = xml::Kind::kStruct,
                                               .name = "CancelRetrievePropertiesExBody",
                                               .display = "simulator.CancelRetrievePropertiesExBody",
                                               .fields = kCancelRetrieveBodyFields};
const xml::FieldDescription kCheckResponseFields[] = {
    {.name = "Returnval", .type = &tdesc::UpdateSet_ptr, .tag = "returnval,omitempty"},
};
const xml::TypeDescription kCheckResponse{.kind = xml::Kind::kStruct,
                                          .name = "CheckForUpdatesResponse",
                                          .display = "simulator.CheckForUpdatesResponse",
                                          .fields = kCheckResponseFields};
const xml::TypeDescription kCheckResponsePtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*simulator.CheckForUpdatesResponse", .elem = &kCheckResponse};
const xml::FieldDescription kCheckBodyFields[] = {
    {.name = "Req", .type = &tdesc::CheckForUpdates_ptr, .tag = "urn:trel25 CheckForUpdates,omitempty"},
    {.name = "Res", .type = &kCheckResponsePtr, .tag = "CheckForUpdatesResponse,omitempty"},
    {.name = "Fault_", .type = &trel25::soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
const xml::TypeDescription kCheckBody{
    .kind = xml::Kind::kStruct, .name = "CheckForUpdatesBody", .display = "simulator.CheckForUpdatesBody", .fields = kCheckBodyFields};

// The objects of a retrieval result from `from` on, at most max of them (all for max 0).
std::vector<xml::Value> takePage(std::vector<xml::Value>& rest, int32_t max) {
  size_t n = max > 0 ? std::min(rest.size(), static_cast<size_t>(max)) : rest.size();
  std::vector<xml::Value> page(std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.begin() + n));
  rest.erase(rest.begin(), rest.begin() + n);
  return page;
}

}  // namespace

// ---- FilterObject ----

const Operations& FilterObject::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("DestroyPropertyFilter", KindOp(&FilterObject::DestroyPropertyFilter, mdesc::DestroyPropertyFilterBody));
    return o;
  }();
  return ops;
}

std::shared_ptr<PropertyFilter> FilterObject::Engine() const {
  std::lock_guard l(mu_);
  return engine_;
}

void FilterObject::Bind(std::shared_ptr<PropertyFilter> engine, std::weak_ptr<CollectorObject> owner) {
  std::lock_guard l(mu_);
  engine_ = std::move(engine);
  owner_ = std::move(owner);
}

std::shared_ptr<CollectorObject> FilterObject::Owner() const {
  std::lock_guard l(mu_);
  return owner_.lock();
}

xml::Value FilterObject::DestroyPropertyFilter(Context& ctx, const xml::Value&) {
  destroyFilter(ctx, *this);
  return emptyAnswer(mdesc::DestroyPropertyFilterBody, mdesc::DestroyPropertyFilterResponse);
}

// ---- CollectorObject ----

std::shared_ptr<ChangeHandler> CollectorObject::AsChangeHandler() {
  return std::shared_ptr<ChangeHandler>(shared_from_this(), static_cast<ChangeHandler*>(this));
}

ObjectPtr CollectorObject::NewEmpty() const { return std::make_shared<CollectorObject>(xml::Value::Zero(*Mo().Type())); }

CollectorState& CollectorObject::State() {
  std::lock_guard l(mu_);
  if (!state_) state_ = std::make_unique<CollectorState>(Reference());
  return *state_;
}

MOR CollectorObject::HandlerReference() const { return Reference(); }

bool CollectorObject::registrationLive(Context* ctx) {
  (void)ctx;
  Registry* reg = nullptr;
  std::string owner;
  std::shared_ptr<SessionManager> sm;
  {
    std::lock_guard l(mu_);
    reg = registeredWith_;
    owner = owner_;
    sm = sessions_.lock();
  }
  if (reg == nullptr || owner.empty() || owner == internalSession().User.Key) return true;
  if (sm != nullptr && sm->getSession(owner)) return true;
  reg->RemoveHandler(*this, owner);
  return false;
}

void CollectorObject::PutObject(Context* ctx, Object& obj) {
  if (registrationLive(ctx)) State().PutObject(obj.Reference());
}

void CollectorObject::RemoveObject(Context* ctx, const MOR& ref) {
  if (registrationLive(ctx)) State().RemoveObject(ref);
}

void CollectorObject::UpdateObject(Context* ctx, Object& obj, const std::vector<types::PropertyChange>& changes) {
  if (!registrationLive(ctx)) return;
  std::vector<xml::Value> records;
  records.reserve(changes.size());
  for (const types::PropertyChange& c : changes) records.push_back(c.ToValue());
  State().UpdateObject(obj.Reference(), records);
}

void CollectorObject::syncMirror() {
  const std::vector<MOR> filters = State().Filters();
  std::lock_guard l(mu_);
  SetRefList(Mo(), "Filter", filters);
}

xml::Value CollectorObject::MirrorSnapshot() const {
  std::lock_guard l(mu_);
  return Mo().Clone();
}

void CollectorObject::DropFilter(const MOR& ref) {
  State().RemoveFilter(ref);
  syncMirror();
}

xml::Value CollectorObject::RetrievePropertiesEx(Context& ctx, const xml::Value& req) {
  RequestSource src(ctx);
  CollectResult r = simulator::RetrievePropertiesEx(src, specSetOf(req));
  if (r.second) return faultBody(mdesc::RetrievePropertiesExBody, std::move(*r.second));
  int32_t max = 0;
  if (const xml::Value* opts = HeldField(req, "Options")) {
    if (const xml::Value* m = HeldField(*opts, "MaxObjects")) max = static_cast<int32_t>(m->Int());
  }
  std::vector<xml::Value>& objects = r.first->FieldByName("Objects")->MutableItems();
  if (max > 0 && objects.size() > static_cast<size_t>(max)) {
    // The first page now, the rest under a token for ContinueRetrievePropertiesEx.
    std::vector<xml::Value> page = takePage(objects, max);
    std::string token;
    {
      std::lock_guard l(pagesMu_);
      token = std::to_string(++nextToken_);
      pages_[token] = Pages{std::move(objects), max};
    }
    objects = std::move(page);
    r.first->FieldByName("Token")->SetStr(token);
  }
  return answer(mdesc::RetrievePropertiesExBody, mdesc::RetrievePropertiesExResponse, &*r.first);
}

xml::Value CollectorObject::ContinueRetrievePropertiesEx(Context&, const xml::Value& req) {
  std::string token = Text(req, "Token");
  xml::Value result = xml::Value::Zero(tdesc::RetrieveResult);
  {
    std::lock_guard l(pagesMu_);
    auto it = pages_.find(token);
    if (it == pages_.end()) return FaultBody(mdesc::ContinueRetrievePropertiesExBody, "", NewInvalidArgument("token"));
    result.FieldByName("Objects")->MutableItems() = takePage(it->second.rest, it->second.max);
    if (it->second.rest.empty()) {
      pages_.erase(it);
    } else {
      result.FieldByName("Token")->SetStr(token);
    }
  }
  return answer(mdesc::ContinueRetrievePropertiesExBody, mdesc::ContinueRetrievePropertiesExResponse, &result);
}

xml::Value CollectorObject::CancelRetrievePropertiesEx(Context&, const xml::Value& req) {
  std::lock_guard l(pagesMu_);
  if (pages_.erase(Text(req, "Token")) == 0) return FaultBody(kCancelRetrieveBody, "", NewInvalidArgument("token"));
  return ResponseBody(kCancelRetrieveBody, xml::Value::Zero(kCancelRetrieveResponse));
}

xml::Value CollectorObject::RetrieveProperties(Context& ctx, const xml::Value& req) {
  RequestSource src(ctx);
  CollectResult r = simulator::RetrievePropertiesEx(src, specSetOf(req));
  if (r.second) return faultBody(mdesc::RetrievePropertiesBody, std::move(*r.second));
  return answer(mdesc::RetrievePropertiesBody, mdesc::RetrievePropertiesResponse, r.first->FieldByName("Objects"));
}

xml::Value CollectorObject::Fetch(Context& ctx, const xml::Value& req) {
  MOR ref = RefField(req, "This");
  const std::string prop = Text(req, "Prop");
  xml::Value res = xml::Value::Zero(FetchResponseType);
  Registry& reg = ctx.Map != nullptr ? *ctx.Map : Map();

  // The service instance's content, with the managers a client must not reach this way cleared.
  if (ref == ServiceInstanceRef() && prop == "content") {
    if (ObjectPtr si = reg.Get(ref)) {
      if (const xml::Value* c = Field(si->Mo(), "Content")) {
        xml::Value content = c->Clone();
        for (std::string_view m : {"PlinthObjectManager", "HostProfileManager", "HostSpecManager", "CryptoManager",
                                   "HealthUpdateManager", "FailoverClusterConfigurator", "FailoverClusterManager"}) {
          if (xml::Value* f = content.FieldByName(m)) f->SetNil();
        }
        res.Field(0).SetElem(std::move(content));
      }
    }
    return ResponseBody(FetchBodyType, std::move(res));
  }

  if (reg.Get(ref) == nullptr) {
    if (ref.Type == "ManagedEntity") {
      for (const ObjectPtr& obj : reg.AllReference("")) {
        MOR r = obj->Reference();
        if (r.Value == ref.Value) {
          ref.Type = r.Type;
          break;
        }
      }
    } else if (ref.Type == "ComputeResource") {
      ref.Type = "ClusterComputeResource";
    }
  }
  RequestSource src(ctx);
  auto [value, fault] = FetchProperty(src, ref, prop);
  if (fault) return faultBody(FetchBodyType, std::move(*fault));
  if (value.IsValid()) res.Field(0).SetElem(std::move(value));
  return ResponseBody(FetchBodyType, std::move(res));
}

xml::Value CollectorObject::CreatePropertyCollector(Context& ctx, const xml::Value&) {
  auto pc = std::make_shared<CollectorObject>(*trel25::mo::New("PropertyCollector"));
  if (ctx.Session) {
    ctx.Session->Put(pc, &ctx);
  } else {
    ctx.Map->Put(pc, &ctx);
  }
  xml::Value ref = RefValue(pc->Reference());
  return answer(mdesc::CreatePropertyCollectorBody, mdesc::CreatePropertyCollectorResponse, &ref);
}

xml::Value CollectorObject::DestroyPropertyCollector(Context& ctx, const xml::Value&) {
  State().CancelWait();
  for (const MOR& f : State().Filters()) {
    if (std::shared_ptr<FilterObject> obj = filterOf(ctx, f)) destroyFilter(ctx, *obj);
  }
  const MOR self = Reference();
  std::string owner;
  {
    std::lock_guard l(mu_);
    owner = owner_;
  }
  if (ctx.Session && ctx.Session->Registry) ctx.Session->Registry->Remove(&ctx, self);
  if (self == wellKnownCollector(*ctx.Map)) {
    // Only the caller's own copy goes: the service's collector stays registered, and so do the
    // copies of other sessions.
    ctx.Map->RemoveHandler(*this, owner);
  } else {
    ctx.Map->Remove(&ctx, self);
  }
  return emptyAnswer(mdesc::DestroyPropertyCollectorBody, mdesc::DestroyPropertyCollectorResponse);
}

xml::Value CollectorObject::CreateFilter(Context& ctx, const xml::Value& req) {
  const xml::Value* spec = req.FieldByName("Spec");
  const xml::Value* partial = req.FieldByName("PartialUpdates");
  if (spec != nullptr) {
    if (std::optional<PcFault> bad = checkSpec(ctx, *spec)) return faultBody(mdesc::CreateFilterBody, std::move(*bad));
  }
  xml::Value mo = *trel25::mo::New("PropertyFilter");
  if (spec != nullptr) AssignValue(*Field(mo, "Spec"), *spec);
  if (partial != nullptr) Field(mo, "PartialUpdates")->SetBool(partial->Bool());
  auto f = std::make_shared<FilterObject>(std::move(mo));
  if (ctx.Session) {
    ctx.Session->setReference(*f);
  } else {
    ctx.Map->reference(*f);
  }
  const MOR ref = f->Reference();
  f->Bind(std::make_shared<PropertyFilter>(ref, Field(f->Mo(), "Spec")->Clone(), partial != nullptr && partial->Bool()),
          std::static_pointer_cast<CollectorObject>(shared_from_this()));
  if (ctx.Session) {
    ctx.Session->Put(f, &ctx);
  } else {
    ctx.Map->Put(f, &ctx);
  }
  State().AddFilter(ref);
  syncMirror();
  xml::Value r = RefValue(ref);
  return answer(mdesc::CreateFilterBody, mdesc::CreateFilterResponse, &r);
}

std::optional<PcFault> CollectorObject::checkSpec(Context& ctx, const xml::Value& spec) {
  const xml::Value* rec = Held(spec);
  if (rec == nullptr) return std::nullopt;
  // A property spec of a type the management API does not have.
  for (const xml::Value& item : Field(*rec, "PropSet")->Items()) {
    const xml::Value* ps = Held(item);
    std::string type = ps != nullptr ? Text(*ps, "Type") : std::string();
    if (trel25::mo::Lookup(type) == nullptr) {
      xml::Value f = NewFault(tdesc::InvalidType);
      f.FieldByName("Argument")->SetStr("type");
      return PcFault{std::move(f), ""};
    }
  }
  // What the filter selects now: the retrieval's faults (a missing object, an undefined traversal
  // name), and a path that names no member of a selected object.
  RequestSource src(ctx);
  CollectResult r = simulator::Collect(src, {rec->Clone()});
  if (r.second) return PcFault{std::move(r.second->fault), ""};
  for (const xml::Value& oc : r.first->FieldByName("Objects")->Items()) {
    const xml::Value* content = Held(oc);
    if (content == nullptr) continue;
    for (const xml::Value& m : Field(*content, "MissingSet")->Items()) {
      const xml::Value* missing = Held(m);
      const xml::Value* lmf = missing != nullptr ? HeldField(*missing, "Fault") : nullptr;
      const xml::Value* fault = lmf != nullptr ? HeldField(*lmf, "Fault") : nullptr;
      if (fault != nullptr && fault->Type() == &tdesc::InvalidProperty) return PcFault{fault->Clone(), ""};
    }
  }
  return std::nullopt;
}

xml::Value CollectorObject::WaitForUpdatesEx(Context& ctx, const xml::Value& req) {
  WaitRequest w;
  w.version = Text(req, "Version");
  if (const xml::Value* opts = req.FieldByName("Options"); opts != nullptr && !opts->IsNil()) {
    const xml::Value* max = opts->Elem()->FieldByName("MaxWaitSeconds");
    if (max != nullptr && !max->IsNil()) w.maxWaitSeconds = static_cast<int32_t>(max->Elem()->Int());
  }
  RequestSource src(ctx);
  auto lookup = [&ctx](const MOR& ref) -> std::shared_ptr<PropertyFilter> {
    std::shared_ptr<FilterObject> f = filterOf(ctx, ref);
    return f != nullptr ? f->Engine() : nullptr;
  };
  auto registerHandler = [this, &ctx] {
    std::string owner = ctx.Session ? ctx.Session->User.Key : std::string();
    {
      std::lock_guard l(mu_);
      registeredWith_ = ctx.Map;
      owner_ = owner;
      sessions_ = ctx.sessionManager();
    }
    ctx.Map->AddHandler(AsChangeHandler(), std::move(owner));
  };
  // The request's context ends when the client goes away or the server closes.
  WaitAnswer a = State().Wait(ctx.Ctx, src, lookup, w, registerHandler);
  if (a.fault) return faultBody(mdesc::WaitForUpdatesExBody, std::move(*a.fault));
  return answer(mdesc::WaitForUpdatesExBody, mdesc::WaitForUpdatesExResponse, a.updateSet ? &*a.updateSet : nullptr);
}

xml::Value CollectorObject::WaitForUpdates(Context& ctx, const xml::Value& req) {
  xml::Value ex = xml::Value::Zero(tdesc::WaitForUpdatesEx);
  AssignValue(*ex.FieldByName("This"), *req.FieldByName("This"));
  ex.FieldByName("Version")->SetStr(Text(req, "Version"));
  xml::Value body = WaitForUpdatesEx(ctx, ex);
  if (const xml::Value* f = trel25::soap::BodyFault(body)) {
    xml::Value out = xml::Value::Zero(mdesc::WaitForUpdatesBody);
    out.FieldByName("Fault_")->SetElem(*f);
    return out;
  }
  const xml::Value* res = body.FieldByName("Res");
  const xml::Value* us = res != nullptr && !res->IsNil() ? res->Elem()->FieldByName("Returnval") : nullptr;
  return answer(mdesc::WaitForUpdatesBody, mdesc::WaitForUpdatesResponse, us);
}

xml::Value CollectorObject::CheckForUpdates(Context& ctx, const xml::Value& req) {
  // A single look: WaitForUpdatesEx with no wait at all.
  xml::Value ex = xml::Value::Zero(tdesc::WaitForUpdatesEx);
  AssignValue(*ex.FieldByName("This"), *req.FieldByName("This"));
  ex.FieldByName("Version")->SetStr(Text(req, "Version"));
  xml::Value opts = xml::Value::Zero(tdesc::WaitOptions);
  opts.FieldByName("MaxWaitSeconds")->SetElem(xml::Value::OfInt(xml::int32Type, 0));
  ex.FieldByName("Options")->SetElem(std::move(opts));
  xml::Value body = WaitForUpdatesEx(ctx, ex);
  if (const xml::Value* f = trel25::soap::BodyFault(body)) {
    xml::Value out = xml::Value::Zero(kCheckBody);
    out.FieldByName("Fault_")->SetElem(*f);
    return out;
  }
  const xml::Value* res = body.FieldByName("Res");
  const xml::Value* us = res != nullptr && !res->IsNil() ? res->Elem()->FieldByName("Returnval") : nullptr;
  return answer(kCheckBody, kCheckResponse, us);
}

xml::Value CollectorObject::CancelWaitForUpdates(Context&, const xml::Value&) {
  State().CancelWait();
  return emptyAnswer(mdesc::CancelWaitForUpdatesBody, mdesc::CancelWaitForUpdatesResponse);
}

const xml::TypeDescription& CancelRetrievePropertiesExBodyType() { return kCancelRetrieveBody; }
const xml::TypeDescription& CheckForUpdatesBodyType() { return kCheckBody; }

void RegisterPropertyCollector() {
  static std::once_flag once;
  std::call_once(once, [] {
    Operations& t = PropertyCollector::Table();
    t.Add("RetrievePropertiesEx", KindOp(&CollectorObject::RetrievePropertiesEx, mdesc::RetrievePropertiesExBody));
    t.Add("RetrieveProperties", KindOp(&CollectorObject::RetrieveProperties, mdesc::RetrievePropertiesBody));
    t.Add("Fetch", KindOp(&CollectorObject::Fetch, FetchBodyType));
    t.Add("CreateFilter", KindOp(&CollectorObject::CreateFilter, mdesc::CreateFilterBody));
    t.Add("CreatePropertyCollector", KindOp(&CollectorObject::CreatePropertyCollector, mdesc::CreatePropertyCollectorBody));
    t.Add("DestroyPropertyCollector",
          KindOp(&CollectorObject::DestroyPropertyCollector, mdesc::DestroyPropertyCollectorBody));
    t.Add("WaitForUpdatesEx", KindOp(&CollectorObject::WaitForUpdatesEx, mdesc::WaitForUpdatesExBody));
    t.Add("WaitForUpdates", KindOp(&CollectorObject::WaitForUpdates, mdesc::WaitForUpdatesBody));
    t.Add("CancelWaitForUpdates", KindOp(&CollectorObject::CancelWaitForUpdates, mdesc::CancelWaitForUpdatesBody));
    t.Add("CheckForUpdates", KindOp(&CollectorObject::CheckForUpdates, kCheckBody));
    t.Add("ContinueRetrievePropertiesEx",
          KindOp(&CollectorObject::ContinueRetrievePropertiesEx, mdesc::ContinueRetrievePropertiesExBody));
    t.Add("CancelRetrievePropertiesEx", KindOp(&CollectorObject::CancelRetrievePropertiesEx, kCancelRetrieveBody));
    PropertyCollector::Factory() = [](xml::Value mo) { return std::make_shared<CollectorObject>(std::move(mo)); };
  });
}

}  // namespace zt::trelkit::simulator
