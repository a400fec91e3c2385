// The chain of inventory entities from the root folder down to one object, read in one
// property-collector call.
#pragma once

#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::soap {
class RoundTripper;
}  // namespace zt::trelkit::trel25::soap

namespace zt::trelkit::trel25::mo {

// The ManagedEntity records (Self, parent and name only) of obj's ancestors, root folder first and
// obj last, in one RetrieveProperties through pc (the server's property collector). A network with
// an empty entity name gets the network's own name; a VM without a parent takes its application
// container (parentKitbox) as parent. The chain is linked by references alone (type and value
// compared exactly).
//
// Errors: the retrieval's error unchanged; "%#v Name is empty" for an entity other than a
// network or a distributed switch without a name; "T has no entity part" for a returned object
// that is no entity; "incomplete inventory path: no parent of X among N objects" when the answer
// lacks a link of the chain (an ancestor the user may not read).
Result<std::vector<xml::Value>> Ancestors(const platform::context::Context& ctx, soap::RoundTripper& rt,
                                          const types::ManagedObjectReference& pc,
                                          const types::ManagedObjectReference& obj);

// The request Ancestors sends (its _this set to pc).
xml::Value AncestorsRequest(const types::ManagedObjectReference& pc, const types::ManagedObjectReference& obj);

}  // namespace zt::trelkit::trel25::mo
