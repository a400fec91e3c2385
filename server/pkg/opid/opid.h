// Operation ids: the text that follows one API request or background task through the main log
// (the field "opID" of every line) and through the SOAP calls it makes (the request header
// "operationID").
//
// A root id is the process-wide counter as eight lower-case hexadecimal digits ("5f3a01c2"); a
// generated child id is its parent, "-", and the low 16 bits of the counter as four digits
// ("5f3a01c2-01c3"); a named child id is its parent, "-", and the name ("5f3a01c2-SecretUploader-vm1").
// The counter starts at the Unix time in seconds (low 32 bits) so that successive runs give
// different ids, and wraps from ffffffff to 00000000.
//
// Contexts are never changed: every function here returns a child context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/opid/opid.h"

namespace zt::server::pkg::opid {

// The key under which the SOAP client finds the operation id it sends in the request header
// "operationID" (platform/opid). ContextWithNewOpID sets it to the new id; the service's WithContext
// (server/logger) then replaces it by "zeltor-" and the id.
inline constexpr const platform::context::Key<std::string>& SoapOpIDKey = platform::opid::SoapOpIDKey;

// Seeds the counter from the current Unix time when that has not happened yet. main calls it
// first thing; the counter also seeds itself on first use, so calling it is never required for
// correctness, only for a seed taken at process start.
void InitOpIDCounter();

// Increments the counter atomically and formats the new value: eight hexadecimal digits when
// prefix is empty, else prefix, "-" and the four hexadecimal digits of the low 16 bits.
std::string GenerateOpID(std::string_view prefix);

// A child context carrying id as its operation id, and again under SoapOpIDKey.
Context ContextWithNewOpID(const Context& ctx, std::string id);

// A child context with a child operation id derived from id:
//   - id empty: GenerateOpID with the context's id as prefix (a root id when it has none);
//   - id not empty and the context has an id: the context's id, "-", id;
//   - id not empty and the context has none: id itself.
Context ContextWithSubOpID(const Context& ctx, std::string_view id);

// The context's operation id; empty when it has none.
std::string OpID(const Context& ctx);

// Tests only: sets the counter (the next id is value + 1) and reads it.
void SetOpIDCounterForTest(std::uint32_t value);
std::uint32_t OpIDCounterForTest();

}  // namespace zt::server::pkg::opid
