#include "trelkit/rellum/corvel/corvel.h"

#include <openssl/evp.h>

#include <iostream>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "platform/fmt/quote.h"
#include "platform/path/path.h"
#include "trelkit/rellum/library/library.h"

namespace zt::trelkit::rellum::corvel {

namespace {

constexpr std::string_view kOVFItemPath = "/com/brannix/corvel/ovf/library-item";
constexpr std::string_view kTemplateItemsPath = "/corvel/vm-template/library-items";
constexpr std::string_view kVMPath = "/corvel/vm";
constexpr std::string_view kVirtualMachine = "VirtualMachine";
// How long the deletion of a temporary VM may take once the caller's context has ended.
constexpr std::chrono::seconds kCleanupTimeout{60};

std::string quote(std::string_view s) {
  return platform::gofmt::Quote(s);
}

std::string goSyntax(const std::vector<std::string>& v) {
  if (v.empty()) return "[]string(nil)";
  std::string out = "[]string{";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + quote(v[i]);
  return out + "}";
}

std::string goSyntax(const rest::LocalizableMessage& m) {
  return fmt::format("rest.LocalizableMessage{{Args:{}, DefaultMessage:{}, ID:{}}}", goSyntax(m.Args),
                     quote(m.DefaultMessage), quote(m.ID));
}

std::string goSyntax(const corvel::Error& e) {
  std::string msgs = "[]rest.LocalizableMessage(nil)";
  if (!e.Messages.empty()) {
    msgs = "[]rest.LocalizableMessage{";
    for (size_t i = 0; i < e.Messages.size(); ++i) msgs += (i ? ", " : "") + goSyntax(e.Messages[i]);
    msgs += "}";
  }
  return fmt::format("corvel.Error{{Class:{}, Messages:{}}}", quote(e.Class), msgs);
}

std::string goSyntax(const ParseIssue& p) {
  return fmt::format("corvel.ParseIssue{{Category:{}, File:{}, LineNumber:{}, ColumnNumber:{}, Message:{}}}",
                     quote(p.Category), quote(p.File), p.LineNumber, p.ColumnNumber, goSyntax(p.Message));
}

std::string goSyntax(const OVFError& o) {
  std::string issues = "[]corvel.ParseIssue(nil)";
  if (!o.Issues.empty()) {
    issues = "[]corvel.ParseIssue{";
    for (size_t i = 0; i < o.Issues.size(); ++i) issues += (i ? ", " : "") + goSyntax(o.Issues[i]);
    issues += "}";
  }
  return fmt::format("corvel.OVFError{{Category:{}, Error:{}, Issues:{}, Message:{}}}", quote(o.Category),
                     o.Error ? "&" + goSyntax(*o.Error) : std::string("(*corvel.Error)(nil)"), issues,
                     o.Message ? "&" + goSyntax(*o.Message) : std::string("(*rest.LocalizableMessage)(nil)"));
}

std::string sha1Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

MOR virtualMachine(std::string id) {
  return MOR{std::string(kVirtualMachine), std::move(id)};
}

}  // namespace

std::string GoSyntax(const DeploymentError& e) {
  if (e.Errors.empty()) return "corvel.DeploymentError{Errors:[]corvel.OVFError(nil)}";
  std::string out = "corvel.DeploymentError{Errors:[]corvel.OVFError{";
  for (size_t i = 0; i < e.Errors.size(); ++i) out += (i ? ", " : "") + goSyntax(e.Errors[i]);
  return out + "}}";
}

std::string DeploymentError::Text() const {
  std::string msg;
  if (!Errors.empty()) {
    const OVFError& first = Errors.front();
    if (first.Message) {
      msg = first.Message->DefaultMessage;
    } else if (first.Error && !first.Error->Messages.empty()) {
      msg = first.Error->Messages.front().DefaultMessage;
    }
  }
  if (msg.empty()) msg = GoSyntax(*this);
  return "deploy error: " + msg;
}

zt::Error DeploymentError::AsError() const {
  return errors::New(Text(), *this);
}

std::string tmplqSourceName(const library::Library& library, const library::Item& item) {
  return "tmplq-src-" + sha1Hex(platform::path::Join({library.Name, item.Name}));
}

Manager::Manager(std::shared_ptr<rest::Client> client) : client_(std::move(client)) {}

// ---- OVF items ----

Result<std::string> Manager::CreateOVF(const Context& ctx, const OVF& ovf) const {
  OVF body = ovf;
  if (body.Source.Type.empty()) body.Source.Type = std::string(kVirtualMachine);
  CreateResult res;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kOVFItemPath).Request("POST", body), res));
  if (!res.Succeeded) return errors::Fail(res.Error.value_or(DeploymentError{}).AsError());
  return res.ID;
}

Result<MOR> Manager::DeployLibraryItem(const Context& ctx, std::string_view itemID, const Deploy& deploy) const {
  Deployment res;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kOVFItemPath).WithID(itemID).WithAction("deploy").Request("POST", deploy),
                       res));
  if (!res.Succeeded) return errors::Fail(res.Error.value_or(DeploymentError{}).AsError());
  if (!res.ResourceID || res.ResourceID->Value.empty()) {
    return errors::Failf("deploy library item {}: the answer names no created object", quote(itemID));
  }
  return MOR{res.ResourceID->Type, res.ResourceID->Value};
}

