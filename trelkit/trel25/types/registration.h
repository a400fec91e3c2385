// One registry entry of a generated schema package, as the package lists them (a header of its
// own, so that the generated headers do not bring in the registry).
#pragma once

#include <string_view>

namespace zt::trelkit::trel25::xml {
struct TypeDescription;
}  // namespace zt::trelkit::trel25::xml

namespace zt::trelkit::trel25::types {

// The key, the type it names and the schema file that declares it (relative to the source root).
struct Registration {
  std::string_view key;
  const xml::TypeDescription* type;
  std::string_view file;
};

}  // namespace zt::trelkit::trel25::types
