#include "trelkit/simulator/datastore_browser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/path/path.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace fs = std::filesystem;

namespace {

struct BrowserEntry {
  std::string name;
  bool dir = false;
  int64_t size = 0;
  std::chrono::system_clock::time_point mtime;
};

// The entries of dir sorted by name; symbolic links are entries of their own (never followed).
Result<std::vector<BrowserEntry>> readDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return platform::errors::Failf("{}: {}", dir, std::error_code(errno, std::generic_category()).message());
  }
  if (!S_ISDIR(st.st_mode)) return platform::errors::Failf("{}: not a directory", dir);
  std::error_code ec;
  std::vector<BrowserEntry> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    BrowserEntry e;
    e.name = it->path().filename().string();
    struct stat es {};
    if (::lstat(it->path().c_str(), &es) != 0) continue;
    e.dir = S_ISDIR(es.st_mode);
    e.size = es.st_size;
    e.mtime = std::chrono::system_clock::time_point(std::chrono::seconds(es.st_mtim.tv_sec) +
                                                    std::chrono::nanoseconds(es.st_mtim.tv_nsec));
    out.push_back(std::move(e));
  }
  if (ec) return platform::errors::Failf("{}: {}", dir, ec.message());
  std::sort(out.begin(), out.end(), [](const BrowserEntry& a, const BrowserEntry& b) { return a.name < b.name; });
  return out;
}

std::string extOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

struct SearchDatastore {
  MOR datastore;
  std::vector<xml::Value> query;  // the query records, in order
  std::vector<std::string> patterns;
  const xml::Value* details = nullptr;
  bool recurse = false;
  std::vector<xml::Value> res;

  bool flag(std::string_view name) const {
    if (details == nullptr) return false;
    const xml::Value* f = HeldField(*details, name);
    return f != nullptr && f->Bool();
  }

  bool queryMatch(const BrowserEntry& e) const {
    if (query.empty()) return true;
    std::string ext = extOf(e.name);
    for (const xml::Value& q : query) {
      const xml::TypeDescription* t = q.Type();
      if (t == &tdesc::FileQuery) return true;
      if (t == &tdesc::FolderFileQuery && e.dir) return true;
      if (t == &tdesc::FloppyImageFileQuery && ext == ".img") return true;
      if (t == &tdesc::IsoImageFileQuery && ext == ".iso") return true;
      if (t == &tdesc::VmConfigFileQuery && ext == ".holcfg") return true;
      if (t == &tdesc::VmDiskFileQuery && ext == ".plattimg") return !e.name.ends_with("-flat.plattimg");
      if (t == &tdesc::VmLogFileQuery && ext == ".log") return e.name.starts_with("brannix");
      if (t == &tdesc::VmNvramFileQuery && ext == ".nvram") return true;
      if (t == &tdesc::VmSnapshotFileQuery && ext == ".snpd") return true;
    }
    return false;
  }

  bool patternMatch(const std::string& name) const {
    for (const std::string& p : patterns) {
      Result<bool> m = platform::path::Match(p, name);
      if (m && *m) return true;
    }
    return false;
  }

  xml::Value fileInfo(const BrowserEntry& e) const {
    const xml::TypeDescription* t = &tdesc::FileInfo;
    if (e.dir) {
      t = &tdesc::FolderFileInfo;
    } else if (flag("FileType")) {
      std::string ext = extOf(e.name);
      if (ext == ".img") t = &tdesc::FloppyImageFileInfo;
      if (ext == ".iso") t = &tdesc::IsoImageFileInfo;
      if (ext == ".log") t = &tdesc::VmLogFileInfo;
      if (ext == ".nvram") t = &tdesc::VmNvramFileInfo;
      if (ext == ".plattimg") t = &tdesc::VmDiskFileInfo;
      if (ext == ".holcfg") t = &tdesc::VmConfigFileInfo;
    }
    xml::Value f = xml::Value::Zero(*t);
    f.FieldByName("Path")->SetStr(e.name);
    if (flag("FileSize")) f.FieldByName("FileSize")->SetInt(e.size);
    if (flag("Modification")) f.FieldByName("Modification")->Fill().SetTime(platform::timex::ZonedTime(e.mtime, 0));
    if (flag("FileOwner")) {
      const char* user = std::getenv("USER");
      f.FieldByName("Owner")->SetStr(user == nullptr ? "" : user);
    }
    return f;
  }

