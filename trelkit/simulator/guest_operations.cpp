#include "trelkit/simulator/guest_operations.h"

#include <algorithm>
#include <mutex>
#include <regex>
#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/random/random.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_power.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace errors = ::zt::platform::errors;
namespace http = ::zt::platform::http::server;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

xml::Value mirror(std::string_view type, const MOR& ref) {
  xml::Value mo = xml::Value::Zero(*MirrorType(type));
  trel25::mo::SetReference(mo, ref);
  return mo;
}

// A random token of n bytes in hexadecimal.
Result<std::string> token(size_t n) {
  ZT_TRY(std::string raw, platform::random::Bytes(n));
  std::string out;
  for (unsigned char c : raw) fmt::format_to(std::back_inserter(out), "{:02x}", c);
  return out;
}

// ---- faults ----

// A refusal: the fault record and its text.
struct Refusal {
  xml::Value Fault;
  std::string Text;
};

Refusal fileFault(const xml::TypeDescription& t, const std::string& file) {
  xml::Value f = NewFault(t);
  if (xml::Value* slot = f.FieldByName("File")) slot->SetStr(file);
  return {std::move(f), file};
}

Refusal invalidArgument(std::string_view property) { return {NewInvalidArgument(property), ""}; }

// ---- the checks every operation makes ----

struct GuestLogin {
  std::shared_ptr<GuestVmState> Guest;
  std::string User;
  int32_t Uid = 0;
};

// Whether auth (a record of the guest authentication family) is a login of the guest; under Mu.
std::optional<Refusal> authenticate(const GuestVmState& g, const xml::Value* auth, std::string& user) {
  if (auth == nullptr) return invalidArgument("auth");
  if (auth->Type() == &tdesc::NamePasswordAuthentication) {
    user = Text(*auth, "Username");
    std::string password = Text(*auth, "Password");
    bool ok = false;
    if (g.Accounts.empty()) {
      auto [u, p] = defaultGuestAccount();
      ok = user == u && password == p;
    } else if (auto it = g.Accounts.find(user); it != g.Accounts.end()) {
      ok = it->second == password;
    }
    if (ok) return std::nullopt;
  } else if (auth->Type() == &tdesc::TicketedSessionAuthentication) {
    if (auto it = g.Tickets.find(Text(*auth, "Ticket")); it != g.Tickets.end()) {
      user = it->second;
      return std::nullopt;
    }
  } else {
    return invalidArgument("auth");
  }
  return Refusal{NewFault(tdesc::InvalidGuestLogin),
                 "Failed to authenticate with the guest operating system using the supplied credentials."};
}

// The VM's guest, when the VM is on with its tools running, and the login of authField.
std::variant<GuestLogin, Refusal> check(Context& ctx, const xml::Value& req, std::string_view authField = "Auth") {
  MOR ref = RefField(req, "Vm");
  std::shared_ptr<GuestOperationsManager> ops = guestOperations();
  auto vm = std::dynamic_pointer_cast<VirtualMachine>(Map().Get(ref));
  if (!ops || !vm) {
    xml::Value f = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(f, "Obj", ref);
    return Refusal{std::move(f), "The object has already been deleted or has not been completely created"};
  }
  std::string power, tools;
  Map().WithLock(ctx, *vm, [&] {
    power = textAt(vm->Mo(), {"Runtime", "PowerState"});
    tools = textAt(vm->Mo(), {"Guest", "ToolsRunningStatus"});
  });
  if (power != "poweredOn") return Refusal{NewInvalidPowerState("poweredOn", power), ""};
  if (tools != "guestToolsRunning") {
    return Refusal{NewFault(tdesc::GuestOperationsUnavailable),
                   "The guest operations agent could not be contacted."};
  }
  Result<std::shared_ptr<GuestVmState>> g = ops->guest(ref);
  if (!g) return Refusal{NewFault(tdesc::GuestOperationsUnavailable), g.error().Message()};
  GuestLogin login{*g, "", 0};
  std::lock_guard lock((*g)->Mu);
  const xml::Value* slot = Field(req, authField);
  if (std::optional<Refusal> r = authenticate(**g, slot != nullptr ? Held(*slot) : nullptr, login.User)) return *r;
  login.Uid = (*g)->uidOf(login.User);
  return login;
}

