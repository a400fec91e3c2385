// The file-copy lease of VM import and export.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::xferlink {

namespace object = ::zt::trelkit::object;
using MOR = object::MOR;

// A lease: its reference and the management-API client.
class Lease : public object::ReferenceIf {
 public:
  Lease() = default;
  Lease(trel25::ClientPtr c, MOR ref) : ref_(std::move(ref)), c(std::move(c)) {}

  MOR Reference() const override { return ref_; }

 protected:
  MOR ref_;
  trel25::ClientPtr c;
};

inline Lease NewLease(trel25::ClientPtr c, MOR ref) {
  return Lease(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::xferlink
