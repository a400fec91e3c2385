#include "trelkit/rellum/internal/internal.h"

namespace zt::trelkit::rellum::internal {

Association NewAssociation(const MOR& ref) {
  return Association{ToAssociatedObject(ref)};
}

}  // namespace zt::trelkit::rellum::internal
