#include "trelkit/simulator/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "trelkit/object/datastore_path.h"
#include "platform/http/common/escape.h"
#include "platform/http/server/fileserver.h"
#include "platform/http/server/mux.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/search_index.h"
#include "trelkit/simulator/service.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace fs = std::filesystem;
using platform::errors::NewPathError;

namespace {

const MOR kFmQuarnDatacenterRef{"Datacenter", "ha-datacenter"};
// The cookie that carries a generic service ticket.
constexpr std::string_view kTicketCookieName = "brannix_cgi_ticket";

// A nullable fmFlag of a request: true only when present and true.
bool fmFlag(const xml::Value& req, std::string_view name) {
  const xml::Value* slot = req.FieldByName(name);
  if (slot == nullptr) return false;
  const xml::Value* v = Held(*slot);
  return v != nullptr && v->Bool();
}

// Creates (or truncates) a file for writing with mode 0600; never through a symbolic link.
Result<platform::file::Fd> fmCreateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(NewPathError("open", path, errno));
  return platform::file::Fd(fd);
}

Status fmCopyFile(const std::string& src, const std::string& dst, xml::Value& outFault) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    Error e = NewPathError("open", src, errno);
    outFault = fault(src, &e, newFileFault(tdesc::CannotAccessFile, src));
    return std::unexpected(e);
  }
  platform::file::Fd inFd(in);
  Result<platform::file::Fd> out = fmCreateFile(dst);
  if (!out) {
    outFault = fault(dst, &out.error(), newFileFault(tdesc::CannotCreateFile, dst));
    return std::unexpected(out.error());
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inFd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = NewPathError("read", src, errno);
      outFault = fault(dst, &e, newFileFault(tdesc::CannotCreateFile, dst));
      return std::unexpected(e);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out->get(), buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        Error e = NewPathError("write", dst, errno);
        outFault = fault(dst, &e, newFileFault(tdesc::CannotCreateFile, dst));
        return std::unexpected(e);
      }
      off += w;
    }
  }
  if (Status st = out->Close(dst); !st) {
    outFault = fault(dst, &st.error(), newFileFault(tdesc::CannotCreateFile, dst));
    return st;
  }
  return {};
}

}  // namespace

Status makeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(NewPathError("mkdir", path, ENOTDIR));
  }
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && parent != fs::path(path)) ZT_CHECK(makeDirectories(parent.string()));
  if (::mkdir(path.c_str(), 0700) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(NewPathError("mkdir", path, err));
  }
  return {};
}

std::shared_ptr<FileManager> FileManager::New() {
  auto fm = std::make_shared<FileManager>(xml::Value::Zero(*MirrorType("FileManager")));
  fm->SetReference(kFileManagerRef);
  return fm;
}

const Operations& FileManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("DeleteDatastoreFileTask", Op(&FileManager::DeleteDatastoreFileTask));
    o.Add("MakeDirectory", Op(&FileManager::MakeDirectory));
    o.Add("MoveDatastoreFileTask", Op(&FileManager::MoveDatastoreFileTask));
    o.Add("CopyDatastoreFileTask", Op(&FileManager::CopyDatastoreFileTask));
    return o;
  }();
  return ops;
}

FaultOr<std::shared_ptr<Datastore>> findDatastore(const Object& folderOrPod, std::string_view name) {
  if (auto ds = findDatastoreIn(folderOrPod, name)) return ds;
  xml::Value inv = NewFault(tdesc::InvalidDatastore);
  inv.FieldByName("Name")->SetStr(std::string(name));
  return std::unexpected(std::move(inv));
}

FaultOr<std::string> resolve(const std::optional<MOR>& dc, std::string_view path) {
  object::DatastorePath p;
  auto invalidPath = [&] {
    xml::Value f = NewFault(tdesc::InvalidDatastorePath);
    f.FieldByName("DatastorePath")->SetStr(std::string(path));
    return std::unexpected(std::move(f));
  };
  if (!p.FromString(path)) return invalidPath();
  Registry& map = Map();
  MOR dcRef;
  if (dc) {
    dcRef = *dc;
  } else if (map.IsQuarn()) {
    dcRef = kFmQuarnDatacenterRef;
  } else {
    return std::unexpected(NewInvalidArgument("dc"));
  }
  ObjectPtr dcObj = map.Get(dcRef);
  ObjectPtr folder = dcObj && dcObj->TypeName() == "Datacenter" ? map.Get(RefField(dcObj->Mo(), "DatastoreFolder")) : nullptr;
  if (!folder) {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", dcRef);
    return std::unexpected(std::move(nf));
  }
  FaultOr<std::shared_ptr<Datastore>> ds = findDatastore(*folder, p.Datastore);
  if (!ds) return std::unexpected(std::move(ds.error()));
  Result<std::string> local = datastoreFilePath(**ds, p.Path);
  if (!local) return invalidPath();
  return *local;
}

xml::Value newFileFault(const xml::TypeDescription& t, std::string_view file) {
  xml::Value f = NewFault(t);
  f.FieldByName("File")->SetStr(std::string(file));
  return f;
}

