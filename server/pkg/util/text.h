// Small text helpers shared by many packages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt::server::pkg::util {

// Whether the list holds the text.
bool contains(std::string_view text, std::span<const std::string> list);

// Whether any of the texts is empty.
bool ContainsEmpty(std::span<const std::string> texts);

// Normalises line ends of uploaded texts: every CR LF becomes LF, then every remaining CR becomes
// LF ("a\r\nb\rc" gives "a\nb\nc").
std::string ProcessLineBreak(std::string_view text);
std::vector<std::uint8_t> ProcessLineBreakBytes(std::span<const std::uint8_t> bytes);

}  // namespace zt::server::pkg::util