// The body of a refusal, or nothing.
#define ZT_GUEST_CHECK(body, login, ctx, req, ...)                          \
  auto login##Checked = check(ctx, req __VA_OPT__(, ) __VA_ARGS__);        \
  if (auto* r = std::get_if<Refusal>(&login##Checked))                     \
    return FaultBody(body, std::move(r->Text), std::move(r->Fault));       \
  GuestLogin& login = std::get<GuestLogin>(login##Checked)

xml::Value empty(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}

xml::Value returning(const xml::TypeDescription& body, const xml::TypeDescription& res, xml::Value v) {
  xml::Value r = xml::Value::Zero(res);
  AssignValue(*r.FieldByName("Returnval"), v);
  return ResponseBody(body, std::move(r));
}

xml::Value text(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }

// The clean guest path of a request field, or the refusal naming the argument.
std::variant<std::string, Refusal> pathOf(const xml::Value& req, std::string_view field, std::string_view argument,
                                          std::string_view base = "/") {
  std::optional<std::string> clean = guestCleanPath(Text(req, field), base);
  if (!clean) return invalidArgument(argument);
  return *clean;
}

#define ZT_GUEST_PATH(body, var, req, field, argument)                          \
  auto var##Path = pathOf(req, field, argument);                                \
  if (auto* r = std::get_if<Refusal>(&var##Path))                               \
    return FaultBody(body, std::move(r->Text), std::move(r->Fault));            \
  const std::string& var = std::get<std::string>(var##Path)

// A directory that must exist for a new entry below it (under Mu).
std::optional<Refusal> needDirectory(const GuestVmState& g, const std::string& dir) {
  const GuestNode* n = g.find(dir);
  if (n == nullptr) return fileFault(tdesc::FileNotFound, dir);
  if (!n->Directory) return fileFault(tdesc::NotADirectory, dir);
  return std::nullopt;
}

xml::Value posixAttributes(const GuestNode& n) {
  types::GuestPosixFileAttributes a;
  a.ModificationTime = std::optional<platform::timex::ZonedTime>(n.Modified);
  a.OwnerId = n.Uid;
  a.GroupId = n.Gid;
  a.Permissions = n.Mode;
  return a.ToValue();
}

// The mode of a file attributes argument: its POSIX permissions when given (not 0), else dflt.
int64_t modeOf(const xml::Value& req, std::string_view field, int64_t dflt) {
  const xml::Value* attrs = HeldField(req, field);
  if (attrs == nullptr || attrs->Type() != &tdesc::GuestPosixFileAttributes) return dflt;
  int64_t p = types::GuestPosixFileAttributes::ReadSlots(*attrs).Permissions;
  return p != 0 ? p : dflt;
}

// The transfer URL of a token on the simulator's own address.
std::string transferURL(Context& ctx, const std::string& tok) {
  std::string host;
  if (std::shared_ptr<SessionManager> sm = ctx.sessionManager()) host = sm->ServiceHostName;
  if (host.empty() && ctx.Req != nullptr) host = ctx.Req->host;
  if (host.empty()) host = "*";
  std::string scheme = ctx.Req != nullptr && !ctx.Req->tls ? "http" : "https";
  return fmt::format("{}://{}{}{}", scheme, host, kGuestTransferPrefix, tok);
}

// "/guestTransfer/<token>": PUT for an upload grant, GET for a download grant; each token serves
// one request (404 afterwards, and for unknown tokens).
void serveTransfer(Service&, const http::Request& r, http::ResponseWriter& w) {
  std::shared_ptr<GuestOperationsManager> ops = guestOperations();
  std::string tok = r.path.substr(std::min(r.path.size(), kGuestTransferPrefix.size()));
  std::optional<GuestTransfer> t = ops ? ops->take(tok) : std::nullopt;
  if (!t) return http::WriteError(w, "404 Not Found", 404);
  if (r.method != (t->Upload ? "PUT" : "GET")) return w.WriteHeader(405);
  GuestVmState& g = *t->Guest;
  if (t->Upload) {
    if (static_cast<int64_t>(r.body.size()) != t->Size) return http::WriteError(w, "400 Bad Request", 400);
    std::lock_guard lock(g.Mu);
    const GuestNode* n = g.find(t->Path);
    if (n != nullptr && (n->Directory || !t->Overwrite)) return http::WriteError(w, "409 Conflict", 409);
    if (needDirectory(g, guestParentOf(t->Path))) return http::WriteError(w, "404 Not Found", 404);
    if (n == nullptr) {
      (void)g.writeFile(t->Path, r.body, false, t->Mode, t->Uid, false);
    } else {
      GuestNode& file = g.Files[t->Path];
      file.Content = r.body;
      file.Mode = t->Mode;
      file.Modified = guestNow();
    }
    return w.WriteHeader(200);
  }
  std::string content;
  {
    std::lock_guard lock(g.Mu);
    const GuestNode* n = g.find(t->Path);
    if (n == nullptr || n->Directory) return http::WriteError(w, "404 Not Found", 404);
    content = n->Content;
  }
  w.Header().Set("Content-Type", "application/octet-stream");
  w.Header().Set("Content-Length", std::to_string(content.size()));
  w.WriteHeader(200);
  (void)w.Write(content);
}

}  // namespace

// ---- the guest operations manager ----

void InitGuestOperations() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterServiceHandler(std::string(kGuestTransferPrefix), serveTransfer, false); });
}

void PutGuestOperations(Registry& map) {
  auto ops = std::make_shared<GuestOperationsManager>(mirror("GuestOperationsManager", kGuestOperationsManagerRef));
  SetRefField(ops->Mo(), "AuthManager", kGuestAuthManagerRef);
  SetRefField(ops->Mo(), "FileManager", kGuestFileManagerRef);
  SetRefField(ops->Mo(), "ProcessManager", kGuestProcessManagerRef);
  map.Put(ops);
  map.Put(std::make_shared<GuestAuthManager>(mirror("GuestAuthManager", kGuestAuthManagerRef)));
  map.Put(std::make_shared<GuestFileManager>(mirror("GuestFileManager", kGuestFileManagerRef)));
  map.Put(std::make_shared<GuestProcessManager>(mirror("GuestProcessManager", kGuestProcessManagerRef)));
}

std::shared_ptr<GuestOperationsManager> guestOperations() {
  return std::dynamic_pointer_cast<GuestOperationsManager>(Map().Get(kGuestOperationsManagerRef));
}

Result<std::shared_ptr<GuestVmState>> GuestOperationsManager::guest(const MOR& vm) {
  ObjectPtr obj = Map().Get(vm);
  if (!std::dynamic_pointer_cast<VirtualMachine>(obj)) return errors::Fail(errors::New(vm.String() + " is not a VM"));
  std::lock_guard lock(mu_);
  std::shared_ptr<GuestVmState>& g = guests_[vm.Value];
  if (g && g->VmObject.lock() == obj) return g;
  // A new guest (or one for a VM that replaced a removed one of the same reference): the bare
  // directories of a Linux guest.
  g = std::make_shared<GuestVmState>();
  g->Vm = vm;
  g->VmObject = obj;
  for (auto [dir, mode] : {std::pair<const char*, int64_t>{"/", 0755}, {"/tmp", 01777}, {"/root", 0700},
                           {"/etc", 0755}, {"/home", 0755}, {"/usr/bin", 0755}, {"/var/log", 0755}}) {
    (void)g->makeDirs(dir, mode, 0);
  }
  g->Env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"}};
  return g;
}

Result<std::string> GuestOperationsManager::grant(GuestTransfer t) {
  ZT_TRY(std::string tok, token(32));
  std::lock_guard lock(mu_);
  transfers_.emplace(tok, std::move(t));
  return tok;
}

std::optional<GuestTransfer> GuestOperationsManager::take(const std::string& tok) {
  std::lock_guard lock(mu_);
  auto it = transfers_.find(tok);
  if (it == transfers_.end()) return std::nullopt;
  GuestTransfer t = std::move(it->second);
  transfers_.erase(it);
  return t;
}

// ---- authentication ----

const Operations& GuestAuthManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("ValidateCredentialsInGuest", Op(&GuestAuthManager::ValidateCredentialsInGuest));
    o.Add("AcquireCredentialsInGuest", Op(&GuestAuthManager::AcquireCredentialsInGuest));
    o.Add("ReleaseCredentialsInGuest", Op(&GuestAuthManager::ReleaseCredentialsInGuest));
    return o;
  }();
  return ops;
}

