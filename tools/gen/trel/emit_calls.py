"""The SOAP method calls of one package: calls.h and calls.cpp, one call function per method
without nocall and the package's table of them."""

import cppnames

from trel.names import CALL_ENTRY, CALL_TABLE, HEADER_NOTE, TD, XML_NS, extern_block

cstr = cppnames.cstr


class CallsEmitter:
    """optional_response: an answer without the response element (and without a fault) gives no
    record and no error, so the call functions give Result<std::optional<Value>>; otherwise such
    an answer is an error (NoResponseError) and they give Result<Value>."""

    def __init__(self, names, optional_response=False):
        self.n = names
        self.s = names.s
        self.pkg = names.pkg
        self.optional = optional_response
        value = f"{XML_NS}::Value"
        self.result = f"::zt::Result<std::optional<{value}>>" if self.optional else f"::zt::Result<{value}>"
        self.call = "CallMethodOptional" if self.optional else "CallMethod"

    def methods(self):
        return sorted((m for m in self.s.methods if m.pkg is self.pkg), key=lambda m: m.name.encode())

    def header(self):
        p = self.pkg
        if self.optional:
            about = ["// trip and gives the response record (NAMEResponse) or the round trip's error unchanged; an",
                     "// answer that holds neither a fault nor the response element gives no record (nullopt) and",
                     "// no error.", "#pragma once\n", "#include <optional>"]
        else:
            about = ["// trip and gives the response record (NAMEResponse) or the round trip's error unchanged; an",
                     "// answer that holds no response element is an error too.", "#pragma once\n"]
        out = [HEADER_NOTE, f"// The SOAP method calls of {p.path}. Each takes the request record (a value of",
               "// exactly the method's request record type), sends it in the method's body with one round",
               *about, "#include <span>", "#include <string_view>\n",
               '#include "platform/context/context.h"', '#include "platform/errors/errors.h"',
               '#include "trelkit/trel25/xml/value.h"\n',
               "namespace zt::trelkit::trel25::soap {\nclass RoundTripper;\n}  // namespace zt::trelkit::trel25::soap\n",
               f"namespace {p.ns[2:]} {{\n"]
        for m in self.methods():
            if m.nocall:
                continue
            out.append(f"// {m.name} ({m.xmlns}): {m.request.name} -> {m.response.name}.")
            out.append(f"{self.result} {m.name}(const ::zt::platform::context::Context& ctx, "
                       f"::zt::trelkit::trel25::soap::RoundTripper& rt, const {XML_NS}::Value& req);")
        out += ["",
                "// One call function of the package: the method's name, the function, the method's body record",
                "// and its request record (the type the function takes).",
                f"struct {CALL_ENTRY} {{",
                "  std::string_view name;",
                f"  {self.result} (*call)(const ::zt::platform::context::Context& ctx,",
                f"                                        ::zt::trelkit::trel25::soap::RoundTripper& rt, const {XML_NS}::Value& req);",
                f"  const {XML_NS}::TypeDescription* body;",
                f"  const {XML_NS}::TypeDescription* request;",
                "};",
                "// Every call function of the package, by name in byte order.",
                f"std::span<const {CALL_ENTRY}> {CALL_TABLE}();"]
        out.append(f"\n}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"

    def source(self):
        p = self.pkg
        calls = [m for m in self.methods() if not m.nocall]
        out = [HEADER_NOTE, f"// The SOAP method calls of {p.path}.", f'#include "{p.path}/calls.h"\n',
               '#include "trelkit/trel25/methods/call.h"\n', f"using {TD} = {XML_NS}::TypeDescription;\n"]
        bodies = {}  # description namespace -> body records (in another package with bodyin)
        for m in calls:
            bodies.setdefault(m.body.pkg.desc_ns(), set()).add(m.body.name)
        for ns in sorted(bodies):
            out.append(extern_block(ns, bodies[ns]))
        requests = {}  # description namespace -> request records of the table
        for m in calls:
            requests.setdefault(m.request.pkg.desc_ns(), set()).add(m.request.name)
        for ns in sorted(requests):
            out.append(extern_block(ns, requests[ns]))
        out.append(f"namespace {p.ns[2:]} {{\n")
        for m in calls:
            out.append(f"{self.result} {m.name}(const ::zt::platform::context::Context& ctx, "
                       f"::zt::trelkit::trel25::soap::RoundTripper& rt, const {XML_NS}::Value& req) {{")
            out.append(f"  return ::zt::trelkit::trel25::methods::{self.call}(ctx, rt, "
                       f"{m.body.pkg.desc_ns()}::{m.body.name}, req);")
            out.append("}\n")
        out.append("namespace {\n")
        if calls:
            out.append(f"constexpr {CALL_ENTRY} kCalls[] = {{")
            for m in calls:
                out.append(f"    {{{cstr(m.name)}, &{m.name}, &{m.body.pkg.desc_ns()}::{m.body.name}, "
                           f"&{m.request.pkg.desc_ns()}::{m.request.name}}},")
            out.append("};")
            table = "kCalls"
        else:
            table = "{}"
        out.append("}  // namespace\n")
        out.append(f"std::span<const {CALL_ENTRY}> {CALL_TABLE}() {{ return {table}; }}\n")
        out.append(f"}}  // namespace {p.ns[2:]}")
        return "\n".join(out) + "\n"