xml::Value fault(std::string_view file, const Error* err, xml::Value own) {
  xml::Value out = std::move(own);
  if (err != nullptr) {
    if (const auto* pe = platform::errors::As<platform::errors::PathError>(*err)) {
      if (pe->err == ENOENT) out = NewFault(tdesc::FileNotFound);
      if (pe->err == EEXIST) out = NewFault(tdesc::FileAlreadyExists);
    }
  }
  if (xml::Value* f = out.FieldByName("File")) f->SetStr(std::string(file));
  return out;
}

xml::Value deleteDatastoreFile(const xml::Value& req) {
  FaultOr<std::string> local = resolve(optionalRef(req, "Datacenter"), Text(req, "Name"));
  if (!local) return std::move(local.error());
  struct stat st {};
  if (::lstat(local->c_str(), &st) != 0 && errno == ENOENT) return newFileFault(tdesc::FileNotFound, *local);
  // A datastore's own directory (or one holding a datastore) stays: the datastore lives there.
  if (holdsDatastoreRoot(*local)) return newFileFault(tdesc::CannotDeleteFile, *local);
  std::error_code ec;
  fs::remove_all(*local, ec);
  if (ec) {
    Error e = NewPathError("remove", *local, ec.value());
    return fault(*local, &e, newFileFault(tdesc::CannotDeleteFile, *local));
  }
  return {};
}

xml::Value moveDatastoreFile(const xml::Value& req) {
  FaultOr<std::string> src = resolve(optionalRef(req, "SourceDatacenter"), Text(req, "SourceName"));
  if (!src) return std::move(src.error());
  FaultOr<std::string> dst = resolve(optionalRef(req, "DestinationDatacenter"), Text(req, "DestinationName"));
  if (!dst) return std::move(dst.error());
  struct stat st {};
  bool dstExists = ::lstat(dst->c_str(), &st) == 0;
  if (!fmFlag(req, "Force") && dstExists) return newFileFault(tdesc::FileAlreadyExists, *dst);
  if (holdsDatastoreRoot(*src)) return newFileFault(tdesc::CannotAccessFile, *src);
  // The rename never replaces a directory.
  if (dstExists && S_ISDIR(st.st_mode)) {
    Error e = NewPathError("rename", *src, EEXIST);
    return fault(*src, &e, newFileFault(tdesc::CannotAccessFile, *src));
  }
  if (::rename(src->c_str(), dst->c_str()) != 0) {
    Error e = NewPathError("rename", *src, errno);
    return fault(*src, &e, newFileFault(tdesc::CannotAccessFile, *src));
  }
  return {};
}

xml::Value copyDatastoreFile(const xml::Value& req) {
  FaultOr<std::string> src = resolve(optionalRef(req, "SourceDatacenter"), Text(req, "SourceName"));
  if (!src) return std::move(src.error());
  FaultOr<std::string> dst = resolve(optionalRef(req, "DestinationDatacenter"), Text(req, "DestinationName"));
  if (!dst) return std::move(dst.error());
  struct stat st {};
  if (!fmFlag(req, "Force") && ::lstat(dst->c_str(), &st) == 0) return newFileFault(tdesc::FileAlreadyExists, *dst);
  xml::Value out;
  (void)fmCopyFile(*src, *dst, out);
  return out;
}

xml::Value FileManager::DeleteDatastoreFileTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "deleteDatastoreFile", [r](Task&) -> TaskOutcome {
    return {xml::Value(), deleteDatastoreFile(r)};
  });
  return RefResponseBody(mdesc::DeleteDatastoreFile_TaskBody, mdesc::DeleteDatastoreFile_TaskResponse, task->Run(ctx));
}

xml::Value FileManager::MoveDatastoreFileTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "moveDatastoreFile", [r](Task&) -> TaskOutcome {
    return {xml::Value(), moveDatastoreFile(r)};
  });
  return RefResponseBody(mdesc::MoveDatastoreFile_TaskBody, mdesc::MoveDatastoreFile_TaskResponse, task->Run(ctx));
}

xml::Value FileManager::CopyDatastoreFileTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "copyDatastoreFile", [r](Task&) -> TaskOutcome {
    return {xml::Value(), copyDatastoreFile(r)};
  });
  return RefResponseBody(mdesc::CopyDatastoreFile_TaskBody, mdesc::CopyDatastoreFile_TaskResponse, task->Run(ctx));
}

xml::Value FileManager::MakeDirectory(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  FaultOr<std::string> local = resolve(optionalRef(req, "Datacenter"), name);
  if (!local) return FaultBody(mdesc::MakeDirectoryBody, "", std::move(local.error()));
  Status made;
  if (fmFlag(req, "CreateParentDirectories")) {
    made = makeDirectories(*local);
  } else if (::mkdir(local->c_str(), 0700) != 0) {
    made = std::unexpected(NewPathError("mkdir", *local, errno));
  }
  if (!made) {
    return FaultBody(mdesc::MakeDirectoryBody, made.error().Message(),
                     fault(name, &made.error(), newFileFault(tdesc::CannotCreateFile, name)));
  }
  return ResponseBody(mdesc::MakeDirectoryBody, xml::Value::Zero(mdesc::MakeDirectoryResponse));
}

}  // namespace zt::trelkit::simulator