xml::Value GuestAuthManager::ValidateCredentialsInGuest(Context& ctx, const xml::Value& req) {
  ZT_GUEST_CHECK(mdesc::ValidateCredentialsInGuestBody, login, ctx, req);
  (void)login;
  return empty(mdesc::ValidateCredentialsInGuestBody, mdesc::ValidateCredentialsInGuestResponse);
}

// Hands out a ticket that stands for the requested login until it is released.
xml::Value GuestAuthManager::AcquireCredentialsInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::AcquireCredentialsInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req, "RequestedAuth");
  Result<std::string> tok = token(24);
  if (!tok) return FaultBody(body, tok.error().Message(), NewFault(tdesc::SystemError));
  {
    std::lock_guard lock(login.Guest->Mu);
    login.Guest->Tickets[*tok] = login.User;
  }
  xml::Value auth = xml::Value::Zero(tdesc::TicketedSessionAuthentication);
  auth.FieldByName("Ticket")->SetStr(*tok);
  return returning(body, mdesc::AcquireCredentialsInGuestResponse, auth);
}

xml::Value GuestAuthManager::ReleaseCredentialsInGuest(Context& ctx, const xml::Value& req) {
  ZT_GUEST_CHECK(mdesc::ReleaseCredentialsInGuestBody, login, ctx, req);
  const xml::Value* auth = HeldField(req, "Auth");
  if (auth != nullptr && auth->Type() == &tdesc::TicketedSessionAuthentication) {
    std::lock_guard lock(login.Guest->Mu);
    login.Guest->Tickets.erase(Text(*auth, "Ticket"));
  }
  return empty(mdesc::ReleaseCredentialsInGuestBody, mdesc::ReleaseCredentialsInGuestResponse);
}

// ---- files ----

