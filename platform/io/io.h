// What byte streams share: the end-of-input condition.
#pragma once

#include "platform/errors/errors.h"

namespace zt::platform::io {

// The end of a byte source (message "EOF"); compare with errors::Is or IsEndOfInput.
const Error& EndOfInput();
bool IsEndOfInput(const Error& e);

}  // namespace zt::platform::io
