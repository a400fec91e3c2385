#include "trelkit/find/finder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "platform/path/path.h"
#include "trelkit/internal/inventory.h"
#include "trelkit/trel25/mo/ancestors.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/view/view.h"

namespace zt::trelkit::find {

namespace errors = ::zt::platform::errors;
namespace mo = ::zt::trelkit::trel25::mo;
namespace xml = ::zt::trelkit::trel25::xml;
namespace path = ::zt::platform::path;

// ---- errors ----

std::string NotFoundError::Text() const {
  return fmt::format("{} '{}' not found", kind, path);
}
std::string MultipleFoundError::Text() const {
  return fmt::format("path '{}' resolves to multiple {}s", path, kind);
}
std::string DefaultNotFoundError::Text() const {
  return fmt::format("no default {} found", kind);
}
std::string DefaultMultipleFoundError::Text() const {
  return fmt::format("default {} resolves to multiple instances, please specify", kind);
}

namespace {

// The error of a record, with the record's text.
template <class E>
Error Carrying(E e) {
  std::string text = e.Text();
  return errors::New(std::move(text), std::move(e));
}

}  // namespace

Error NewError(NotFoundError e) {
  return Carrying(std::move(e));
}
Error NewError(MultipleFoundError e) {
  return Carrying(std::move(e));
}
Error NewError(DefaultNotFoundError e) {
  return Carrying(std::move(e));
}
Error NewError(DefaultMultipleFoundError e) {
  return Carrying(std::move(e));
}

// ---- the list-mode switch ----

bool ParseListMode(const char* value) {
  return value != nullptr && std::string_view(value) == "true";
}

platform::sync::Setting<bool>& ListModeSwitch() {
  static auto* s = new platform::sync::Setting<bool>("find.listMode",
                                                     ParseListMode(std::getenv("TRELKIT_FINDER_LIST_MODE")));
  return *s;
}

// ---- inventory paths ----

namespace {

// The ancestor chain of ref, root folder first.
Result<std::vector<xml::Value>> Chain(const Context& ctx, const trel25::ClientPtr& c, const MOR& ref) {
  return mo::Ancestors(ctx, *c, c->ServiceContent.PropertyCollector, ref);
}

std::optional<MOR> ParentOf(const xml::Value& entity) {
  const xml::Value* p = entity.FieldByName("Parent");
  if (p == nullptr || p->IsNil() || p->Elem() == nullptr) return std::nullopt;
  return MOR::ReadSlots(*p->Elem());
}

std::string NameOf(const xml::Value& entity) {
  const xml::Value* n = entity.FieldByName("Name");
  return n == nullptr ? std::string() : n->Str();
}

}  // namespace

Result<std::string> InventoryPath(const Context& ctx, const trel25::ClientPtr& c, const MOR& ref) {
  ZT_TRY(std::vector<xml::Value> chain, Chain(ctx, c, ref));
  std::vector<internal::Entity> entities;
  entities.reserve(chain.size());
  for (const xml::Value& e : chain)
    entities.push_back(internal::Entity{ParentOf(e), NameOf(e)});
  return internal::InventoryPath(entities);
}

// ---- spec ----

namespace {

bool Has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool spec::traversable(const list::Element& e) const {
  std::string t = e.Reference().Type;
  if (t == "Folder") return true;
  if (t == "Datacenter") return !(Include.size() == 1 && Include[0] == "Datacenter");
  return Has(Parents, t);
}

bool spec::wanted(const list::Element& e) const {
  return Include.empty() || Has(Include, e.Reference().Type);
}

// ---- recurser ----

namespace {

void Append(std::vector<list::Element>& dst, std::vector<list::Element>&& src) {
  dst.insert(dst.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
}

// "/" followed by the parts joined with "/".
std::string SlashJoined(std::span<const std::string> parts) {
  std::string out;
  for (const std::string& p : parts)
    out.append("/").append(p);
  return out;
}

}  // namespace

Result<std::vector<list::Element>> recurser::List(const Context& ctx, const spec& s,
                                                  const list::Element& start,
                                                  std::span<const std::string> parts) const {
  if (parts.empty() && (!s.Contents || !s.traversable(start))) return std::vector<list::Element>{start};
  list::Lister l{.Collector = Collector,
                 .Reference = start.Reference(),
                 .Prefix = start.Path,
                 .All = All && parts.size() < 2};
  ZT_TRY(std::vector<list::Element> children, l.List(ctx));
  if (parts.empty()) return children;

  const std::string& pattern = parts.front();
  const std::string tail = SlashJoined(parts);
  std::vector<list::Element> out;
  for (list::Element& c : children) {
    ZT_TRY(bool match, path::Match(pattern, path::Base(c.Path)));
    if (match) {
      ZT_TRY(std::vector<list::Element> below, List(ctx, s, c, parts.subspan(1)));
      Append(out, std::move(below));
    } else if (c.Path.ends_with(tail)) {
      // A name holding "/" spans several names of the path.
      out.push_back(std::move(c));
    }
  }
  return out;
}

Result<std::vector<list::Element>> recurser::Find(const Context& ctx, const spec& s,
                                                  const list::Element& start,
                                                  std::span<const std::string> parts) const {
  std::vector<list::Element> out;
  // Without a pattern nothing can be a result: the subtree is not walked.
  if (parts.empty()) return out;
  ZT_TRY(bool match, path::Match(parts.front(), path::Base(start.Path)));
  if (match && s.wanted(start)) out.push_back(start);
  if (!s.traversable(start)) return out;

  list::Lister l{.Collector = Collector, .Reference = start.Reference(), .Prefix = start.Path};
  ZT_TRY(std::vector<list::Element> children, l.List(ctx));
  for (const list::Element& c : children) {
    ZT_TRY(std::vector<list::Element> below, Find(ctx, s, c, parts));
    Append(out, std::move(below));
  }
  return out;
}

// ---- Finder ----

Finder::Finder(trel25::ClientPtr c, bool all)
    : client(std::move(c)),
      r{.Collector = property::DefaultCollector(client), .All = all},
      si(object::NewSearchIndex(client)) {}

Finder NewFinder(trel25::ClientPtr c, bool all) {
  return Finder(std::move(c), all);
}

Finder NewFinder(trel25::ClientPtr c) {
  Finder f(std::move(c), false);
  Result<object::Datacenter> dc = f.DefaultDatacenter(Context::Background());
  if (dc) f.SetDatacenter(std::move(*dc));
  return f;
}

Finder& Finder::SetDatacenter(object::Datacenter d) {
  dc = std::move(d);
  folders.reset();
  return *this;
}

Result<std::vector<list::Element>> Finder::find(const Context& ctx, std::string_view p, spec& s) {
  const bool hasSlash = p.find('/') != std::string_view::npos;
  list::Element start{.Path = "/",
                      .Object = {},
                      .Ref = std::make_shared<const object::Folder>(object::NewRootFolder(client))};
  std::vector<std::string> parts = list::ToParts(p);
  std::span<const std::string> rest = parts;
  if (!rest.empty() && rest.front() == ".") {
    if (!s.Relative) return errors::Failf("no starting object for the relative path '{}'", p);
    ZT_TRY(object::Reference from, s.Relative(ctx));
    ZT_TRY(std::string at, InventoryPath(ctx, client, from->Reference()));
    start = list::Element{.Path = std::move(at), .Object = {}, .Ref = std::move(from)};
    rest = rest.subspan(1);
  } else if (!rest.empty() && rest.front() == "..") {
    return errors::Failf("cannot traverse up a tree");
  }

  bool listWalk = hasSlash;
  if (s.ListMode) listWalk = *s.ListMode;
  if (ListModeSwitch().Get()) listWalk = true;

  static const std::vector<std::string> kAny = {"*"};
  if (listWalk) {
    if (!findRoot(ctx, start, rest)) return r.List(ctx, s, start, rest);
    rest = kAny;
  }
  s.Parents.insert(s.Parents.end(), s.Nested.begin(), s.Nested.end());
  return r.Find(ctx, s, start, rest);
}

bool Finder::findRoot(const Context& ctx, list::Element& start, std::span<const std::string> parts) {
  if (parts.empty() || parts.back() != "...") return false;
  if (parts.size() == 1) return true;
  std::string at = start.Path;
  for (const std::string& p : parts.first(parts.size() - 1))
    at = path::Join({at, p});
  Result<object::Reference> found = si.FindByInventoryPath(ctx, at);
  if (!found || !*found) return false;
  start = list::Element{.Path = std::move(at), .Object = {}, .Ref = std::move(*found)};
  return true;
}

Result<object::DatacenterFolders> Finder::dcFolders(const Context& ctx) {
  if (folders) return *folders;
  if (!dc) return errors::Failf("please specify a datacenter");
  ZT_TRY(object::DatacenterFolders f, dc->Folders(ctx));
  folders = f;
  return f;
}

Result<object::Reference> Finder::rootFolder(const Context&) {
  return object::Reference(std::make_shared<const object::Folder>(object::NewRootFolder(client)));
}

Result<object::Reference> Finder::dcReference(const Context&) {
  if (!dc) return errors::Failf("please specify a datacenter");
  return object::Reference(std::make_shared<const object::Datacenter>(*dc));
}

Result<object::Reference> Finder::dcFolder(const Context& ctx,
                                           object::Folder object::DatacenterFolders::*which) {
  ZT_TRY(object::DatacenterFolders f, dcFolders(ctx));
  return object::Reference(std::make_shared<const object::Folder>(f.*which));
}

Result<object::Reference> Finder::vmFolder(const Context& ctx) {
  return dcFolder(ctx, &object::DatacenterFolders::VmFolder);
}
Result<object::Reference> Finder::hostFolder(const Context& ctx) {
  return dcFolder(ctx, &object::DatacenterFolders::HostFolder);
}
Result<object::Reference> Finder::datastoreFolder(const Context& ctx) {
  return dcFolder(ctx, &object::DatacenterFolders::DatastoreFolder);
}
Result<object::Reference> Finder::networkFolder(const Context& ctx) {
  return dcFolder(ctx, &object::DatacenterFolders::NetworkFolder);
}

std::function<Result<object::Reference>(const Context&)> Finder::relative(
    Result<object::Reference> (Finder::*start)(const Context&)) {
  return [this, start](const Context& ctx) { return (this->*start)(ctx); };
}

Result<std::string> Finder::datacenterPath(const Context& ctx, const MOR& ref) {
  ZT_TRY(std::vector<xml::Value> chain, Chain(ctx, client, ref));
  // Up from the object, short of the root, to the nearest datacenter; without one the root alone.
  size_t keep = std::min<size_t>(1, chain.size());
  for (size_t i = chain.size(); i-- > 1;) {
    if (mo::Reference(chain[i]).Type == "Datacenter") {
      keep = i + 1;
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < keep; ++i) {
    if (ParentOf(chain[i])) out.append("/").append(NameOf(chain[i]));
  }
  return out;
}

Result<list::Element> Finder::Element(const Context& ctx, const MOR& ref) {
  spec s;
  s.Relative = [ref](const Context&) -> Result<object::Reference> { return object::ReferenceOf(ref); };
  ZT_TRY(std::vector<list::Element> els, find(ctx, "./", s));
  if (els.size() != 1) return errors::Failf("{}: {} elements instead of one", ref.String(), els.size());
  return std::move(els.front());
}

Result<object::Reference> Finder::ObjectReference(const Context& ctx, const MOR& ref) {
  ZT_TRY(std::shared_ptr<object::Common> w, object::NewWrapper(client, ref));
  ZT_TRY(std::string at, InventoryPath(ctx, client, ref));
  w->SetInventoryPath(std::move(at));
  if (dc) {
    if (auto* ds = dynamic_cast<object::Datastore*>(w.get())) ds->DatacenterPath = dc->InventoryPath;
  }
  return object::Reference(std::move(w));
}

Result<std::vector<list::Element>> Finder::managedObjects(const Context& ctx, std::string_view p,
                                                          std::span<const std::string> include,
                                                          bool children) {
  spec s;
  s.Relative = dc ? relative(&Finder::dcReference) : relative(&Finder::rootFolder);
  s.Parents = {"ComputeResource", "ClusterComputeResource", "HostSystem", "VirtualApp", "StoragePod"};
  s.Include.assign(include.begin(), include.end());
  if (children) {
    s.Contents = true;
    s.ListMode = true;
  }
  return find(ctx, p.empty() ? std::string_view(".") : p, s);
}

Result<std::vector<list::Element>> Finder::ManagedObjectList(const Context& ctx, std::string_view p,
                                                             std::span<const std::string> include) {
  return managedObjects(ctx, p, include, false);
}

Result<std::vector<list::Element>> Finder::ManagedObjectListChildren(const Context& ctx, std::string_view p,
                                                                     std::span<const std::string> include) {
  return managedObjects(ctx, p, include, true);
}

}  // namespace zt::trelkit::find