const Operations& GuestFileManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("InitiateFileTransferToGuest", Op(&GuestFileManager::InitiateFileTransferToGuest));
    o.Add("InitiateFileTransferFromGuest", Op(&GuestFileManager::InitiateFileTransferFromGuest));
    o.Add("MakeDirectoryInGuest", Op(&GuestFileManager::MakeDirectoryInGuest));
    o.Add("DeleteFileInGuest", Op(&GuestFileManager::DeleteFileInGuest));
    o.Add("DeleteDirectoryInGuest", Op(&GuestFileManager::DeleteDirectoryInGuest));
    o.Add("MoveFileInGuest", Op(&GuestFileManager::MoveFileInGuest));
    o.Add("MoveDirectoryInGuest", Op(&GuestFileManager::MoveDirectoryInGuest));
    o.Add("ListFilesInGuest", Op(&GuestFileManager::ListFilesInGuest));
    o.Add("ChangeFileAttributesInGuest", Op(&GuestFileManager::ChangeFileAttributesInGuest));
    o.Add("CreateTemporaryFileInGuest", Op(&GuestFileManager::CreateTemporaryFileInGuest));
    o.Add("CreateTemporaryDirectoryInGuest", Op(&GuestFileManager::CreateTemporaryDirectoryInGuest));
    return o;
  }();
  return ops;
}

// The URL takes one PUT of exactly fileSize bytes; the file is checked again when it arrives.
xml::Value GuestFileManager::InitiateFileTransferToGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::InitiateFileTransferToGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "GuestFilePath", "guestFilePath");
  const xml::Value* sizeField = Field(req, "FileSize");
  int64_t size = sizeField != nullptr ? sizeField->Int() : 0;
  if (size < 0) return FaultBody(body, "", NewInvalidArgument("fileSize"));
  bool overwrite = Field(req, "Overwrite") != nullptr && Field(req, "Overwrite")->Bool();
  {
    std::lock_guard lock(login.Guest->Mu);
    if (const GuestNode* n = login.Guest->find(path)) {
      Refusal r = n->Directory ? fileFault(tdesc::NotAFile, path) : fileFault(tdesc::FileAlreadyExists, path);
      if (n->Directory || !overwrite) return FaultBody(body, std::move(r.Text), std::move(r.Fault));
    }
    if (std::optional<Refusal> r = needDirectory(*login.Guest, guestParentOf(path))) {
      return FaultBody(body, std::move(r->Text), std::move(r->Fault));
    }
  }
  GuestTransfer t{login.Guest, true, path, size, overwrite, modeOf(req, "FileAttributes", 0644), login.Uid};
  Result<std::string> tok = guestOperations()->grant(std::move(t));
  if (!tok) return FaultBody(body, tok.error().Message(), NewFault(tdesc::SystemError));
  return returning(body, mdesc::InitiateFileTransferToGuestResponse, text(transferURL(ctx, *tok)));
}

xml::Value GuestFileManager::InitiateFileTransferFromGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::InitiateFileTransferFromGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "GuestFilePath", "guestFilePath");
  types::FileTransferInformation info;
  {
    std::lock_guard lock(login.Guest->Mu);
    const GuestNode* n = login.Guest->find(path);
    if (n == nullptr || n->Directory) {
      Refusal r = fileFault(n == nullptr ? tdesc::FileNotFound : tdesc::NotAFile, path);
      return FaultBody(body, std::move(r.Text), std::move(r.Fault));
    }
    info.Attributes = posixAttributes(*n);
    info.Size = static_cast<int64_t>(n->Content.size());
  }
  Result<std::string> tok = guestOperations()->grant(GuestTransfer{login.Guest, false, path});
  if (!tok) return FaultBody(body, tok.error().Message(), NewFault(tdesc::SystemError));
  info.Url = transferURL(ctx, *tok);
  return returning(body, mdesc::InitiateFileTransferFromGuestResponse, info.ToValue());
}

xml::Value GuestFileManager::MakeDirectoryInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::MakeDirectoryInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "DirectoryPath", "directoryPath");
  bool parents = Field(req, "CreateParentDirectories") != nullptr && Field(req, "CreateParentDirectories")->Bool();
  std::lock_guard lock(login.Guest->Mu);
  GuestVmState& g = *login.Guest;
  std::optional<Refusal> r;
  if (g.find(path) != nullptr) {
    r = fileFault(tdesc::FileAlreadyExists, path);
  } else if (!parents) {
    r = needDirectory(g, guestParentOf(path));
  } else {
    // Every existing ancestor must be a directory.
    for (std::string p = guestParentOf(path);; p = guestParentOf(p)) {
      if (const GuestNode* n = g.find(p); n != nullptr && !n->Directory) {
        r = fileFault(tdesc::NotADirectory, p);
        break;
      }
      if (p == "/") break;
    }
  }
  if (r) return FaultBody(body, std::move(r->Text), std::move(r->Fault));
  (void)g.makeDirs(path, 0755, login.Uid);
  return empty(body, mdesc::MakeDirectoryInGuestResponse);
}

