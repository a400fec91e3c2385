#include "trelkit/trel25/types/perf.h"

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::trel25::types {

namespace {

std::string DescriptionKey(const xml::Value* handle) {
  return handle == nullptr ? "" : ElementDescriptionKey(*handle);
}

}  // namespace

std::string ElementDescriptionKey(const xml::Value& handle) {
  auto part = PartOf(handle, desc::ElementDescription);
  if (!part) return "";
  const xml::Value* key = part->FieldByName("Key");
  return key != nullptr ? key->Str() : "";
}

std::string PerfCounterName(const xml::Value& counter) {
  const xml::Value* rec = HeldRecord(counter);
  if (rec == nullptr || !IsExactly(*rec, desc::PerfCounterInfo)) return "";
  const xml::Value* rollup = rec->FieldByName("RollupType");
  return DescriptionKey(rec->FieldByName("GroupInfo")) + "." + DescriptionKey(rec->FieldByName("NameInfo")) +
         "." + (rollup != nullptr ? rollup->Str() : "");
}

}  // namespace zt::trelkit::trel25::types
