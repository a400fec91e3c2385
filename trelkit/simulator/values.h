// Values of simulated objects as property changes and property reads carry them.
#pragma once

#include <string_view>
#include <vector>

#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;

// A value as it travels in an any-value place: a list wrapped in its array record
// ("ArrayOfString" member String, "ArrayOfManagedObjectReference" member ManagedObjectReference,
// "ArrayOfOptionValue" for the option-value family, ...), a reference followed to what it refers
// to; other values unchanged.
xml::Value WrapValue(xml::Value v);

// Applies property changes to a mirror record: each name is a property path ("name",
// "info.state"), the value assigned to the member it reaches (nested records made on the way);
// "remove" and "indirectRemove" clear it. Names the record lacks are skipped.
void ApplyPropertyChanges(xml::Value& mo, const std::vector<types::PropertyChange>& changes);

// Stores v into slot, converting between the forms a value may take (a record and a reference to
// one, an array record and its list, an any value and what it holds). False when they do not fit.
bool AssignValue(xml::Value& slot, const xml::Value& v);

}  // namespace zt::trelkit::simulator
