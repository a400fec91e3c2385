// Datastores and their browsers: datastore paths and file-service URLs of a datastore's files,
// service tickets that send a transfer straight to a host mounting the datastore, uploads and
// downloads through the server's file service ("/folder/<path>?dcPath=..&dsName=.."), the hosts
// that can serve the datastore, and the information of one file.
//
//   object::Datastore ds = object::NewDatastore(client, ref);
//   ds.SetInventoryPath("/dc1/datastore/ds1");   // the datastore's name comes from the path
//   ZT_CHECK(ds.UploadFile(ctx, "/tmp/pkg.tar", "vm-1/pkg.tar", nullptr));
//
// The wrapper holds nothing between calls: the ticket switches are read anew on every request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/io.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/task.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::object {

namespace soap = ::zt::trelkit::trel25::soap;

class ComputeResource;
class Datacenter;
class DatastoreFile;
class DatastoreFileManager;

// The query key (of the SOAP client's service URL) and environment variable that turn service
// tickets on for transfers, and the one that sends a ticketed transfer to the ticket's host name.
inline constexpr std::string_view kUseServiceTicket = "TRELKIT_USE_SERVICE_TICKET";
inline constexpr std::string_view kUseServiceTicketHostname = "TRELKIT_USE_SERVICE_TICKET_HOSTNAME";
// The cookie that carries a service ticket.
inline constexpr std::string_view kServiceTicketCookie = "brannix_cgi_ticket";
// The name a host reports when it has no configured name; a ticket naming it keeps the address.
inline constexpr std::string_view kUnconfiguredHostName = "localhost.localdomain";

// "cannot <verb> '<subject>': No such directory" (subject: a '[datastore] path').
struct DatastoreNoSuchDirectoryError {
  std::string verb;
  std::string subject;
  std::string Text() const;
};
// "cannot <verb> '<subject>': No such file".
struct DatastoreNoSuchFileError {
  std::string verb;
  std::string subject;
  std::string Text() const;
};

// The URL of a transfer and the service ticket cookie it sends (none without a ticket).
struct TicketedURL {
  soap::URL URL;
  std::optional<soap::Cookie> Ticket;
};

// The browser of a datastore's files.
class HostDatastoreBrowser : public Common {
 public:
  using Common::Common;

  // SearchDatastore_Task on datastorePath ('[datastore] path') with the search spec (a
  // HostDatastoreBrowserSearchSpec record; xml::Value() leaves it out).
  Result<Task> SearchDatastore(const Context& ctx, const std::string& datastorePath,
                               const xml::Value& spec = xml::Value()) const;
  // SearchDatastoreSubFolders_Task: the same, with the sub-folders searched too.
  Result<Task> SearchDatastoreSubFolders(const Context& ctx, const std::string& datastorePath,
                                         const xml::Value& spec = xml::Value()) const;
};

inline HostDatastoreBrowser NewHostDatastoreBrowser(trel25::ClientPtr c, MOR ref) {
  return HostDatastoreBrowser(std::move(c), std::move(ref));
}

// A datastore. DatacenterPath is the inventory path of its datacenter, empty when the wrapper was
// made from a bare reference. The datastore's name is Name(): the last element of its inventory
// path.
class Datastore : public Common {
 public:
  using Common::Common;

  std::string DatacenterPath;

  // The '[datastore] path' form: a path that already is one is formatted again ("[ds2] x" stays),
  // any other is put on this datastore ("a/b" -> "[ds1] a/b", "" -> "[ds1]").
  std::string Path(std::string_view path) const;
  // The file-service URL of path (relative to the datastore's root): scheme and host of the SOAP
  // client's URL, "/folder/<path>", query dcPath=<DatacenterPath>&dsName=<name>.
  soap::URL NewURL(std::string_view path) const;
  // NewURL; the context and the datacenter change nothing.
  Result<soap::URL> URL(const Context& ctx, const Datacenter* dc, std::string_view path) const;
  // A child of ctx whose ticket requests go to host, whatever the switches say.
  Context HostContext(const Context& ctx, const HostSystem& host) const;
  // The URL of a transfer of path with the HTTP method ("PUT", "GET", "HEAD") and, when a ticket
  // is used, the ticket cookie; the URL then names the host and the host's thumbprint is pinned.
  Result<TicketedURL> ServiceTicket(const Context& ctx, std::string_view path, std::string_view method) const;

  // Sends the reader's bytes to path (DefaultUpload without param; the caller's record is copied,
  // its Ticket replaced by the one used, if any). Status 200 or 201 succeeds.
  Status Upload(const Context& ctx, platform::io::Reader& r, std::string_view path,
                const soap::Upload* param = nullptr) const;
  // Sends a local file to path, its size as the content length.
  Status UploadFile(const Context& ctx, std::string_view file, std::string_view path,
                    const soap::Upload* param = nullptr) const;
  // The body of path (status 200 only) and its length; the caller closes the body.
  Result<soap::DownloadStream> Download(const Context& ctx, std::string_view path,
                                        const soap::Download* param = nullptr) const;
  // Writes path to a local file.
  Status DownloadFile(const Context& ctx, std::string_view path, std::string_view file,
                      const soap::Download* param = nullptr) const;

  // The hosts that mount the datastore read-write, mounted and accessible, and are connected and
  // powered on, in the collector's order (no inventory paths). A datastore without mounts is the
  // collector's "object references is empty".
  Result<std::vector<HostSystem>> AttachedHosts(const Context& ctx) const;
  // The hosts of cr (with their inventory paths, in cr's order) that are also attached hosts.
  Result<std::vector<HostSystem>> AttachedClusterHosts(const Context& ctx, const ComputeResource& cr) const;
  // The information of one file (path relative to the datastore's root), through a search of the
  // browser: the first FileInfo-family record found. A missing directory is DatastoreNoSuchDirectoryError, a
  // missing file DatastoreNoSuchFileError (errors::As).
  Result<xml::Value> Stat(const Context& ctx, std::string_view file) const;
  // The file-system type ("summary.type").
  Result<std::string> Type(const Context& ctx) const;
  // The datastore's browser ("browser").
  Result<HostDatastoreBrowser> Browser(const Context& ctx) const;

  // A stream of the file name (relative to the root, or '[datastore] path') over the file service;
  // nothing is sent before the first read.
  DatastoreFile Open(const Context& ctx, std::string_view name) const;
  // A manager of the datastore's files (datacenter: the source and destination datacenter).
  DatastoreFileManager NewFileManager(const Datacenter* dc, bool force) const;
};

inline Datastore NewDatastore(trel25::ClientPtr c, MOR ref) {
  return Datastore(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
