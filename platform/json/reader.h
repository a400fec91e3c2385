// The exact JSON reader: RFC 8259 text into a Value tree that keeps number literals and member order.
//
// Strict grammar (no comments, no trailing commas, no byte order mark, one top-level value with
// optional white space around it). Like Go's decoder, strings with invalid UTF-8 or lone UTF-16
// surrogate escapes read as U+FFFD for each bad byte or escape instead of failing.
//
// The parser is iterative: deep input costs heap, not stack, and stops at ReadOptions::max_depth.
// Value trees are destroyed and written recursively, so keep max_depth in the thousands.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/value.h"

namespace zt::platform::json {

enum class DuplicateMembers {
  // The last value of a name wins and takes the place of the first (Go keeps the last one too).
  kLastWins,
  // A repeated name is an error.
  kError,
};

struct ReadOptions {
  // Most nested arrays and objects; the next level fails ("[[1]]" has depth 2).
  std::size_t max_depth = 1000;
  // Longest input accepted, in bytes.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  DuplicateMembers duplicates = DuplicateMembers::kLastWins;
};

// Payload of the errors of Parse that point into the text (all but the size limit); find it with
// errors::As<SyntaxError>. offset is the byte offset of the offending byte (of the opening quote of
// a repeated member name, of the bracket one level too deep), or the input size when the input
// ended early. Messages read "json: syntax error at offset 7: invalid character 'x' after array
// element", "...: unexpected end of JSON input", "...: exceeded max depth 1000",
// "...: duplicate object member \"name\"".
struct SyntaxError {
  std::size_t offset;
};

Result<Value> Parse(std::string_view text, const ReadOptions& opts = {});

}  // namespace zt::platform::json
