// Helpers shared by the files of the package.
#pragma once

#include "platform/context/context.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::server::crvlib::internal {

// The process logger with the call's operation id.
inline pkg::logger::Logger CtxLog(const platform::context::Context& ctx) {
  return pkg::logger::WithCtxOpID(ctx, logger::StdLog());
}

// The record a value holds by value, reference or interface; null for none.
inline const trelkit::trel25::xml::Value* Held(const trelkit::trel25::xml::Value* v) {
  namespace xml = trelkit::trel25::xml;
  while (v != nullptr && v->IsValid() && (v->kind() == xml::Kind::kPtr || v->kind() == xml::Kind::kInterface)) {
    v = v->Elem();
  }
  return v != nullptr && v->IsValid() ? v : nullptr;
}

}  // namespace zt::server::crvlib::internal