  Status search(const std::string& folder, const std::string& dir) {
    Result<std::vector<BrowserEntry>> entries = readDir(dir);
    if (!entries) {
      if (Trace) Logf(fmt::format("search {}: {}", dir, entries.error().Message()));
      return std::unexpected(entries.error());
    }
    xml::Value result = xml::Value::Zero(tdesc::HostDatastoreBrowserSearchResults);
    SetRefField(result, "Datastore", datastore);
    result.FieldByName("FolderPath")->SetStr(folder);
    xml::Value& files = *result.FieldByName("File");
    for (const BrowserEntry& e : *entries) {
      if (queryMatch(e) && patternMatch(e.name)) AssignValue(files.AppendZero(), fileInfo(e));
      if (recurse && e.dir) {
        // A sub-folder that cannot be read simply gives no result.
        (void)search(platform::path::Join({folder, e.name}), dir + "/" + e.name);
      }
    }
    res.push_back(std::move(result));
    return {};
  }
};

}  // namespace

std::shared_ptr<HostDatastoreBrowser> HostDatastoreBrowser::New(const std::vector<MOR>& ds) {
  auto b = std::make_shared<HostDatastoreBrowser>(xml::Value::Zero(*MirrorType("HostDatastoreBrowser")));
  SetRefList(b->Mo(), "Datastore", ds);
  return b;
}

const Operations& HostDatastoreBrowser::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("SearchDatastoreTask", Op(&HostDatastoreBrowser::SearchDatastoreTask));
    o.Add("SearchDatastoreSubFoldersTask", Op(&HostDatastoreBrowser::SearchDatastoreSubFoldersTask));
    return o;
  }();
  return ops;
}

xml::Value HostDatastoreBrowser::SearchDatastoreTask(Context& ctx, const xml::Value& req) {
  return search(ctx, req, false);
}

xml::Value HostDatastoreBrowser::SearchDatastoreSubFoldersTask(Context& ctx, const xml::Value& req) {
  return search(ctx, req, true);
}

xml::Value HostDatastoreBrowser::search(Context& ctx, const xml::Value& req, bool recurse) {
  auto self = std::static_pointer_cast<HostDatastoreBrowser>(shared_from_this());
  std::string text = Text(req, "DatastorePath");
  const xml::Value* s = HeldField(req, "SearchSpec");
  xml::Value spec = s == nullptr ? xml::Value::Zero(tdesc::HostDatastoreBrowserSearchSpec) : s->Clone();
  auto task = CreateTask(*this, "searchDatastore", [self, text, spec = std::move(spec), recurse](Task& t) -> TaskOutcome {
    object::DatastorePath p;
    if (!p.FromString(text)) {
      xml::Value f = NewFault(tdesc::InvalidDatastorePath);
      f.FieldByName("DatastorePath")->SetStr(text);
      return {xml::Value(), std::move(f)};
    }
    ObjectPtr ds = Map().FindByName(p.Datastore, RefList(self->Mo(), "Datastore"));
    if (!ds) {
      xml::Value f = NewFault(tdesc::InvalidDatastore);
      f.FieldByName("Name")->SetStr(p.Datastore);
      return {xml::Value(), std::move(f)};
    }
    auto internal = Context::New();
    Map().WithLock(*internal, t, [&] {
      xml::Value& info = recordAt(t.Mo(), {"Info"});
      SetRefField(info, "Entity", ds->Reference());
      info.FieldByName("EntityName")->SetStr(Registry::entityName(*ds));
    });

    SearchDatastore sd;
    sd.datastore = ds->Reference();
    sd.recurse = recurse;
    sd.details = HeldField(spec, "Details");
    for (const xml::Value& q : spec.FieldByName("Query")->Items()) {
      if (const xml::Value* h = Held(q)) sd.query.push_back(h->Clone());
    }
    sd.patterns = TextList(spec, "MatchPattern");

    Result<std::string> dir = datastoreFilePath(*ds, p.Path);
    Status st = dir ? sd.search(text, *dir) : Status(std::unexpected(dir.error()));
    if (!st) {
      struct stat info {};
      bool missing = dir && ::lstat(dir->c_str(), &info) != 0 && errno == ENOENT;
      if (missing) {
        xml::Value f = NewFault(tdesc::FileNotFound);
        f.FieldByName("File")->SetStr(p.Path);
        return {xml::Value(), std::move(f)};
      }
      return {xml::Value(), NewInvalidArgument(p.Path)};
    }
    if (!recurse) return {std::move(sd.res.front()), xml::Value()};
    xml::Value all = xml::Value::Zero(tdesc::ArrayOfHostDatastoreBrowserSearchResults);
    for (xml::Value& r : sd.res) AssignValue(all.Field(0).AppendZero(), r);
    return {std::move(all), xml::Value()};
  });
  MOR ref = task->Run(ctx);
  if (recurse) return RefResponseBody(mdesc::SearchDatastoreSubFolders_TaskBody, mdesc::SearchDatastoreSubFolders_TaskResponse, ref);
  return RefResponseBody(mdesc::SearchDatastore_TaskBody, mdesc::SearchDatastore_TaskResponse, ref);
}

}  // namespace zt::trelkit::simulator