xml::Value GuestFileManager::DeleteFileInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::DeleteFileInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "FilePath", "filePath");
  std::lock_guard lock(login.Guest->Mu);
  const GuestNode* n = login.Guest->find(path);
  if (n == nullptr || n->Directory) {
    Refusal r = fileFault(n == nullptr ? tdesc::FileNotFound : tdesc::NotAFile, path);
    return FaultBody(body, std::move(r.Text), std::move(r.Fault));
  }
  login.Guest->Files.erase(path);
  return empty(body, mdesc::DeleteFileInGuestResponse);
}

xml::Value GuestFileManager::DeleteDirectoryInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::DeleteDirectoryInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "DirectoryPath", "directoryPath");
  bool recursive = Field(req, "Recursive") != nullptr && Field(req, "Recursive")->Bool();
  if (path == "/") return FaultBody(body, "", NewInvalidArgument("directoryPath"));
  std::lock_guard lock(login.Guest->Mu);
  GuestVmState& g = *login.Guest;
  const GuestNode* n = g.find(path);
  std::optional<Refusal> r;
  if (n == nullptr) {
    r = fileFault(tdesc::FileNotFound, path);
  } else if (!n->Directory) {
    r = fileFault(tdesc::NotADirectory, path);
  } else if (!recursive && !g.children(path).empty()) {
    r = fileFault(tdesc::DirectoryNotEmpty, path);
  }
  if (r) return FaultBody(body, std::move(r->Text), std::move(r->Fault));
  g.removeTree(path);
  return empty(body, mdesc::DeleteDirectoryInGuestResponse);
}

xml::Value GuestFileManager::MoveFileInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::MoveFileInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, src, req, "SrcFilePath", "srcFilePath");
  ZT_GUEST_PATH(body, dst, req, "DstFilePath", "dstFilePath");
  bool overwrite = Field(req, "Overwrite") != nullptr && Field(req, "Overwrite")->Bool();
  std::lock_guard lock(login.Guest->Mu);
  GuestVmState& g = *login.Guest;
  const GuestNode* from = g.find(src);
  const GuestNode* to = g.find(dst);
  std::optional<Refusal> r;
  if (from == nullptr) {
    r = fileFault(tdesc::FileNotFound, src);
  } else if (from->Directory) {
    r = fileFault(tdesc::NotAFile, src);
  } else if (to != nullptr && to->Directory) {
    r = fileFault(tdesc::NotAFile, dst);
  } else if (to != nullptr && !overwrite) {
    r = fileFault(tdesc::FileAlreadyExists, dst);
  } else {
    r = needDirectory(g, guestParentOf(dst));
  }
  if (r) return FaultBody(body, std::move(r->Text), std::move(r->Fault));
  if (src != dst) {
    GuestNode moved = std::move(g.Files[src]);
    g.Files.erase(src);
    g.Files[dst] = std::move(moved);
  }
  return empty(body, mdesc::MoveFileInGuestResponse);
}

xml::Value GuestFileManager::MoveDirectoryInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::MoveDirectoryInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, src, req, "SrcDirectoryPath", "srcDirectoryPath");
  ZT_GUEST_PATH(body, dst, req, "DstDirectoryPath", "dstDirectoryPath");
  std::lock_guard lock(login.Guest->Mu);
  GuestVmState& g = *login.Guest;
  const GuestNode* from = g.find(src);
  std::optional<Refusal> r;
  if (from == nullptr) {
    r = fileFault(tdesc::FileNotFound, src);
  } else if (!from->Directory) {
    r = fileFault(tdesc::NotADirectory, src);
  } else if (src == "/" || dst == src || dst.starts_with(src + "/")) {
    r = invalidArgument("dstDirectoryPath");
  } else if (g.find(dst) != nullptr) {
    r = fileFault(tdesc::FileAlreadyExists, dst);
  } else {
    r = needDirectory(g, guestParentOf(dst));
  }
  if (r) return FaultBody(body, std::move(r->Text), std::move(r->Fault));
  std::vector<std::pair<std::string, GuestNode>> moved;
  std::string prefix = src + "/";
  for (auto it = g.Files.lower_bound(src); it != g.Files.end() && (it->first == src || it->first.starts_with(prefix));) {
    moved.emplace_back(dst + it->first.substr(src.size()), std::move(it->second));
    it = g.Files.erase(it);
  }
  for (auto& [p, n] : moved) g.Files[p] = std::move(n);
  return empty(body, mdesc::MoveDirectoryInGuestResponse);
}

