#include "trelkit/trel25/types/perf.h"

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::trel25::types {

namespace {

// The key of the ElementDescription part of the record a description handle holds.
std::string DescriptionKey(const xml::Value* handle) {
  if (handle == nullptr) return "";
  auto part = PartOf(*handle, desc::ElementDescription);
  if (!part) return "";
  const xml::Value* key = part->FieldByName("Key");
  return key != nullptr ? key->Str() : "";
}

}  // namespace

std::string PerfCounterName(const xml::Value& counter) {
  const xml::Value* rec = HeldRecord(counter);
  if (rec == nullptr || !IsExactly(*rec, desc::PerfCounterInfo)) return "";
  const xml::Value* rollup = rec->FieldByName("RollupType");
  return DescriptionKey(rec->FieldByName("GroupInfo")) + "." + DescriptionKey(rec->FieldByName("NameInfo")) +
         "." + (rollup != nullptr ? rollup->Str() : "");
}

}  // namespace zt::trelkit::trel25::types
