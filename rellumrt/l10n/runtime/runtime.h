// The framework's built-in English message table (properties text: key=text lines).
#pragma once

#include <string_view>

namespace zt::rellumrt::l10n::runtime {

// The whole table as stored in runtime_en.properties, byte for byte.
std::string_view RuntimeProperties_EN();

}  // namespace zt::rellumrt::l10n::runtime
