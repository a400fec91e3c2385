"""crdgen's clientsets: the lines of a clientset package (tools/gen/CRD.md, "Clientsets"), their
checks against the packages of records they serve, and the C++ they give:

    clientset.h                           Interface and Clientset: the discovery client and one group
                                          client per api line, from one copy of the configuration
    TYPED/LABEL_client.h                  a group client and the typed clients of its kinds
    scheme/scheme.h                       the kind registry (localSchemeBuilder, AddToScheme, Scheme)
    clientset.cpp                         the definitions of all three in one unit
    fake/register.h, .cpp                 the fake clientset's registry (for tests only)

A registry package (a "registry" line) gives the two registries only, the clientset's in
scheme/scheme.cpp. One unit holds a clientset's library because its code is small and its cost is
that of the headers every part reads (the Kubernetes client, the JSON library, the records): a
unit of its own for each part cost three to four times as much.

Python 3 standard library only.
"""

import re
import textwrap

import cppnames

META = "::zt::k8sapis::meta"
K8S = "::zt::platform::k8s"

# The verbs of a typed client (platform/k8s/typed.h, Verbs) in the order they are written.
VERBS = ["get", "list", "watch", "create", "update", "updateStatus", "patch", "delete", "deleteCollection"]
HEADER_RE = re.compile(r"^([a-z][a-z0-9_]*)/([a-z][a-z0-9_]*)\.h$")


class TypedKind:
    def __init__(self, name, where):
        self.name, self.where = name, where
        self.accessor = None
        self.verbs = None  # None: the kind's default verbs
        self.kind = None


class Api:
    def __init__(self, path, typed, name, where):
        self.path, self.typed, self.name, self.where = path, typed, name, where
        self.kinds = []
        self.pkg = None
        self.label = None


class Clients:
    def __init__(self):
        self.mode = None  # "clientset" or "registry"
        self.mode_where = None
        self.scheme = "scheme/scheme.h"
        self.scheme_where = None
        self.fake = None
        self.fake_where = None
        self.apis = []


def parse_line(c, toks, where, fail):
    """A top-level line of a clientset package; returns the api whose indented lines follow."""
    word = toks[0]
    if word in ("clientset", "registry"):
        if len(toks) != 1:
            fail(where, f"{word} takes no value")
        if c.mode is not None:
            fail(where, f"a second clientset or registry line ({c.mode_where})")
        c.mode, c.mode_where = word, where
        return None
    if word in ("scheme", "fake"):
        if len(toks) != 2 or not HEADER_RE.match(toks[1]) or not cppnames.is_name(toks[1].split("/")[0]):
            fail(where, f"{word} takes the header of the registry: DIR/NAME.h, lower-case")
        if word == "scheme":
            if c.scheme_where:
                fail(where, f"a second scheme line ({c.scheme_where})")
            c.scheme, c.scheme_where = toks[1], where
        else:
            if c.fake_where:
                fail(where, f"a second fake line ({c.fake_where})")
            c.fake, c.fake_where = toks[1], where
        return None
    if len(toks) not in (2, 3, 4):
        fail(where, "an api line is: api PATH [TYPED [NAME]]")
    api = Api(toks[1].rstrip("/"), toks[2].rstrip("/") if len(toks) > 2 else None,
              toks[3] if len(toks) > 3 else None, where)
    c.apis.append(api)
    return api


def parse_typed_kind(api, toks, where, fail):
    """An indented line under an api line: KIND [accessor NAME] [verbs VERB,...]."""
    if len(toks) % 2 != 1:
        fail(where, "a typed client is: KIND [accessor NAME] [verbs VERB,...]")
    tk = TypedKind(toks[0], where)
    for key, val in zip(toks[1::2], toks[2::2]):
        if key == "accessor":
            if tk.accessor is not None:
                fail(where, "a second accessor")
            if not cppnames.is_name(val):
                fail(where, f"accessor {val!r} is no C++ name")
            tk.accessor = val
        elif key == "verbs":
            if tk.verbs is not None:
                fail(where, "a second verbs")
            verbs = val.split(",")
            for v in verbs:
                if v not in VERBS:
                    fail(where, f"unknown verb {v!r} (the verbs: {', '.join(VERBS)})")
                if verbs.count(v) > 1:
                    fail(where, f"verb {v!r} is listed twice")
            tk.verbs = verbs
        else:
            fail(where, f"unknown {key!r}: a typed client takes accessor and verbs")
    api.kinds.append(tk)


