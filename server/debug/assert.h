// Assert: reports a state that should be impossible, without stopping the service.
//
//   if (!swapped) debug::Assert(ctx, platform::errors::New(ref + " should have been in running state but
//   wasn't"));
//
// logs one error entry through the context's logger (with its operation id):
//   The system has encountered an unexpected error and may be unstable.
//   ---PLEASE FILE A BUG REPORT IF YOU SEE THIS MESSAGE---
//   Context: <the context> Error: [<value> <value> ...]
// and returns; the caller goes on.
#pragma once

#include <source_location>
#include <string>

#include "platform/context/context.h"
#include "platform/fmt/gofmt.h"

namespace zt::server::debug {

// The context of an Assert call and the place of the call (recorded implicitly).
struct AssertSite {
  const Context& ctx;
  std::source_location where;

  AssertSite(const Context& c, std::source_location w = std::source_location::current()) : ctx(c), where(w) {}
};

namespace detail {
// Logs the report with the values already rendered as a list ("[a b]").
void LogAssert(const Context& ctx, const std::source_location& where, const std::string& values);
}  // namespace detail

// The values are shown as a list, each as %+v shows it (errors by their message).
template <class... A>
void Assert(AssertSite site, const A&... values) {
  std::string list = "[";
  bool first = true;
  (
      [&] {
        if (!first) list += ' ';
        first = false;
        list += platform::gofmt::Sprintf("%+v", values);
      }(),
      ...);
  (void)first;  // unused without values
  list += ']';
  detail::LogAssert(site.ctx, site.where, list);
}

// How Assert shows a context: "context.Background" for one without operation id, deadline or end;
// otherwise "context[opID=5f3a01c2 deadline=1.5s err=context canceled]" with the parts it has
// (deadline: the time left).
std::string DescribeContext(const Context& ctx);

}  // namespace zt::server::debug
