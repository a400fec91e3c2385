#include "trelkit/typereg/typereg.h"

#include "trelkit-internal/quxam/types/desc.h"
#include "trelkit-internal/trel25/types/desc.h"
#include "trelkit/internal/desc.h"
#include "trelkit/lookup/types/desc.h"
#include "trelkit/object/internal_records.h"
#include "trelkit/dunmere/types/desc.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/ssoadmin/types/desc.h"
#include "trelkit/ssoadmin/types/faults.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"

namespace zt::trelkit::typereg {
namespace {

namespace errors = ::zt::platform::errors;

constexpr Package kPackages[] = {
    {"trelkit/trel25/types", &trel25::types::Registrations},
    {"trelkit/internal", &internal::Registrations},
    {"trelkit/quxam/types", &quxam::types::Registrations},
    {"trelkit/polm/types", &polm::types::Registrations},
    {"trelkit/dunmere/types", &dunmere::types::Registrations},
    {"trelkit/lookup/types", &lookup::types::Registrations},
    {"trelkit/ssoadmin/types", &ssoadmin::types::Registrations},
    {"trelkit/ssoadmin/types (fault names)", &ssoadmin::types::FaultRegistrations},
    {"trelkit-internal/trel25/types", &trelkit_internal::trel25::types::Registrations},
    {"trelkit-internal/quxam/types", &trelkit_internal::quxam::types::Registrations},
    {"trelkit/object", &object::Registrations},
};

Status RegisterAll() {
  Status st;
  for (const Package& p : kPackages) {
    st = trel25::types::AddAll(p.registrations());
    if (!st) {
      st = errors::Fail(errors::Wrapf(st.error(), "registering the types of {}", p.path));
      break;
    }
  }
  trel25::types::Seal();
  // The mirror records of the managed-object types have a registry of their own.
  Status mirrors = trel25::mo::Register();
  if (st && !mirrors) st = errors::Fail(errors::Wrapf(mirrors.error(), "registering the mirror records"));
  return st;
}

}  // namespace

std::span<const Package> Packages() { return kPackages; }

Status InitTypeRegistry() {
  static const Status st = RegisterAll();
  return st;
}

}  // namespace zt::trelkit::typereg
