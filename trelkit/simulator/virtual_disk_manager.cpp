#include "trelkit/simulator/virtual_disk_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/file_manager.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using platform::errors::NewPathError;

namespace {

// The flat extent, then the descriptor.
std::array<std::string, 2> vdmFilePair(std::string_view name) { return {flatExtentName(name), std::string(name)}; }

void vdmSetRef(xml::Value& req, std::string_view field, const std::optional<MOR>& ref) {
  if (ref) SetRefField(req, field, *ref);
}

// The two files of a move or copy in the file manager's request form.
xml::Value vdmTransferRequest(const xml::TypeDescription& t, const xml::Value& req, const std::string& src,
                           const std::string& dst) {
  xml::Value r = xml::Value::Zero(t);
  r.FieldByName("SourceName")->SetStr(src);
  vdmSetRef(r, "SourceDatacenter", optionalRef(req, "SourceDatacenter"));
  r.FieldByName("DestinationName")->SetStr(dst);
  vdmSetRef(r, "DestinationDatacenter", optionalRef(req, "DestDatacenter"));
  const xml::Value* force = Held(*req.FieldByName("Force"));
  if (force != nullptr) r.FieldByName("Force")->Fill().SetBool(force->Bool());
  return r;
}

// Runs body for the flat extent and then the descriptor of the disk pair; the first fault ends it.
using VdmPairStep = std::function<xml::Value(const std::string& src, const std::string& dst)>;
xml::Value vdmForPair(const xml::Value& req, std::string_view srcField, std::string_view dstField, const VdmPairStep& step) {
  std::array<std::string, 2> src = vdmFilePair(Text(req, srcField));
  std::array<std::string, 2> dst = dstField.empty() ? src : vdmFilePair(Text(req, dstField));
  for (size_t i = 0; i < src.size(); ++i) {
    xml::Value f = step(src[i], dst[i]);
    if (f.IsValid()) return f;
  }
  return {};
}

}  // namespace

std::string flatExtentName(std::string_view name) {
  std::string out(name);
  size_t at = out.find(object::kPlattimgExt);
  if (at != std::string::npos) out.replace(at, object::kPlattimgExt.size(), "-flat.plattimg");
  return out;
}

std::string virtualDiskUUID(const std::optional<MOR>& dc, std::string_view fileName) {
  std::string seed = dc ? fmt::format("{}:{}{}", dc->Type, dc->Value, fileName) : std::string(fileName);
  return newUUID(seed);
}

xml::Value vdmCreateVirtualDisk(std::string_view fileOperation, const std::optional<MOR>& dc, std::string_view name) {
  FaultOr<std::string> local = resolve(dc, name);
  if (!local) return std::move(local.error());
  for (const std::string& file : vdmFilePair(*local)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
      if (fileOperation.empty()) return {};
      if (fileOperation == "replace") {
        if (::truncate(file.c_str(), 0) != 0) {
          Error e = NewPathError("truncate", file, errno);
          return fault(file, &e, newFileFault(tdesc::CannotCreateFile, file));
        }
        return {};
      }
      return newFileFault(tdesc::FileAlreadyExists, file);
    }
    if (fileOperation.empty()) return newFileFault(tdesc::FileNotFound, file);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      Error e = NewPathError("open", file, errno);
      return fault(file, &e, newFileFault(tdesc::CannotCreateFile, file));
    }
    platform::file::Fd owned(fd);
    if (Status st = owned.Close(file); !st) return fault(file, &st.error(), newFileFault(tdesc::CannotCreateFile, file));
  }
  return {};
}

xml::Value vdmCreateVirtualDisk(std::string_view fileOperation, const xml::Value& req) {
  return vdmCreateVirtualDisk(fileOperation, optionalRef(req, "Datacenter"), Text(req, "Name"));
}

std::shared_ptr<VirtualDiskManager> VirtualDiskManager::New() {
  auto m = std::make_shared<VirtualDiskManager>(xml::Value::Zero(*MirrorType("VirtualDiskManager")));
  m->SetReference(kVirtualDiskManagerRef);
  return m;
}