// A directory lists its entries by name ("." and ".." left out), a file lists itself; the
// pattern is a regular expression matched against whole names; maxResults 0 means no limit.
xml::Value GuestFileManager::ListFilesInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::ListFilesInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "FilePath", "filePath");
  int64_t index = Field(req, "Index") != nullptr ? Field(req, "Index")->Int() : 0;
  int64_t max = Field(req, "MaxResults") != nullptr ? Field(req, "MaxResults")->Int() : 0;
  std::string pattern = Text(req, "MatchPattern");
  if (index < 0) return FaultBody(body, "", NewInvalidArgument("index"));
  if (max < 0) return FaultBody(body, "", NewInvalidArgument("maxResults"));
  std::optional<std::regex> re;
  if (!pattern.empty()) {
    try {
      re.emplace(pattern);
    } catch (const std::regex_error&) {
      return FaultBody(body, "", NewInvalidArgument("matchPattern"));
    }
  }
  xml::Value page = xml::Value::Zero(tdesc::GuestListFileInfo);
  std::lock_guard lock(login.Guest->Mu);
  GuestVmState& g = *login.Guest;
  const GuestNode* n = g.find(path);
  if (n == nullptr) {
    Refusal r = fileFault(tdesc::FileNotFound, path);
    return FaultBody(body, std::move(r.Text), std::move(r.Fault));
  }
  std::vector<std::pair<std::string, const GuestNode*>> entries;
  if (n->Directory) {
    entries = g.children(path);
  } else {
    entries.emplace_back(path.substr(path.rfind('/') + 1), n);
  }
  if (re) std::erase_if(entries, [&](const auto& e) { return !std::regex_match(e.first, *re); });
  int64_t total = static_cast<int64_t>(entries.size());
  int64_t end = max == 0 ? total : std::min(total, index + max);
  xml::Value* files = page.FieldByName("Files");
  for (int64_t i = index; i < end; ++i) {
    const auto& [name, node] = entries[static_cast<size_t>(i)];
    xml::Value info = xml::Value::Zero(tdesc::GuestFileInfo);
    info.FieldByName("Path")->SetStr(name);
    info.FieldByName("Type")->SetStr(node->Directory ? "directory" : "file");
    info.FieldByName("Size")->SetInt(node->Directory ? 0 : static_cast<int64_t>(node->Content.size()));
    AssignValue(*info.FieldByName("Attributes"), posixAttributes(*node));
    AssignValue(files->AppendZero(), info);
  }
  page.FieldByName("Remaining")->SetInt(std::max<int64_t>(0, total - std::max(index, end)));
  return returning(body, mdesc::ListFilesInGuestResponse, page);
}

// POSIX attributes: permissions (when not 0), owner, group and modification time, each when given.
xml::Value GuestFileManager::ChangeFileAttributesInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::ChangeFileAttributesInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  ZT_GUEST_PATH(body, path, req, "GuestFilePath", "guestFilePath");
  const xml::Value* attrs = HeldField(req, "FileAttributes");
  std::lock_guard lock(login.Guest->Mu);
  auto it = login.Guest->Files.find(path);
  if (it == login.Guest->Files.end()) {
    Refusal r = fileFault(tdesc::FileNotFound, path);
    return FaultBody(body, std::move(r.Text), std::move(r.Fault));
  }
  if (attrs != nullptr && attrs->Type() == &tdesc::GuestPosixFileAttributes) {
    types::GuestPosixFileAttributes a = types::GuestPosixFileAttributes::ReadSlots(*attrs);
    if (a.Permissions != 0) it->second.Mode = a.Permissions;
    if (a.OwnerId) it->second.Uid = *a.OwnerId;
    if (a.GroupId) it->second.Gid = *a.GroupId;
    if (a.ModificationTime && *a.ModificationTime) it->second.Modified = **a.ModificationTime;
  }
  return empty(body, mdesc::ChangeFileAttributesInGuestResponse);
}

namespace {

xml::Value createTemporary(Context& ctx, const xml::Value& req, bool directory) {
  const xml::TypeDescription& body =
      directory ? mdesc::CreateTemporaryDirectoryInGuestBody : mdesc::CreateTemporaryFileInGuestBody;
  const xml::TypeDescription& res =
      directory ? mdesc::CreateTemporaryDirectoryInGuestResponse : mdesc::CreateTemporaryFileInGuestResponse;
  ZT_GUEST_CHECK(body, login, ctx, req);
  std::string dirText = Text(req, "DirectoryPath");
  std::optional<std::string> dir = guestCleanPath(dirText.empty() ? "/tmp" : dirText);
  std::string prefix = Text(req, "Prefix"), suffix = Text(req, "Suffix");
  if (!dir) return FaultBody(body, "", NewInvalidArgument("directoryPath"));
  if (prefix.find('/') != std::string::npos) return FaultBody(body, "", NewInvalidArgument("prefix"));
  if (suffix.find('/') != std::string::npos) return FaultBody(body, "", NewInvalidArgument("suffix"));
  Result<std::string> tok = token(6);
  if (!tok) return FaultBody(body, tok.error().Message(), NewFault(tdesc::SystemError));
  std::string path = (*dir == "/" ? std::string() : *dir) + "/" + prefix + *tok + suffix;
  std::lock_guard lock(login.Guest->Mu);
  GuestVmState& g = *login.Guest;
  if (std::optional<Refusal> r = needDirectory(g, *dir)) return FaultBody(body, std::move(r->Text), std::move(r->Fault));
  if (directory) {
    (void)g.makeDirs(path, 0700, login.Uid);
  } else {
    (void)g.writeFile(path, "", false, 0600, login.Uid, false);
  }
  return returning(body, res, text(path));
}

}  // namespace

