#include "trelkit/property/wait.h"

#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::property {
namespace {

namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The management-API fault error of the first missing property of update (none when it has none).
std::optional<Error> MissingFault(const types::ObjectUpdate& update) {
  if (update.MissingSet.empty()) return std::nullopt;
  static const size_t kFault = *xml::Value::FieldIndex(tdesc::MissingProperty, "Fault");
  const xml::Value& missing = update.MissingSet.front();
  const xml::Value* rec = &missing;
  if (rec->IsValid() && rec->kind() == xml::Kind::kPtr) rec = rec->Elem();
  xml::Value fault;
  if (rec != nullptr && rec->IsValid() && rec->Type() == &tdesc::MissingProperty) {
    if (auto lmf = types::LocalizedMethodFault::FromValue(rec->Field(kFault))) fault = lmf->Fault;
  }
  return trel25::soap::WrapTrelxFault(std::move(fault));
}

// Destroys the private collector when the wait ends, whatever way it ends.
struct DestroyOnExit {
  Collector& pc;
  Context never_cancelled;
  ~DestroyOnExit() { (void)pc.Destroy(never_cancelled); }
};

}  // namespace

WaitFilter& WaitFilter::Add(const MOR& obj, std::string_view kind, std::span<const std::string> ps,
                            std::vector<xml::Value> select_set) {
  types::ObjectSpec o;
  o.Obj = obj;
  o.SelectSet = std::move(select_set);
  CreateFilter.Spec.ObjectSet.push_back(std::move(o));
  types::PropertySpec p;
  p.Type = std::string(kind);
  if (ps.empty()) {
    p.All = true;
  } else {
    p.PathSet.assign(ps.begin(), ps.end());
  }
  CreateFilter.Spec.PropSet.push_back(std::move(p));
  return *this;
}

Status WaitForUpdates(const Context& ctx, const Collector& pc, WaitFilter& filter, const UpdatesFunc& f) {
  ZT_TRY(Collector own, pc.Create(ctx));
  const Context never_cancelled = context::WithoutCancel(ctx);
  DestroyOnExit destroy{own, never_cancelled};

  filter.CreateFilter.This = own.Reference();
  ZT_CHECK(own.CreateFilter(ctx, filter.CreateFilter));

  std::string version;
  for (;;) {
    auto answer = own.WaitForUpdates(ctx, version, filter.Options);
    if (!answer) {
      std::optional<Error> done = ctx.Err();
      if (done && errors::Is(*done, context::Canceled())) {
        // The server gives the outstanding wait up; the wait itself ended without a result, and
        // says so whatever the cancel call gave.
        (void)own.CancelWaitForUpdates(never_cancelled);
        return errors::Fail(*done);
      }
      return errors::Fail(answer.error());
    }
    if (!answer->has_value()) {
      if (filter.Options && filter.Options->MaxWaitSeconds) return {};
      continue;
    }
    const types::UpdateSet& set = **answer;
    version = set.Version;
    filter.Truncated = set.Truncated.value_or(false);
    for (const xml::Value& fu : set.FilterSet) {
      std::vector<types::ObjectUpdate> updates;
      const xml::Value* rec = &fu;
      if (rec->IsValid() && rec->kind() == xml::Kind::kPtr) rec = rec->Elem();
      static const size_t kObjectSet = *xml::Value::FieldIndex(tdesc::PropertyFilterUpdate, "ObjectSet");
      if (rec != nullptr && rec->IsValid() && rec->Type() == &tdesc::PropertyFilterUpdate) {
        for (const xml::Value& ou : rec->Field(kObjectSet).Items()) {
          updates.push_back(types::ObjectUpdate::ReadSlots(ou));
        }
      }
      if (filter.PropagateMissing) {
        for (const types::ObjectUpdate& u : updates) {
          if (std::optional<Error> err = MissingFault(u)) return errors::Fail(std::move(*err));
        }
      }
      if (f(updates)) return {};
    }
  }
}

Status Wait(const Context& ctx, const Collector& pc, const MOR& obj, std::span<const std::string> ps,
            const ChangesFunc& f) {
  WaitFilter filter;
  filter.Add(obj, obj.Type, ps);
  return WaitForUpdates(ctx, pc, filter, [&](std::span<const types::ObjectUpdate> updates) {
    for (const types::ObjectUpdate& u : updates) {
      if (f(u.ChangeSet)) return true;
    }
    return false;
  });
}

}  // namespace zt::trelkit::property
