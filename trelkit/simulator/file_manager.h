// The file manager: datastore file operations on the real files below the datastores'
// directories (DeleteDatastoreFile_Task, MakeDirectory, MoveDatastoreFile_Task,
// CopyDatastoreFile_Task), and the resolution of datastore paths ("[ds1] dir/file") and the
// translation of file-system errors into management-API faults that the disk manager and the VM
// files share.
//
// Files made here get mode 0600 and directories 0700. A datastore's own directory is never
// deleted or moved away.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// A value, or the management-API fault record that refuses it.
template <class T>
using FaultOr = std::expected<T, xml::Value>;

class Service;

class FileManager : public Object {
 public:
  explicit FileManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered file manager with the reference ("FileManager", "FileManager").
  static std::shared_ptr<FileManager> New();

  const Operations& Ops() const override;

  xml::Value DeleteDatastoreFileTask(Context& ctx, const xml::Value& req);
  xml::Value MakeDirectory(Context& ctx, const xml::Value& req);
  xml::Value MoveDatastoreFileTask(Context& ctx, const xml::Value& req);
  xml::Value CopyDatastoreFileTask(Context& ctx, const xml::Value& req);
};

inline const MOR kFileManagerRef{"FileManager", "FileManager"};

// The local path of a datastore path in the datacenter dc (none: the host agent's datacenter on
// a host agent, else InvalidArgument "dc"). Faults: InvalidDatastorePath (the text does not
// parse, or leaves its datastore), InvalidArgument "dc", InvalidDatastore.
FaultOr<std::string> resolve(const std::optional<MOR>& dc, std::string_view path);

// The datastore named name below a folder or storage pod (depth first), or InvalidDatastore.
FaultOr<std::shared_ptr<Datastore>> findDatastore(const Object& folderOrPod, std::string_view name);

// The fault of a file operation's failure: FileNotFound when err's cause is a missing file,
// FileAlreadyExists when it is an existing one, else own; its file set to file.
xml::Value fault(std::string_view file, const Error* err, xml::Value own);

// A new file fault record of type t (FileNotFound, CannotCreateFile, ...) naming file.
xml::Value newFileFault(const xml::TypeDescription& t, std::string_view file);

// The task bodies of the three task methods, over their request records
// (DeleteDatastoreFile_Task, MoveDatastoreFile_Task, CopyDatastoreFile_Task): no value when they
// succeed, else the fault record.
xml::Value deleteDatastoreFile(const xml::Value& req);
xml::Value moveDatastoreFile(const xml::Value& req);
xml::Value copyDatastoreFile(const xml::Value& req);

// Makes path and every missing directory above it, each with mode 0700 (an existing directory is
// fine). Errors are platform::errors::PathError.
Status makeDirectories(const std::string& path);

// The datastore of a file-service URL's query: the datacenter at the inventory path "dcPath" (the
// only datacenter when empty), then its datastore named "dsName" (its only datastore when empty).
Result<std::shared_ptr<Datastore>> findDatastore(std::string_view rawQuery);

// The datastore file service, "/folder/<path>?dcPath=..&dsName=..": GET and HEAD answer a file or a
// directory listing, PUT writes the body into the file (its folders made), POST does the same for a
// file that is not there yet (409 otherwise). The path stays inside the datastore: one with a ".."
// element, a NUL byte or an escaped ".", "/", "\" or NUL answers 400, one that is absolute or leads
// out through a symbolic link 404, and GET follows no link at all. Only a caller
// with the session cookie of a live session, or the cookie "brannix_cgi_ticket" holding an unused
// ticket of AcquireGenericServiceTicket, is served (401 otherwise).
void ServeDatastore(Service& svc, const platform::http::server::Request& r, platform::http::server::ResponseWriter& w);

// Whether the request carries a live session's cookie or the cookie "brannix_cgi_ticket" with an
// unused generic service ticket (which it uses up): the callers of the file services.
bool fileServiceCaller(Service& svc, const platform::http::server::Request& r);

}  // namespace zt::trelkit::simulator
