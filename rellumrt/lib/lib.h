// Constants the framework's protocol layers share.
#pragma once

#include <string_view>

#include "rellumrt/core/method.h"

namespace zt::rellumrt::lib {

// The REST query key that asks for the task form of an operation.
inline constexpr std::string_view TaskRESTQueryKey = "brnx-task";
// The suffix of an operation id that selects its task form.
inline constexpr std::string_view TaskInvocationString = core::TaskInvocationString;

}  // namespace zt::rellumrt::lib