def plural(name):
    """The accessor of a kind's typed client: the kind's name in the plural."""
    low = name.lower()
    if low.endswith(("s", "x", "z", "ch", "sh")):
        return name + "es"
    if low.endswith("y") and len(low) > 1 and low[-2] not in "aeiou":
        return name[:-1] + "ies"
    return name + "s"


def snake(name):
    """PspV1beta1 -> psp_v1beta1 (the member that holds a group client)."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).lower()


def check(pkg, pkgs, fail):
    c = pkg.clients
    where = pkg.files[0] if pkg.files else pkg.path
    if c.mode is None:
        fail(where, "a clientset package needs a clientset or a registry line")
    if not c.apis:
        fail(where, "a clientset needs at least one api line")
    scheme_dir = c.scheme.split("/")[0]
    fake_dir = c.fake.split("/")[0] if c.fake else None
    if fake_dir == scheme_dir:
        fail(c.fake_where, f"the fake registry needs a folder of its own, not {scheme_dir}")
    typed = c.mode == "clientset"
    paths, gvs, folders, names = {}, {}, {}, {}
    for api in c.apis:
        rp = pkgs.get(api.path)
        if rp is None or rp.role == "clients":
            fail(api.where, f"{api.path} is no package of records")
        if rp.registration == "none" or rp.group is None:
            fail(api.where, f"{api.path} registers no kinds")
        api.pkg = rp
        gv = f"{rp.group}/{rp.version}"
        if api.path in paths:
            fail(api.where, f"{api.path} is named twice ({paths[api.path]})")
        paths[api.path] = api.where
        if gv in gvs:
            fail(api.where, f"{gv} is served twice ({gvs[gv]})")
        gvs[gv] = api.where
        if not typed:
            if api.typed is not None or api.kinds:
                fail(api.where, "an api line of a registry names only the package of records")
            continue
        if api.typed is None:
            fail(api.where, "an api line of a clientset names the folder of its group client: api PATH TYPED")
        try:
            parts = cppnames.namespace_parts(api.typed)
        except ValueError as e:
            fail(api.where, f"folder element {e} is no namespace name")
        if parts[0] in (scheme_dir, fake_dir):
            fail(api.where, f"the folder {api.typed} is that of a registry")
        if api.typed in folders:
            fail(api.where, f"the folder {api.typed} is named twice ({folders[api.typed]})")
        folders[api.typed] = api.where
        api.label = rp.group.split(".")[0].replace("-", "")
        if api.name is None:
            api.name = api.label[:1].upper() + api.label[1:] + rp.version[:1].upper() + rp.version[1:]
        if not cppnames.is_name(api.name) or api.name in ("Discovery", "Interface", "Clientset"):
            fail(api.where, f"{api.name!r} cannot name a group client")
        if api.name in names:
            fail(api.where, f"group client {api.name} is named twice ({names[api.name]})")
        names[api.name] = api.where
        kinds = {k.name: k for k in rp.kinds}
        seen, accessors = set(), set()
        for tk in api.kinds:
            k = kinds.get(tk.name)
            if k is None:
                fail(tk.where, f"{tk.name} is no kind of {api.path}")
            if tk.name in seen:
                fail(tk.where, f"kind {tk.name} is named twice")
            seen.add(tk.name)
            if not k.plural:
                fail(tk.where, f"kind {tk.name} has no plural: its typed client needs the resource")
            if tk.verbs is not None and "updateStatus" in tk.verbs and not k.status:
                fail(tk.where, f"kind {tk.name} has no status subresource: no updateStatus")
            tk.kind = k
            tk.accessor = tk.accessor or plural(tk.name)
            if tk.accessor in accessors or tk.accessor == "RESTClient":
                fail(tk.where, f"accessor {tk.accessor} is declared twice")
            accessors.add(tk.accessor)
            if tk.name + "Interface" in (api.name + "Interface", api.name + "Client"):
                fail(tk.where, f"the typed client of {tk.name} has the name of the group client")


def outputs(pkg):
    c, p = pkg.clients, pkg.path
    out = []
    if c.mode == "clientset":
        out += [("lib", f"{p}/clientset.h"), ("lib", f"{p}/clientset.cpp")]
        out += [("lib", f"{p}/{api.typed}/{api.label}_client.h") for api in c.apis]
        out.append(("lib", f"{p}/{c.scheme}"))
    else:
        out += [("lib", f"{p}/{c.scheme}"), ("lib", f"{p}/{c.scheme[:-2]}.cpp")]
    if c.fake:
        out += [("fake", f"{p}/{c.fake}"), ("fake", f"{p}/{c.fake[:-2]}.cpp")]
    return out


def generate(pkg, ns, sources):
    c, p = pkg.clients, pkg.path
    stamp = f"// Generated by tools/gen/crdgen.py from {', '.join(sources)}; do not edit."
    files = {}
    sns = ns + "::" + c.scheme.split("/")[0]
    files[f"{p}/{c.scheme}"] = emit_registry_header(pkg, sns, "Scheme", stamp)
    if c.mode == "clientset":
        files[f"{p}/clientset.h"] = emit_clientset_header(pkg, ns, stamp)
        includes = [f"{p}/clientset.h", f"{p}/{c.scheme}"]
        body = []
        for api in c.apis:
            h = f"{p}/{api.typed}/{api.label}_client.h"
            tns = ns + "::" + "::".join(cppnames.namespace_parts(api.typed))
            files[h] = emit_group_header(api, tns, stamp)
            body += emit_group_source(api, tns)
        body += emit_clientset_source(pkg, ns)
        body += emit_registry_source(pkg, sns)
        files[f"{p}/clientset.cpp"] = unit(stamp, includes, registry_includes(pkg), body)
    else:
        files[f"{p}/{c.scheme[:-2]}.cpp"] = unit(stamp, [f"{p}/{c.scheme}"], registry_includes(pkg),
                                                 emit_registry_source(pkg, sns))
    if c.fake:
        fns = ns + "::" + c.fake.split("/")[0]
        files[f"{p}/{c.fake}"] = emit_registry_header(pkg, fns, "scheme", stamp, fake=True)
        files[f"{p}/{c.fake[:-2]}.cpp"] = emit_fake_source(pkg, fns, sns, stamp)
    return files


def _gv(api):
    return f"{api.pkg.group}/{api.pkg.version}"


def _api_ns(api):
    return cppnames.namespace(cppnames.namespace_parts(api.path))


def _groups_text(pkg):
    gvs = [_gv(a) for a in pkg.clients.apis]
    return gvs[0] if len(gvs) == 1 else ", ".join(gvs[:-1]) + " and " + gvs[-1]


def _typed_ns(api):
    return "::".join(cppnames.namespace_parts(api.typed))


def _comment(text):
    """text as comment lines of at most 100 columns."""
    return ["// " + line for line in textwrap.wrap(text, 97)]


def emit_clientset_header(pkg, ns, stamp):
    c = pkg.clients
    o = [stamp] + _comment(
        f"The clientset: the discovery client and the group clients of {_groups_text(pkg)}, all from one copy "
        "of the configuration (with the one rate limiter they share, k8sapis/meta/clientset.h).") + [
         "#pragma once", "", "#include <memory>", "#include <optional>", "",
         '#include "k8sapis/meta/clientset.h"']
    for api in c.apis:
        o.append(f'#include "{pkg.path}/{api.typed}/{api.label}_client.h"')
    o += ["", f"namespace {ns[2:]} {{", "",
          "class Interface {", " public:", "  virtual ~Interface() = default;",
          f"  virtual const {K8S}::DynamicClient* Discovery() const = 0;"]
    for api in c.apis:
        o.append(f"  virtual const {_typed_ns(api)}::{api.name}Interface* {api.name}() const = 0;")
    o += ["};", "",
          "class Clientset final : public Interface {", " public:",
          "  // The burst check and the shared limiter, then the group clients in the order above and the",
          "  // discovery client; the first error and no clientset.",
          f"  static ::zt::Result<std::shared_ptr<Clientset>> NewForConfig(const {K8S}::RestConfig& config);", "",
          f"  const {K8S}::DynamicClient* Discovery() const override {{ return discovery_ ? &*discovery_ : nullptr; }}"]
    for api in c.apis:
        o.append(f"  const {_typed_ns(api)}::{api.name}Client* {api.name}() const override {{ "
                 f"return {snake(api.name)}_.get(); }}")
    o += ["", " private:", f"  std::optional<{K8S}::DynamicClient> discovery_;"]
    for api in c.apis:
        o.append(f"  std::shared_ptr<{_typed_ns(api)}::{api.name}Client> {snake(api.name)}_;")
    o += ["};", "", f"}}  // namespace {ns[2:]}"]
    return "\n".join(o) + "\n"


def unit(stamp, own, more, body):
    """A source file: its own headers, the system headers, the project's other headers, the body."""
    o = [stamp] + [f'#include "{h}"' for h in own] + ["", "#include <string>", "#include <utility>", "#include <vector>",
                                                     ""]
    o += [f'#include "{h}"' for h in sorted(more)] + [""] + body
    return "\n".join(o).rstrip("\n") + "\n"


