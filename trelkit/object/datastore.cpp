#include "trelkit/object/datastore.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/http/common/escape.h"
#include "platform/path/path.h"
#include "platform/strings/strings.h"
#include "trelkit/internal/hostsystem.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/rand.h"
#include "trelkit/object/request_args.h"
#include "trelkit/property/collector.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace http = ::zt::platform::http;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The host that HostContext puts into a context; nothing outside this file can reach it.
const platform::context::Key<HostSystem> kServiceTicketHostKey{"datastoreServiceTicketHost"};

// Everything before the last element of a path, cleaned; "." when there is none.
std::string DirOf(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = p.substr(0, slash + 1);
  bool rooted = dir.starts_with('/');
  std::string clean = platform::path::CleanRooted(dir);
  if (rooted) return clean;
  clean.erase(0, 1);
  return clean.empty() ? "." : clean;
}

// A switch of the ticket path: the first value of key in the SOAP client's URL query, else the
// environment variable of that name; on exactly for "1" or "true".
bool SwitchOn(const trel25::Client& c, std::string_view key) {
  std::string v;
  if (c.Client) v = http::QueryValue(c.Client->URL().raw_query, key);
  if (v.empty()) {
    const char* env = std::getenv(std::string(key).c_str());
    if (env != nullptr) v = env;
  }
  return v == "1" || v == "true";
}

bool UseServiceTicket(const trel25::Client& c) {
  return c.IsCRV() && SwitchOn(c, kUseServiceTicket);
}

bool UseServiceTicketHostName(const trel25::Client& c, std::string_view name) {
  if (!c.IsCRV() || name.empty() || name == kUnconfiguredHostName) return false;
  return SwitchOn(c, kUseServiceTicketHostname);
}

Result<soap::ClientPtr> SoapClient(const trel25::ClientPtr& c) {
  if (!c || !c->Client) return errors::Failf("datastore transfers need a SOAP client");
  return c->Client;
}

// The URL host of an address: IPv6 literals in brackets.
std::string URLHost(const internal::IPAddress& ip) {
  if (ip.Is4()) return ip.String();
  return "[" + ip.String() + "]";
}

// An optional boolean field: an absent value counts as false.
bool OptBool(const xml::Value* f) {
  if (f == nullptr) return false;
  if (f->kind() == xml::Kind::kPtr) f = f->Elem();
  return f != nullptr && f->Bool();
}

Result<Task> Search(const Context& ctx, const HostDatastoreBrowser& b, const xml::TypeDescription& method,
                    Result<xml::Value> (*call)(const Context&, trel25::soap::RoundTripper&, const xml::Value&),
                    const std::string& datastorePath, const xml::Value& spec) {
  xml::Value req = NewRequest(method, b.Reference());
  RequestField(req, "DatastorePath").SetStr(datastorePath);
  ZT_CHECK(SetRecordArg(req, "SearchSpec", spec));
  ZT_TRY(xml::Value res, call(ctx, *b.Client(), req));
  return NewTask(b.Client(), ReturnedReference(res));
}

}  // namespace

std::string DatastoreNoSuchDirectoryError::Text() const {
  return fmt::format("cannot {} '{}': No such directory", verb, subject);
}

std::string DatastoreNoSuchFileError::Text() const {
  return fmt::format("cannot {} '{}': No such file", verb, subject);
}

Result<Task> HostDatastoreBrowser::SearchDatastore(const Context& ctx, const std::string& datastorePath,
                                                   const xml::Value& spec) const {
  return Search(ctx, *this, tdesc::SearchDatastore_Task, &methods::SearchDatastore_Task, datastorePath, spec);
}

Result<Task> HostDatastoreBrowser::SearchDatastoreSubFolders(const Context& ctx, const std::string& datastorePath,
                                                             const xml::Value& spec) const {
  return Search(ctx, *this, tdesc::SearchDatastoreSubFolders_Task, &methods::SearchDatastoreSubFolders_Task,
                datastorePath, spec);
}

std::string Datastore::Path(std::string_view path) const {
  DatastorePath p;
  if (p.FromString(path)) return p.String();
  return DatastorePath{Name(), std::string(path)}.String();
}

soap::URL Datastore::NewURL(std::string_view path) const {
  soap::URL u;
  if (c && c->Client) {
    soap::URL service = c->Client->URL();
    u.scheme = service.scheme;
    u.host = service.host;
  }
  u.has_authority = true;
  u.path = "/folder/" + std::string(path);
  u.raw_query = "dcPath=" + http::QueryEscape(DatacenterPath) + "&dsName=" + http::QueryEscape(Name());
  u.has_query = true;
  return u;
}

Result<soap::URL> Datastore::URL(const Context&, const Datacenter*, std::string_view path) const {
  return NewURL(path);
}

