// Helpers of the record tests: what one schema file registers, and layout comparison.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/types.h"

namespace zt::trelkit::trel25::types::testing {

// The keys the schema file (its path below the source root) registers, with their types.
inline std::map<std::string_view, const xml::TypeDescription*> KeysOf(std::string_view file) {
  std::map<std::string_view, const xml::TypeDescription*> out;
  for (const Registration& r : Registrations()) {
    if (r.file == file) out.emplace(r.key, r.type);
  }
  return out;
}

// Whether two records have the same parent and the same fields (names, types, tags, in order).
inline bool SameLayout(const xml::TypeDescription& a, const xml::TypeDescription& b) {
  if (a.base != b.base || a.fields.size() != b.fields.size()) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    if (a.fields[i].name != b.fields[i].name || a.fields[i].tag != b.fields[i].tag ||
        a.fields[i].type != b.fields[i].type) {
      return false;
    }
  }
  return true;
}

}  // namespace zt::trelkit::trel25::types::testing