xml::Value GuestFileManager::CreateTemporaryFileInGuest(Context& ctx, const xml::Value& req) {
  return createTemporary(ctx, req, false);
}

xml::Value GuestFileManager::CreateTemporaryDirectoryInGuest(Context& ctx, const xml::Value& req) {
  return createTemporary(ctx, req, true);
}

// ---- processes ----

const Operations& GuestProcessManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("StartProgramInGuest", Op(&GuestProcessManager::StartProgramInGuest));
    o.Add("ListProcessesInGuest", Op(&GuestProcessManager::ListProcessesInGuest));
    o.Add("TerminateProcessInGuest", Op(&GuestProcessManager::TerminateProcessInGuest));
    o.Add("ReadEnvironmentVariableInGuest", Op(&GuestProcessManager::ReadEnvironmentVariableInGuest));
    return o;
  }();
  return ops;
}

namespace {

std::string homeOf(const std::string& user) { return user == "root" ? "/root" : "/home/" + user; }

}  // namespace

// The process is listed before its host runs; the redirection targets are made first, as a shell
// makes them, and a target that cannot be made ends the process with 1 before the program runs.
xml::Value GuestProcessManager::StartProgramInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::StartProgramInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  const xml::Value* specRec = HeldField(req, "Spec");
  if (specRec == nullptr) return FaultBody(body, "", NewInvalidArgument("spec"));
  types::GuestProgramSpec wire = types::GuestProgramSpec::ReadSlots(*specRec);
  if (wire.ProgramPath.empty()) return FaultBody(body, "", NewInvalidArgument("spec.programPath"));
  GuestVmState& g = *login.Guest;
  GuestProgramSpec spec;
  spec.User = login.User;
  spec.ProgramPath = wire.ProgramPath;
  spec.Arguments = wire.Arguments;
  spec.WorkingDirectory = wire.WorkingDirectory;
  spec.EnvVariables = wire.EnvVariables;
  std::string cwd = homeOf(login.User);
  if (!wire.WorkingDirectory.empty()) {
    std::optional<std::string> wd = guestCleanPath(wire.WorkingDirectory);
    if (!wd) return FaultBody(body, "", NewInvalidArgument("spec.workingDirectory"));
    cwd = *wd;
  }
  Result<GuestCommandLine> line = parseGuestCommandLine(wire.Arguments);
  std::shared_ptr<GuestProgramHost> host;
  {
    std::lock_guard lock(g.Mu);
    if (!wire.WorkingDirectory.empty()) {
      if (std::optional<Refusal> r = needDirectory(g, cwd)) return FaultBody(body, std::move(r->Text), std::move(r->Fault));
    }
    GuestProcess p;
    p.Pid = spec.Pid = g.NextPid++;
    p.Name = wire.ProgramPath.substr(wire.ProgramPath.rfind('/') + 1);
    p.Owner = login.User;
    p.Uid = login.Uid;
    p.CmdLine = "\"" + wire.ProgramPath + "\" " + wire.Arguments;
    p.Start = guestNow();
    GuestProcess& proc = g.Processes.emplace(p.Pid, std::move(p)).first->second;
    if (!line) {
      g.finish(proc, 2, "", "sh: syntax error: " + line.error().Message() + "\n");
      return returning(body, mdesc::StartProgramInGuestResponse, xml::Value::OfInt(xml::int64Type, proc.Pid));
    }
    GuestCommandLine& l = *line;
    bool made = true;
    for (auto [target, append] : {std::pair<std::string*, bool>{&l.StdoutPath, l.AppendStdout},
                                  {&l.StderrPath, l.AppendStderr}}) {
      if (target->empty()) continue;
      std::optional<std::string> clean = guestCleanPath(*target, cwd);
      *target = clean.value_or("");
      if (!clean || !g.writeFile(*clean, "", append, 0644, login.Uid, false)) made = false;
    }
    proc.Line = l;
    if (!made) {
      g.finish(proc, 1, "", "");
      return returning(body, mdesc::StartProgramInGuestResponse, xml::Value::OfInt(xml::int64Type, proc.Pid));
    }
    spec.Args = l.Args;
    spec.StdoutPath = l.StdoutPath;
    spec.StderrPath = l.StderrPath;
    spec.AppendStdout = l.AppendStdout;
    spec.AppendStderr = l.AppendStderr;
    spec.StderrToStdout = l.StderrToStdout;
    host = guestProgramHost(wire.ProgramPath);
    proc.Host = host;
    if (!host) g.finish(proc, 127, "", wire.ProgramPath + ": command not found\n");
  }
  if (host) {
    GuestVmHandle handle = GuestVmAccess::Make(login.Guest);
    Result<GuestRun> run = host->Start(handle, spec);
    std::lock_guard lock(g.Mu);
    auto it = g.Processes.find(spec.Pid);
    if (!run) {
      if (it != g.Processes.end()) g.Processes.erase(it);
      return FaultBody(body, run.error().Message(), NewFault(tdesc::GuestOperationsFault));
    }
    if (run->ExitCode && it != g.Processes.end() && !it->second.End) {
      g.finish(it->second, *run->ExitCode, run->Stdout, run->Stderr);
    }
  }
  return returning(body, mdesc::StartProgramInGuestResponse, xml::Value::OfInt(xml::int64Type, spec.Pid));
}