namespace zt::trelkit::simulator {

// Whether the request carries a live session's cookie or an unused generic service ticket.
bool fileServiceCaller(Service& svc, const platform::http::server::Request& r) {
  std::shared_ptr<SessionManager> sm = svc.sm ? svc.sm : Map().SessionManager();
  if (!sm) return false;
  if (std::optional<std::string> key = requestCookie(r, trel25::soap::kSessionCookieName)) {
    if (!key->empty() && sm->getSession(*key)) return true;
  }
  if (std::optional<std::string> ticket = requestCookie(r, kTicketCookieName)) {
    if (!ticket->empty() && sm->redeemTicket(*ticket)) return true;
  }
  return false;
}

namespace {

// The datastores below a folder or storage pod, depth first.
void allDatastores(const Object& folder, std::vector<std::shared_ptr<Datastore>>& out) {
  for (const MOR& ref : RefList(folder.Mo(), "ChildEntity")) {
    ObjectPtr child = Map().Get(ref);
    if (!child) continue;
    if (asDatastore(child.get()) != nullptr) {
      out.push_back(std::static_pointer_cast<Datastore>(child));
    } else if (child->TypeName() == "Folder" || child->TypeName() == "StoragePod") {
      allDatastores(*child, out);
    }
  }
}

}  // namespace

Result<std::shared_ptr<Datastore>> findDatastore(std::string_view rawQuery) {
  Registry& map = Map();
  std::string dcPath = platform::http::QueryValue(rawQuery, "dcPath");
  std::string dsName = platform::http::QueryValue(rawQuery, "dsName");
  ObjectPtr dc;
  if (dcPath.empty()) {
    std::vector<ObjectPtr> all = map.All("Datacenter");
    if (all.size() != 1) return platform::errors::Failf("{} datacenters, and no dcPath", all.size());
    dc = all.front();
  } else {
    auto ctx = Context::New();
    std::optional<MOR> ref = search::FindByInventoryPath(*ctx, dcPath);
    dc = ref && ref->Type == "Datacenter" ? map.Get(*ref) : nullptr;
    if (!dc) return platform::errors::Failf("datacenter '{}' not found", dcPath);
  }
  if (dsName.empty()) {
    std::vector<std::shared_ptr<Datastore>> all;
    if (ObjectPtr folder = map.Get(RefField(dc->Mo(), "DatastoreFolder"))) allDatastores(*folder, all);
    if (all.size() != 1) return platform::errors::Failf("{} datastores, and no dsName", all.size());
    return all.front();
  }
  std::shared_ptr<Datastore> ds = datacenterDatastore(*dc, dsName);
  if (!ds) return platform::errors::Failf("datastore '{}' not found", dsName);
  return ds;
}

void ServeDatastore(Service& svc, const platform::http::server::Request& r, platform::http::server::ResponseWriter& w) {
  namespace http = platform::http::server;
  if (!fileServiceCaller(svc, r)) return http::WriteError(w, "401 Unauthorized", 401);
  // The path as the server decoded it, once: no ".." element, no NUL, and no escaped ".", "/", "\"
  // or NUL in the target, before anything looks it up.
  if (!http::IsServablePath(r)) return http::WriteError(w, "400 Bad Request", 400);
  Result<std::shared_ptr<Datastore>> ds = findDatastore(r.raw_query);
  if (!ds) {
    Logf(fmt::format("failed to locate datastore with query params: {}", r.raw_query));
    return http::WriteError(w, "404 page not found", 404);
  }
  std::string_view rel = r.path;
  rel.remove_prefix(std::min(rel.size(), std::string_view("/folder/").size()));
  Result<std::string> file = datastoreFilePath(**ds, rel);
  if (!file) return http::WriteError(w, "404 page not found", 404);

  if (r.method == "POST" || r.method == "PUT") {
    struct stat st {};
    if (r.method == "POST" && ::lstat(file->c_str(), &st) == 0) return w.WriteHeader(409);
    if (*file == (*ds)->Url() || holdsDatastoreRoot(*file)) return http::WriteError(w, "409 Conflict", 409);
    (void)makeDirectories(fs::path(*file).parent_path().string());
    Status written = [&]() -> Status {
      ZT_TRY(platform::file::Fd fd, fmCreateFile(*file));
      for (size_t off = 0; off < r.body.size();) {
        ssize_t n = ::write(fd.get(), r.body.data() + off, r.body.size() - off);
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(NewPathError("write", *file, errno));
        }
        off += static_cast<size_t>(n);
      }
      return fd.Close(*file);
    }();
    if (!written) {
      Logf(fmt::format("failed to {} '{}': {}", r.method, *file, written.error().Message()));
      return w.WriteHeader(500);
    }
    return w.WriteHeader(200);
  }
  // Resolved again element by element below the datastore's directory, no link followed.
  http::ServeFile(*http::Dir((*ds)->Url()), rel, r, w, {.list_directories = true});
}

}  // namespace zt::trelkit::simulator
