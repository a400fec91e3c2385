// Standard Base64 (RFC 4648 section 4: '+' and '/', completed with '=' to a multiple of four).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::platform::encoding {

std::string Base64Encode(std::span<const std::uint8_t> in);
void AppendBase64(std::string& out, std::span<const std::uint8_t> in);

// The '=' fill is required; carriage returns and line feeds are skipped. Fails with
// "illegal base64 data at input byte N", N the offset (without the skipped line breaks) of the
// first byte that does not fit.
Result<std::vector<std::uint8_t>> Base64Decode(std::string_view in);
// The same in the URL-safe alphabet of RFC 4648 section 5 ('-' and '_'), '=' fill required.
Result<std::vector<std::uint8_t>> Base64URLDecode(std::string_view in);

}  // namespace zt::platform::encoding