def registry_includes(pkg):
    return [f"{api.path}/types.h" for api in pkg.clients.apis] + ["platform/verify/verify.h"]


def emit_clientset_source(pkg, ns):
    c = pkg.clients
    o = [f"namespace {ns[2:]} {{", "",
         f"::zt::Result<std::shared_ptr<Clientset>> Clientset::NewForConfig(const {K8S}::RestConfig& config) {{",
         f"  auto copy = {META}::ClientsetConfig(config);",
         "  if (!copy) return ::zt::platform::errors::Fail(copy.error());",
         "  auto cs = std::shared_ptr<Clientset>(new Clientset);"]
    for api in c.apis:
        m = snake(api.name)
        o += [f"  auto {m}_group = {_typed_ns(api)}::{api.name}Client::NewForConfig(*copy);",
              f"  if (!{m}_group) return ::zt::platform::errors::Fail({m}_group.error());",
              f"  cs->{m}_ = std::move(*{m}_group);"]
    o += [f"  auto discovery = {META}::NewDiscoveryClient(*copy);",
          "  if (!discovery) return ::zt::platform::errors::Fail(discovery.error());",
          "  cs->discovery_.emplace(std::move(*discovery));",
          "  return cs;", "}", "", f"}}  // namespace {ns[2:]}", ""]
    return o


