// Standard Base64 (RFC 4648 section 4: '+' and '/', completed with '=' to a multiple of four), and
// the same alphabet without the '=' fill.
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

// Standard alphabet without the '=' fill (RFC 4648 section 3.2): ceil(8 * bytes / 6) characters.
std::string Base64EncodeNoFill(std::span<const std::uint8_t> in);
// The reverse: carriage returns and line feeds are skipped; '=' and every other character outside
// the alphabet, and a single character left after the last group of four, fail with "illegal
// base64 data at input byte N" as above. Unused low bits of the last character are ignored.
Result<std::vector<std::uint8_t>> Base64DecodeNoFill(std::string_view in);
// The same in the URL-safe alphabet ('-' and '_'; '+', '/' and '=' fail), as JSON Web Keys and
// tokens write their parts.
Result<std::vector<std::uint8_t>> Base64URLDecodeNoFill(std::string_view in);

}  // namespace zt::platform::encoding
