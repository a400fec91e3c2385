#include "trelkit/simulator/property_filter.h"

#include <mutex>
#include <optional>
#include <utility>

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::simulator {

namespace desc = ::zt::trelkit::trel25::types::desc;
namespace types = ::zt::trelkit::trel25::types;
using xml::Value;

PropertyFilter::PropertyFilter(MOR self, xml::Value spec, bool partialUpdates)
    : self_(std::move(self)), spec_(std::move(spec)), partial_(partialUpdates) {
  skipping_ = spec_.Clone();
  if (Value* f = skipping_.FieldByName("ReportMissingObjectsInResults")) {
    f->SetElem(Value::OfBool(*f->Type()->elem, true));
  }
}

bool PropertyFilter::Entered(const MOR& obj) const {
  std::lock_guard l(mu_);
  return entered_.contains(obj);
}

bool PropertyFilter::Enter(const MOR& obj) {
  std::lock_guard l(mu_);
  return entered_.insert(obj).second;
}

bool PropertyFilter::Leave(const MOR& obj) {
  std::lock_guard l(mu_);
  return entered_.erase(obj) > 0;
}

xml::Value MakePropertyChange(std::string_view name, std::string_view op, const xml::Value* val) {
  static const size_t kName = *Value::FieldIndex(desc::PropertyChange, "Name");
  static const size_t kOp = *Value::FieldIndex(desc::PropertyChange, "Op");
  static const size_t kVal = *Value::FieldIndex(desc::PropertyChange, "Val");
  Value c = Value::Zero(desc::PropertyChange);
  c.Field(kName).AssignStr(name);
  c.Field(kOp).AssignStr(op);
  if (val != nullptr && val->IsValid()) c.Field(kVal).SetElem(*val);
  return c;
}

std::vector<xml::Value> PropertyFilter::FilterChanges(ObjectSource& src, const MOR& obj,
                                                      const std::vector<xml::Value>& changes) const {
  static const size_t kName = *Value::FieldIndex(desc::PropertyChange, "Name");
  static const size_t kOp = *Value::FieldIndex(desc::PropertyChange, "Op");
  const std::vector<types::PropertySpec> props = types::PropertyFilterSpec::ReadSlots(spec_).PropSet;
  // The object's record type, looked up once: specs of another type apply when the record is
  // or embeds that type.
  const xml::TypeDescription* moType = nullptr;
  src.With(obj, [&](const Value& mo) { moType = mo.Type(); });

  // Whether change c matches; a change below a path comes back named by the path and carrying
  // the path's current value (rewritten). An object that is gone leaves the change as it is.
  auto matches = [&](const Value& c, std::optional<Value>& rewritten) {
    const std::string& name = c.Field(kName).Str();
    for (const types::PropertySpec& ps : props) {
      if (ps.Type != obj.Type && (moType == nullptr || !TypeIsOrEmbeds(*moType, ps.Type))) continue;
      if (ps.All.value_or(false)) return true;
      for (const std::string& path : ps.PathSet) {
        if (path == name) return true;
        if (!name.starts_with(path)) continue;
        std::optional<Value> current;
        const bool exists = src.With(obj, [&](const Value& mo) {
          FieldRead r = ReadPath(mo, path);
          current = r.kind == FieldRead::kValue ? std::move(r.value) : Value{};
        });
        if (exists) {
          rewritten = MakePropertyChange(path, c.Field(kOp).Str(), current->IsValid() ? &*current : nullptr);
        }
        return true;
      }
    }
    return false;
  };

  std::unordered_set<std::string> parents;
  std::vector<Value> out;
  for (const Value& c : changes) {
    std::optional<Value> rewritten;
    if (!matches(c, rewritten)) continue;
    if (rewritten) {
      if (!parents.insert(rewritten->Field(kName).Str()).second) continue;
      out.push_back(std::move(*rewritten));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zt::trelkit::simulator