def _verbs(tk):
    if tk.verbs is None:
        return ""
    bits = " | ".join(f"{K8S}::Verbs::k{v[0].upper()}{v[1:]}" for v in VERBS if v in tk.verbs)
    return f", {K8S}::Verbs{{{bits}}}"


def _param(tk):
    return "std::string ns" if tk.kind.namespaced else ""


def emit_group_header(api, tns, stamp):
    rp = api.pkg
    o = [stamp, f"// The group client of {_gv(api)}" + (" and the typed clients of its kinds:" if api.kinds else
                                                         ", only the REST client.")]
    for tk in api.kinds:
        k = tk.kind
        scope = "namespaced" if k.namespaced else "cluster-scoped"
        verbs = "every verb" if tk.verbs is None else ", ".join(tk.verbs)
        if tk.verbs is None and not k.status:
            verbs += " but updateStatus"
        o.append(f"//   {tk.accessor}: {tk.name}Interface, {scope}, {verbs}")
    o += ["#pragma once", "", "#include <memory>", "#include <string>", "",
          f'#include "{rp.path}/types.h"', '#include "k8sapis/meta/clientset.h"', "",
          f"namespace {tns[2:]} {{", "", f"namespace api = {_api_ns(api)};", ""]
    for tk in api.kinds:
        o.append(f"using {tk.name}Interface = {META}::TypedClientFor<api::{tk.name}, api::{tk.name}List{_verbs(tk)}>;")
    if api.kinds:
        o.append("")
    o += [f"class {api.name}Interface {{", " public:", f"  virtual ~{api.name}Interface() = default;"]
    for tk in api.kinds:
        o.append(f"  virtual {tk.name}Interface {tk.accessor}({_param(tk)}) const = 0;")
    o += [f"  virtual const {K8S}::RestClient* RESTClient() const = 0;", "};", "",
          f"class {api.name}Client final : public {api.name}Interface {{", " public:",
          f"  // The REST client of {_gv(api)} from a copy of config:",
          "  // the API path \"/apis\", the default user agent.",
          f"  static ::zt::Result<std::shared_ptr<{api.name}Client>> NewForConfig(const {K8S}::RestConfig& config);",
          f"  explicit {api.name}Client({K8S}::RestClient rest);", ""]
    for tk in api.kinds:
        o.append(f"  {tk.name}Interface {tk.accessor}({_param(tk)}) const override;")
    o += [f"  const {K8S}::RestClient* RESTClient() const override;", "", " private:",
          f"  {K8S}::RestClient rest_;", "};", "", f"}}  // namespace {tns[2:]}"]
    return "\n".join(o) + "\n"


