// The search index: finding inventory objects by path, name, address or identifier.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The service content's search index.
class SearchIndex : public Common {
 public:
  using Common::Common;
};

// The service content's searchIndex.
inline SearchIndex NewSearchIndex(const trel25::ClientPtr& c) {
  return SearchIndex(c, ServiceContentRef(c->ServiceContent.SearchIndex));
}

}  // namespace zt::trelkit::object
