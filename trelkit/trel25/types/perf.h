// The derived name of a performance counter.
#pragma once

#include <string>

#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::types {

// Name of a PerfCounterInfo record: the key of its group description, ".", the key of its name
// description, ".", its rollup type ("cpu.usage.average"). A description that is missing (both are
// mandatory fields, so only an incomplete record lacks one) contributes an empty key; a value that
// is not a PerfCounterInfo gives the empty text.
std::string PerfCounterName(const xml::Value& counter);

// The key of the ElementDescription part of the record that a description handle (a
// BaseElementDescription value, the group, name and unit descriptions of a counter) holds; empty
// when it holds none.
std::string ElementDescriptionKey(const xml::Value& handle);

}  // namespace zt::trelkit::trel25::types
