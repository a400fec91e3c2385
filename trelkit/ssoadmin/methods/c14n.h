// The canonical text of the administration service's log-in body, which the token signer puts
// into the signed SOAP body in place of encoding the body itself.
#pragma once

#include <string>

#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::ssoadmin::methods {

// C14N of a LoginBody: the encoding of its request record alone, an element "Login" without a
// namespace holding its "_this" reference; empty when the body holds no request. The record holds
// two texts, which always encode: a failure is a programming fault (std::logic_error).
std::string LoginBodyC14N(const trelkit::trel25::xml::Value& body);

}  // namespace zt::trelkit::ssoadmin::methods