Context Datastore::HostContext(const Context& ctx, const HostSystem& host) const {
  return ctx.WithValue(kServiceTicketHostKey, host);
}

Result<TicketedURL> Datastore::ServiceTicket(const Context& ctx, std::string_view path,
                                             std::string_view method) const {
  TicketedURL out{NewURL(path), std::nullopt};
  std::optional<HostSystem> host;
  if (const HostSystem* h = ctx.Value(kServiceTicketHostKey); h != nullptr) {
    host = *h;
  } else {
    if (!UseServiceTicket(*c)) return out;
    ZT_TRY(std::vector<HostSystem> hosts, AttachedHosts(ctx));
    if (hosts.empty()) return out;
    uint64_t pick = (uint64_t{RandomUint32()} * hosts.size()) >> 32;
    host = hosts[pick];
  }
  // The ticket's request names the method; an empty one has nothing to name.
  if (method.empty()) return errors::Failf("service ticket for {}: no HTTP method", Path(path));
  if (!c->Client) return errors::Failf("datastore transfers need a SOAP client");

  ZT_TRY(std::vector<internal::IPAddress> ips, host->ManagementIPs(ctx));
  if (!ips.empty()) {
    out.URL.host = URLHost(ips.front());
  } else {
    ZT_TRY(out.URL.host, host->ObjectName(ctx));
  }
  out.URL.raw_query = "dsName=" + http::QueryEscape(Name());

  xml::Value spec = xml::Value::Zero(tdesc::SessionManagerHttpServiceRequestSpec);
  spec.FieldByName("Url")->SetStr(platform::url::String(out.URL));
  spec.FieldByName("Method")->SetStr(
      fmt::format("http{}{}", method.front(), platform::strings::ToLower(method.substr(1))));
  types::AcquireGenericServiceTicket req{
      .This = ServiceContentRef(c->ServiceContent.SessionManager),
      .Spec = types::MakeHandle(tdesc::BaseSessionManagerServiceRequestSpec, std::move(spec))};
  ZT_TRY(xml::Value res, methods::AcquireGenericServiceTicket(ctx, *c, req.ToValue()));
  ZT_TRY(types::SessionManagerGenericServiceTicket ticket,
         types::SessionManagerGenericServiceTicket::FromValue(*res.FieldByName("Returnval")));

  soap::Cookie cookie;
  cookie.name = std::string(kServiceTicketCookie);
  cookie.value = ticket.Id;
  out.Ticket = std::move(cookie);
  if (UseServiceTicketHostName(*c, ticket.HostName)) out.URL.host = ticket.HostName;
  c->Client->SetThumbprint(out.URL.host, ticket.SslThumbprint);
  return out;
}

Status Datastore::Upload(const Context& ctx, platform::io::Reader& r, std::string_view path,
                         const soap::Upload* param) const {
  ZT_TRY(soap::ClientPtr sc, SoapClient(c));
  soap::Upload p = param != nullptr ? *param : soap::DefaultUpload();
  ZT_TRY(TicketedURL t, ServiceTicket(ctx, path, p.Method));
  p.Ticket = std::move(t.Ticket);
  return sc->Upload(ctx, r, t.URL, p);
}

Status Datastore::UploadFile(const Context& ctx, std::string_view file, std::string_view path,
                             const soap::Upload* param) const {
  ZT_TRY(soap::ClientPtr sc, SoapClient(c));
  soap::Upload p = param != nullptr ? *param : soap::DefaultUpload();
  ZT_TRY(TicketedURL t, ServiceTicket(ctx, path, p.Method));
  p.Ticket = std::move(t.Ticket);
  return sc->UploadFile(ctx, file, t.URL, &p);
}

Result<soap::DownloadStream> Datastore::Download(const Context& ctx, std::string_view path,
                                                 const soap::Download* param) const {
  ZT_TRY(soap::ClientPtr sc, SoapClient(c));
  soap::Download p = param != nullptr ? *param : soap::DefaultDownload();
  ZT_TRY(TicketedURL t, ServiceTicket(ctx, path, p.Method));
  p.Ticket = std::move(t.Ticket);
  return sc->Download(ctx, t.URL, p);
}

Status Datastore::DownloadFile(const Context& ctx, std::string_view path, std::string_view file,
                               const soap::Download* param) const {
  ZT_TRY(soap::ClientPtr sc, SoapClient(c));
  soap::Download p = param != nullptr ? *param : soap::DefaultDownload();
  ZT_TRY(TicketedURL t, ServiceTicket(ctx, path, p.Method));
  p.Ticket = std::move(t.Ticket);
  return sc->DownloadFile(ctx, file, t.URL, &p);
}

