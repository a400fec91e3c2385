#include "trelkit/object/datastore_file_manager.h"

#include <map>
#include <string>

#include <fmt/format.h>

#include "platform/io/string_reader.h"
#include "platform/log/logger.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace io = ::zt::platform::io;

// The progress sinks of WithProgress, by manager object.
using ProgressSinks = std::map<const DatastoreFileManager*, progress::SinkerPtr>;
const platform::context::Key<ProgressSinks> kProgressKey{"datastoreFileManagerProgress"};

// The disk descriptor without its "ddb.deletable" lines, or none when it has none.
std::optional<std::string> WithoutDeletableLines(std::string_view text) {
  std::string out;
  bool found = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("ddb.deletable")) {
      found = true;
      continue;
    }
    out.append(line).push_back('\n');
  }
  if (!found) return std::nullopt;
  return out;
}

}  // namespace

DatastoreFileManager Datastore::NewFileManager(const object::Datacenter* dc, bool force) const {
  DatastoreFileManager m;
  if (dc != nullptr) {
    m.Datacenter = *dc;
    m.DatacenterTarget = *dc;
  }
  m.Datastore = *this;
  m.FileManager = object::NewFileManager(c);
  m.VirtualDiskManager = object::NewVirtualDiskManager(c);
  m.Force = force;
  return m;
}

Context DatastoreFileManager::WithProgress(const Context& ctx, progress::SinkerPtr sink) const {
  ProgressSinks sinks;
  if (const ProgressSinks* outer = ctx.Value(kProgressKey); outer != nullptr) sinks = *outer;
  sinks[this] = std::move(sink);
  return ctx.WithValue(kProgressKey, std::move(sinks));
}

DatastorePath DatastoreFileManager::Path(std::string_view name) const {
  DatastorePath p;
  if (p.FromString(name)) return p;
  return DatastorePath{Datastore.Name(), std::string(name)};
}

Status DatastoreFileManager::wait(const Context& ctx, const Result<Task>& task) const {
  if (!task) return std::unexpected(task.error());
  progress::SinkerPtr sink;
  if (const ProgressSinks* sinks = ctx.Value(kProgressKey); sinks != nullptr) {
    if (auto it = sinks->find(this); it != sinks->end()) sink = it->second;
  }
  if (sink) {
    ZT_TRY(types::TaskInfo info, task->WaitForResult(ctx, sink));
    (void)info;
    return {};
  }
  return task->Wait(ctx);
}

Status DatastoreFileManager::Delete(const Context& ctx, std::string_view name) const {
  if (PathExt(name) == kPlattimgExt) return DeleteVirtualDisk(ctx, name);
  return DeleteFile(ctx, name);
}

Status DatastoreFileManager::DeleteFile(const Context& ctx, std::string_view name) const {
  return wait(ctx, FileManager.DeleteDatastoreFile(ctx, Path(name).String(), dc()));
}

Status DatastoreFileManager::DeleteVirtualDisk(const Context& ctx, std::string_view name) const {
  DatastorePath p = Path(name);
  Status marked;
  if (Force) marked = markDiskAsDeletable(ctx, p);
  Result<Task> task = VirtualDiskManager.DeleteVirtualDisk(ctx, p.String(), dc());
  if (!task) {
    platform::log::Standard()->Infof("markDiskAsDeletable(%s): %s", p.String(),
                                     marked ? std::string("<nil>") : marked.error().Message());
    return std::unexpected(task.error());
  }
  return wait(ctx, task);
}

Status DatastoreFileManager::CopyFile(const Context& ctx, std::string_view src, std::string_view dst) const {
  return wait(ctx, FileManager.CopyDatastoreFile(ctx, Path(src).String(), dc(), Path(dst).String(), dcTarget(), Force));
}

Status DatastoreFileManager::Copy(const Context& ctx, std::string_view src, std::string_view dst) const {
  DatastorePath s = Path(src);
  if (!s.IsPLATTIMG()) return CopyFile(ctx, src, dst);
  return wait(ctx, VirtualDiskManager.CopyVirtualDisk(ctx, s.String(), dc(), Path(dst).String(), dcTarget(),
                                                      xml::Value(), Force));
}

Status DatastoreFileManager::MoveFile(const Context& ctx, std::string_view src, std::string_view dst) const {
  return wait(ctx, FileManager.MoveDatastoreFile(ctx, Path(src).String(), dc(), Path(dst).String(), dcTarget(), Force));
}

Status DatastoreFileManager::Move(const Context& ctx, std::string_view src, std::string_view dst) const {
  DatastorePath s = Path(src);
  if (!s.IsPLATTIMG()) return MoveFile(ctx, src, dst);
  return wait(ctx, VirtualDiskManager.MoveVirtualDisk(ctx, s.String(), dc(), Path(dst).String(), dcTarget(), Force));
}

Status DatastoreFileManager::markDiskAsDeletable(const Context& ctx, const DatastorePath& disk) const {
  ZT_TRY(soap::DownloadStream d, Datastore.Download(ctx, disk.Path));
  // The whole descriptor, up to the cap; one byte more tells a longer one.
  std::string text;
  Status read = io::ReadAll(*d.Body, text, kMaxDiskDescriptorSize);
  (void)d.Body->Close();
  if (!read && errors::Is(read.error(), io::LimitExceeded()))
    return errors::Failf("{}: descriptor larger than {} bytes, left as it is", disk.String(), kMaxDiskDescriptorSize);
  ZT_CHECK(read);
  std::optional<std::string> rewritten = WithoutDeletableLines(text);
  if (!rewritten) return {};
  io::StringReader r(std::move(*rewritten));
  return Datastore.Upload(ctx, r, disk.Path);
}

}  // namespace zt::trelkit::object