def emit_group_source(api, tns):
    c = api.name + "Client"
    o = [f"namespace {tns[2:]} {{", "",
         f"::zt::Result<std::shared_ptr<{c}>> {c}::NewForConfig(const {K8S}::RestConfig& config) {{",
         f"  return {META}::NewGroupClient<{c}>(config, api::{api.pkg.gv_name});", "}", "",
         f"{c}::{c}({K8S}::RestClient rest) : rest_(std::move(rest)) {{}}", ""]
    for tk in api.kinds:
        ns_arg = "std::move(ns)" if tk.kind.namespaced else "{}"
        o += [f"{tk.name}Interface {c}::{tk.accessor}({_param(tk)}) const {{",
              f"  return {META}::NewTypedClient<api::{tk.name}, api::{tk.name}List{_verbs(tk)}>("
              f"rest_, api::{api.pkg.gv_name}, {ns_arg});", "}", ""]
    o += [f"const {K8S}::RestClient* {c}::RESTClient() const {{ return &rest_; }}", "",
          f"}}  // namespace {tns[2:]}", ""]
    return o


def emit_registry_header(pkg, rns, fn, stamp, fake=False):
    if fake:
        what = (f"The fake clientset's kind registry (for tests): that of the clientset, the kinds of "
                f"{_groups_text(pkg)} in this order; both are only read once filled, so they are one.")
    else:
        what = f"The clientset's kind registry: the kinds of {_groups_text(pkg)}, in this order."
    o = [stamp] + _comment(what) + ["#pragma once", "",
         '#include "k8sapis/meta/scheme.h"', "", f"namespace {rns[2:]} {{", "",
         "// The groups' AddToScheme functions in the order above.",
         f"const {META}::SchemeBuilder& localSchemeBuilder();",
         f"::zt::Status AddToScheme({META}::Scheme& scheme);",
         "// The registry: the meta kinds under version \"v1\" of the empty group, then AddToScheme. Filled on",
         "// first use; a registration error ends the process."]
    o += [f"const {META}::Scheme& {fn}();", "", f"}}  // namespace {rns[2:]}"]
    return "\n".join(o) + "\n"


def emit_registry_source(pkg, rns):
    c = pkg.clients
    o = [f"namespace {rns[2:]} {{", "",
          f"const {META}::SchemeBuilder& localSchemeBuilder() {{",
          f"  static const {META}::SchemeBuilder builder(std::vector<{META}::AddToSchemeFunc>{{"]
    o.append("      " + ", ".join(f"{_api_ns(api)}::AddToScheme" for api in c.apis) + "});")
    o += ["  return builder;", "}", "",
          f"::zt::Status AddToScheme({META}::Scheme& scheme) {{ return localSchemeBuilder().AddToScheme(scheme); }}", "",
          f"const {META}::Scheme& Scheme() {{",
          f"  static const {META}::Scheme* registry = [] {{",
          f"    auto* s = new {META}::Scheme;",
          "    s->AddUnversionedMetaKinds();",
          "    auto st = AddToScheme(*s);",
          "    ::zt::platform::verify::Cond(st.has_value(), st.has_value() ? std::string() : st.error().Message());",
          "    return s;", "  }();", "  return *registry;", "}", "", f"}}  // namespace {rns[2:]}", ""]
    return o


def emit_fake_source(pkg, fns, sns, stamp):
    c = pkg.clients
    o = [stamp, f'#include "{pkg.path}/{c.fake}"', "", f'#include "{pkg.path}/{c.scheme}"', "",
         f"namespace {fns[2:]} {{", "",
         f"const {META}::SchemeBuilder& localSchemeBuilder() {{ return {sns}::localSchemeBuilder(); }}", "",
         f"::zt::Status AddToScheme({META}::Scheme& s) {{ return {sns}::AddToScheme(s); }}", "",
         f"const {META}::Scheme& scheme() {{ return {sns}::Scheme(); }}", "", f"}}  // namespace {fns[2:]}"]
    return "\n".join(o) + "\n"