// Unknown pids are left out of the answer; no pids lists every process.
xml::Value GuestProcessManager::ListProcessesInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::ListProcessesInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  std::vector<int64_t> pids;
  if (const xml::Value* list = Field(req, "Pids")) {
    for (const xml::Value& v : list->Items()) pids.push_back(v.Int());
  }
  xml::Value res = xml::Value::Zero(mdesc::ListProcessesInGuestResponse);
  xml::Value* out = res.FieldByName("Returnval");
  std::lock_guard lock(login.Guest->Mu);
  auto add = [&](const GuestProcess& p) {
    types::GuestProcessInfo info;
    info.Name = p.Name;
    info.Pid = p.Pid;
    info.Owner = p.Owner;
    info.CmdLine = p.CmdLine;
    info.StartTime = p.Start;
    if (p.End) {
      info.EndTime = std::optional<platform::timex::ZonedTime>(*p.End);
      info.ExitCode = p.ExitCode;
    }
    AssignValue(out->AppendZero(), info.ToValue());
  };
  if (pids.empty()) {
    for (const auto& [pid, p] : login.Guest->Processes) add(p);
  } else {
    for (int64_t pid : pids) {
      if (auto it = login.Guest->Processes.find(pid); it != login.Guest->Processes.end()) add(it->second);
    }
  }
  return ResponseBody(body, std::move(res));
}

// A running process ends with 143 and its host is told; an ended one stays as it was.
xml::Value GuestProcessManager::TerminateProcessInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::TerminateProcessInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  int64_t pid = Field(req, "Pid") != nullptr ? Field(req, "Pid")->Int() : 0;
  std::shared_ptr<GuestProgramHost> host;
  {
    std::lock_guard lock(login.Guest->Mu);
    auto it = login.Guest->Processes.find(pid);
    if (it == login.Guest->Processes.end()) {
      xml::Value f = NewFault(tdesc::GuestProcessNotFound);
      f.FieldByName("Pid")->SetInt(pid);
      return FaultBody(body, "", std::move(f));
    }
    if (!it->second.End) {
      login.Guest->finish(it->second, 143, "", "");
      host = it->second.Host;
    }
  }
  if (host) {
    GuestVmHandle handle = GuestVmAccess::Make(login.Guest);
    host->Terminated(handle, pid);
  }
  return empty(body, mdesc::TerminateProcessInGuestResponse);
}

// "NAME=value" texts of the guest's environment with the login's USER and HOME; no names: all.
xml::Value GuestProcessManager::ReadEnvironmentVariableInGuest(Context& ctx, const xml::Value& req) {
  const xml::TypeDescription& body = mdesc::ReadEnvironmentVariableInGuestBody;
  ZT_GUEST_CHECK(body, login, ctx, req);
  std::map<std::string, std::string> env;
  {
    std::lock_guard lock(login.Guest->Mu);
    env = login.Guest->Env;
  }
  env.try_emplace("USER", login.User);
  env.try_emplace("HOME", homeOf(login.User));
  xml::Value res = xml::Value::Zero(mdesc::ReadEnvironmentVariableInGuestResponse);
  xml::Value* out = res.FieldByName("Returnval");
  auto add = [&](const std::string& name, const std::string& value) {
    AssignValue(out->AppendZero(), text(name + "=" + value));
  };
  const xml::Value* names = Field(req, "Names");
  if (names == nullptr || names->Items().empty()) {
    for (const auto& [name, value] : env) add(name, value);
  } else {
    for (const xml::Value& n : names->Items()) {
      if (auto it = env.find(n.Str()); it != env.end()) add(it->first, it->second);
    }
  }
  return ResponseBody(body, std::move(res));
}

}  // namespace zt::trelkit::simulator