Result<std::vector<HostSystem>> Datastore::AttachedHosts(const Context& ctx) const {
  xml::Value ds = xml::Value::Zero(mo::desc::Datastore);
  const std::string prop = "host";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(ds)));
  std::map<std::string, const xml::Value*> mounts;  // by host reference text
  std::vector<MOR> refs;
  const xml::Value* list = ds.FieldByName("Host");
  for (const xml::Value& m : list->Items()) {
    MOR ref = MOR::ReadSlots(*m.FieldByName("Key"));
    mounts[ref.String()] = &m;
    refs.push_back(std::move(ref));
  }

  std::vector<xml::Value> hosts;
  const std::vector<std::string> ps = {"runtime.connectionState", "runtime.powerState"};
  ZT_CHECK(property::DefaultCollector(c).Retrieve(ctx, refs, ps, mo::Destination::List(hosts, &mo::desc::HostSystem)));
  std::vector<HostSystem> out;
  for (const xml::Value& h : hosts) {
    MOR ref = mo::Reference(h);
    auto it = mounts.find(ref.String());
    if (it == mounts.end()) continue;
    const xml::Value* runtime = h.FieldByName("Runtime");
    if (runtime->FieldByName("ConnectionState")->Str() != "connected" ||
        runtime->FieldByName("PowerState")->Str() != "poweredOn")
      continue;
    const xml::Value* info = it->second->FieldByName("MountInfo");
    if (!OptBool(info->FieldByName("Mounted")) || !OptBool(info->FieldByName("Accessible")) ||
        info->FieldByName("AccessMode")->Str() != "readWrite")
      continue;
    out.push_back(NewHostSystem(c, ref));
  }
  return out;
}

Result<std::vector<HostSystem>> Datastore::AttachedClusterHosts(const Context& ctx, const ComputeResource& cr) const {
  ZT_TRY(std::vector<HostSystem> hosts, cr.Hosts(ctx));
  ZT_TRY(std::vector<HostSystem> attached, AttachedHosts(ctx));
  std::vector<HostSystem> out;
  for (HostSystem& h : hosts) {
    for (const HostSystem& a : attached) {
      if (a.Reference() == h.Reference()) {
        out.push_back(std::move(h));
        break;
      }
    }
  }
  return out;
}

Result<xml::Value> Datastore::Stat(const Context& ctx, std::string_view file) const {
  ZT_TRY(HostDatastoreBrowser b, Browser(ctx));

  xml::Value spec = xml::Value::Zero(tdesc::HostDatastoreBrowserSearchSpec);
  xml::Value& details = spec.FieldByName("Details")->Fill();
  details.FieldByName("FileType")->SetBool(true);
  details.FieldByName("FileSize")->SetBool(true);
  details.FieldByName("Modification")->SetBool(true);
  details.FieldByName("FileOwner")->Fill().SetBool(true);
  spec.FieldByName("MatchPattern")->AppendZero().SetStr(PathBase(file));

  std::string dir = Path(DirOf(file));
  ZT_TRY(Task task, b.SearchDatastore(ctx, dir, spec));
  Result<types::TaskInfo> info = task.WaitForResult(ctx);
  if (!info) {
    const task::Error* te = errors::As<task::Error>(info.error());
    if (te != nullptr && trel25::soap::RecordTypeName(te->Fault()) == "FileNotFound") {
      DatastoreNoSuchDirectoryError e{"stat", dir};
      return std::unexpected(errors::New(e.Text(), e));
    }
    return std::unexpected(info.error());
  }
  const xml::Value* res = types::HeldRecord(info->Result);
  if (res == nullptr || res->Type() != &tdesc::HostDatastoreBrowserSearchResults)
    return errors::Failf("stat {}: the search gave no search results", Path(file));
  const std::vector<xml::Value>& files = res->FieldByName("File")->Items();
  if (files.empty()) {
    DatastoreNoSuchFileError e{"stat", Path(file)};
    return std::unexpected(errors::New(e.Text(), e));
  }
  const xml::Value* first = types::HeldRecord(files.front());
  if (first == nullptr) return errors::Failf("stat {}: the search gave an empty file entry", Path(file));
  return first->Clone();
}

Result<std::string> Datastore::Type(const Context& ctx) const {
  xml::Value ds = xml::Value::Zero(mo::desc::Datastore);
  const std::string prop = "summary.type";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(ds)));
  return ds.FieldByName("Summary")->FieldByName("Type")->Str();
}

Result<HostDatastoreBrowser> Datastore::Browser(const Context& ctx) const {
  xml::Value ds = xml::Value::Zero(mo::desc::Datastore);
  const std::string prop = "browser";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(ds)));
  std::optional<MOR> ref = FieldRef(ds, "Browser");
  return NewHostDatastoreBrowser(c, ref.value_or(MOR{}));
}

}  // namespace zt::trelkit::object
