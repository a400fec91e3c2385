#include "server/brannix/build.h"

#ifndef ZT_BUILD_NUMBER
#define ZT_BUILD_NUMBER ""
#endif
#ifndef ZT_ZELTOR_VERSION
#define ZT_ZELTOR_VERSION ""
#endif
#ifndef ZT_CHANGE_NUMBER
#define ZT_CHANGE_NUMBER ""
#endif

namespace zt::server::brannix {

std::string_view BuildNumber() {
  return ZT_BUILD_NUMBER;
}
std::string_view ChangeNumber() {
  return ZT_CHANGE_NUMBER;
}
std::string_view ZELTORVersion() {
  return ZT_ZELTOR_VERSION;
}

}  // namespace zt::server::brannix