Result<FilterResponse> Manager::FilterLibraryItem(const Context& ctx, std::string_view itemID,
                                                  const FilterRequest& filter) const {
  FilterResponse res;
  ZT_CHECK(client_->Do(
      ctx, client_->Resource(kOVFItemPath).WithID(itemID).WithAction("filter").Request("POST", filter), res));
  return res;
}

// ---- VM templates ----

Result<std::string> Manager::CreateTemplate(const Context& ctx, const Template& tmpl) const {
  std::string id;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kTemplateItemsPath).Request("POST", rest::Wrap("spec", tmpl)), id));
  return id;
}

Result<MOR> Manager::DeployTemplateLibraryItem(const Context& ctx, std::string_view itemID,
                                               const DeployTemplate& deploy) const {
  std::string id;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kTemplateItemsPath)
                           .WithSegment(itemID)
                           .WithParam("action", "deploy")
                           .Request("POST", rest::Wrap("spec", deploy)),
                       id));
  return virtualMachine(std::move(id));
}

Result<MOR> Manager::CheckOut(const Context& ctx, std::string_view itemID,
                              const std::optional<corvel::CheckOut>& spec) const {
  std::string id;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kTemplateItemsPath)
                           .WithSegment(itemID)
                           .WithSegment("check-outs")
                           .WithParam("action", "check-out")
                           .Request("POST", rest::Wrap("spec", spec)),
                       id));
  return virtualMachine(std::move(id));
}

Result<std::string> Manager::CheckIn(const Context& ctx, std::string_view itemID, const MOR& vm,
                                     const std::optional<corvel::CheckIn>& spec) const {
  std::string version;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kTemplateItemsPath)
                           .WithSegment(itemID)
                           .WithSegment("check-outs")
                           .WithSegment(vm.Value)
                           .WithParam("action", "check-in")
                           .Request("POST", rest::Wrap("spec", spec)),
                       version));
  return version;
}

// ---- Synchronisation ----

Status Manager::SyncTemplateLibraryItem(const Context& ctx, const library::Item& item, Deploy& deploy,
                                        Template& tmpl) const {
  bool temporary = false;
  if (tmpl.SourceVM.empty()) {
    ZT_TRY(MOR vm, DeployLibraryItem(ctx, item.ID, deploy));
    tmpl.SourceVM = vm.Value;
    temporary = true;
  }
  Result<std::string> created = CreateTemplate(ctx, tmpl);
  if (!temporary) return created ? Status() : errors::Fail(created.error());

  // The temporary VM goes whatever became of the template, also when the caller's context ended.
  auto [cleanup, cancel] = platform::context::WithTimeout(platform::context::WithoutCancel(ctx), kCleanupTimeout);
  Status deleted = client_->Do(cleanup, client_->Resource(kVMPath).WithSegment(tmpl.SourceVM).Request("DELETE"));
  cancel();
  if (!deleted) {
    if (created) return deleted;
    std::string line = fmt::format("destroy {}: {}", tmpl.SourceVM, deleted.error().Message());
    if (Log) {
      Log(line);
    } else {
      std::cerr << line << std::endl;
    }
  }
  return created ? Status() : errors::Fail(created.error());
}

Status Manager::SyncTemplateLibrary(const Context& ctx, const TemplateLibrary& lib,
                                    const std::vector<library::Item>& items) const {
  if (!lib.Include) return errors::Failf("sync template library: no Include predicate given");
  library::Manager libs(client_);
  std::vector<library::Item> sources = items;
  if (sources.empty()) {
    ZT_TRY(sources, libs.GetLibraryItems(ctx, lib.Source.ID));
  }
  ZT_TRY(std::vector<library::Item> dests, libs.GetLibraryItems(ctx, lib.Destination.ID));
  std::map<std::string, library::Item> byName;
  for (library::Item& d : dests) byName[d.Name] = std::move(d);

  for (const library::Item& item : sources) {
    if (item.Type != "ovf") continue;
    auto it = byName.find(item.Name);
    if (!lib.Include(item, it == byName.end() ? nullptr : &it->second)) continue;
    if (lib.Destination.Storage.empty()) {
      return errors::Failf("sync template library: destination library {} has no storage backing",
                           quote(lib.Destination.Name));
    }
    const std::string& datastore = lib.Destination.Storage.front().DatastoreID;

    Deploy deploy;
    deploy.DeploymentSpec.Name = tmplqSourceName(lib.Destination, item);
    deploy.DeploymentSpec.DefaultDatastoreID = datastore;
    deploy.DeploymentSpec.AcceptAllEULA = true;
    deploy.Target = lib.Placement;

    DiskStorage storage;
    storage.Datastore = datastore;
    Template tmpl;
    tmpl.Library = lib.Destination.ID;
    tmpl.Name = item.Name;
    tmpl.DiskStorage = storage;
    tmpl.VMHomeStorage = storage;
    tmpl.Placement = library::Placement{};
    tmpl.Placement->ResourcePool = lib.Placement.ResourcePoolID;
    tmpl.Placement->Folder = lib.Placement.FolderID;

    if (lib.SyncItem) {
      ZT_CHECK(lib.SyncItem(ctx, item, deploy, tmpl));
    } else {
      ZT_CHECK(SyncTemplateLibraryItem(ctx, item, deploy, tmpl));
    }
  }
  return {};
}

}  // namespace zt::trelkit::rellum::corvel