const Operations& VirtualDiskManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateVirtualDiskTask", Op(&VirtualDiskManager::CreateVirtualDiskTask));
    o.Add("DeleteVirtualDiskTask", Op(&VirtualDiskManager::DeleteVirtualDiskTask));
    o.Add("MoveVirtualDiskTask", Op(&VirtualDiskManager::MoveVirtualDiskTask));
    o.Add("CopyVirtualDiskTask", Op(&VirtualDiskManager::CopyVirtualDiskTask));
    o.Add("QueryVirtualDiskUuid", Op(&VirtualDiskManager::QueryVirtualDiskUuid));
    o.Add("SetVirtualDiskUuid", Op(&VirtualDiskManager::SetVirtualDiskUuid));
    return o;
  }();
  return ops;
}

xml::Value VirtualDiskManager::CreateVirtualDiskTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "createVirtualDisk", [r](Task&) -> TaskOutcome {
    xml::Value f = vdmCreateVirtualDisk("create", r);
    if (f.IsValid()) return {xml::Value::OfStr(xml::stringType, ""), std::move(f)};
    return {xml::Value::OfStr(xml::stringType, Text(r, "Name")), xml::Value()};
  });
  return RefResponseBody(mdesc::CreateVirtualDisk_TaskBody, mdesc::CreateVirtualDisk_TaskResponse, task->Run(ctx));
}

xml::Value VirtualDiskManager::DeleteVirtualDiskTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "deleteVirtualDisk", [r](Task&) -> TaskOutcome {
    return {xml::Value(), vdmForPair(r, "Name", "", [&](const std::string& file, const std::string&) {
              xml::Value d = xml::Value::Zero(tdesc::DeleteDatastoreFile_Task);
              d.FieldByName("Name")->SetStr(file);
              vdmSetRef(d, "Datacenter", optionalRef(r, "Datacenter"));
              return deleteDatastoreFile(d);
            })};
  });
  return RefResponseBody(mdesc::DeleteVirtualDisk_TaskBody, mdesc::DeleteVirtualDisk_TaskResponse, task->Run(ctx));
}

xml::Value VirtualDiskManager::MoveVirtualDiskTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "moveVirtualDisk", [r](Task&) -> TaskOutcome {
    return {xml::Value(), vdmForPair(r, "SourceName", "DestName", [&](const std::string& src, const std::string& dst) {
              return moveDatastoreFile(vdmTransferRequest(tdesc::MoveDatastoreFile_Task, r, src, dst));
            })};
  });
  return RefResponseBody(mdesc::MoveVirtualDisk_TaskBody, mdesc::MoveVirtualDisk_TaskResponse, task->Run(ctx));
}

xml::Value VirtualDiskManager::CopyVirtualDiskTask(Context& ctx, const xml::Value& req) {
  xml::Value r = req.Clone();
  auto task = CreateTask(*this, "copyVirtualDisk", [r](Task&) -> TaskOutcome {
    const xml::Value* spec = r.FieldByName("DestSpec");
    if (spec != nullptr && !spec->IsNil() && !Map().IsQuarn()) return {xml::Value(), NewFault(tdesc::NotImplemented)};
    return {xml::Value(), vdmForPair(r, "SourceName", "DestName", [&](const std::string& src, const std::string& dst) {
              return copyDatastoreFile(vdmTransferRequest(tdesc::CopyDatastoreFile_Task, r, src, dst));
            })};
  });
  return RefResponseBody(mdesc::CopyVirtualDisk_TaskBody, mdesc::CopyVirtualDisk_TaskResponse, task->Run(ctx));
}

xml::Value VirtualDiskManager::QueryVirtualDiskUuid(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  std::optional<MOR> dc = optionalRef(req, "Datacenter");
  FaultOr<std::string> local = resolve(dc, name);
  if (!local) return FaultBody(mdesc::QueryVirtualDiskUuidBody, "", std::move(local.error()));
  struct stat st {};
  if (::stat(local->c_str(), &st) != 0) {
    Error e = NewPathError("stat", *local, errno);
    return FaultBody(mdesc::QueryVirtualDiskUuidBody, fmt::format("File {} was not found", name),
                     fault(name, &e, newFileFault(tdesc::CannotAccessFile, name)));
  }
  xml::Value res = xml::Value::Zero(mdesc::QueryVirtualDiskUuidResponse);
  res.FieldByName("Returnval")->SetStr(virtualDiskUUID(dc, *local));
  return ResponseBody(mdesc::QueryVirtualDiskUuidBody, std::move(res));
}

xml::Value VirtualDiskManager::SetVirtualDiskUuid(Context&, const xml::Value&) {
  return ResponseBody(mdesc::SetVirtualDiskUuidBody, xml::Value::Zero(mdesc::SetVirtualDiskUuidResponse));
}

}  // namespace zt::trelkit::simulator
