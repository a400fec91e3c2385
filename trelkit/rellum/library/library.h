// The content-library client: libraries (local and subscribed), their subscribers, library items
// and their files, update and download sessions with their files, the wait on an update session
// and the file the server pulls from a URI. Every operation forms one resource under "/rest",
// sends one request through the REST session client and decodes the reply's "value"; the chained
// operations (GetLibraries, GetLibraryByName, GetLibraryItems, AddLibraryItemFileFromURI, the
// wait) make their requests one after the other.
//
//   library::Manager m(restClient);
//   ZT_TRY(std::string id, m.CreateLibrary(ctx, lib));
//
// A Manager holds nothing but its REST client, so tasks may share one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/library/records.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::library {

// Options of AddLibraryItemFileFromURI.
struct FileFromURIOptions {
  // The SHA-1 thumbprint of the URI's certificate the server is to trust ("AA:BB:..", any case,
  // colons optional). Without it the thumbprint the SOAP client holds for the host is taken; an
  // https URI reached through a transport that skips certificate verification then needs one.
  std::string Thumbprint;
  // The limit of the HEAD probe, on top of the caller's context.
  std::chrono::milliseconds ProbeTimeout{30'000};
};

class Manager {
 public:
  explicit Manager(std::shared_ptr<rest::Client> client);

  // The REST session client the manager sends through (login, Do, Resource, ...).
  rest::Client& Client() const { return *client_; }
  const std::shared_ptr<rest::Client>& ClientPtr() const { return client_; }

  // ---- Libraries ----
  Result<std::vector<std::string>> FindLibrary(const Context& ctx, const Find& search) const;
  // A library of Type "SUBSCRIBED" needs its Subscription. For an https subscription URL without
  // a thumbprint, the thumbprint the SOAP client holds for the URL's host is written into the
  // caller's record; when it holds none and the transport skips verification, the publisher's
  // certificate is fetched and taken only when its chain verifies against the trusted
  // authorities (never merely because the peer presented it).
  Result<std::string> CreateLibrary(const Context& ctx, Library& library) const;
  Status SyncLibrary(const Context& ctx, const Library& library) const;
  Status PublishLibrary(const Context& ctx, const Library& library, const std::vector<std::string>& subscriptions) const;
  Status UpdateLibrary(const Context& ctx, const Library& library) const;
  Status DeleteLibrary(const Context& ctx, const Library& library) const;
  Result<std::vector<std::string>> ListLibraries(const Context& ctx) const;
  Result<Library> GetLibraryByID(const Context& ctx, std::string_view id) const;
  Result<Library> GetLibraryByName(const Context& ctx, std::string_view name) const;
  Result<std::vector<Library>> GetLibraries(const Context& ctx) const;

  // ---- Subscribers of a published library ----
  Result<std::vector<SubscriberSummary>> ListSubscribers(const Context& ctx, const Library& library) const;
  Result<std::string> CreateSubscriber(const Context& ctx, const Library& library,
                                       const SubscriberLibrary& subscriber) const;
  Result<Subscriber> GetSubscriber(const Context& ctx, const Library& library, std::string_view subscription) const;
  Status DeleteSubscriber(const Context& ctx, const Library& library, std::string_view subscription) const;

  // ---- Library items ----
  Result<std::string> CreateLibraryItem(const Context& ctx, const Item& item) const;
  Result<std::string> CopyLibraryItem(const Context& ctx, const Item& source, const Item& destination) const;
  Status SyncLibraryItem(const Context& ctx, const Item& item, bool force) const;
  Status PublishLibraryItem(const Context& ctx, const Item& item, bool force,
                            const std::vector<std::string>& subscriptions) const;
  Status UpdateLibraryItem(const Context& ctx, const Item& item) const;
  Status DeleteLibraryItem(const Context& ctx, const Item& item) const;
  Result<std::vector<std::string>> ListLibraryItems(const Context& ctx, std::string_view libraryID) const;
  Result<Item> GetLibraryItem(const Context& ctx, std::string_view id) const;
  Result<std::vector<Item>> GetLibraryItems(const Context& ctx, std::string_view libraryID) const;
  Result<std::vector<std::string>> FindLibraryItems(const Context& ctx, const FindItem& search) const;

  // ---- Files of an item ----
  Result<std::vector<File>> ListLibraryItemFiles(const Context& ctx, std::string_view itemID) const;
  Result<File> GetLibraryItemFile(const Context& ctx, std::string_view itemID, std::string_view name) const;

  // ---- Update sessions ----
  Result<std::string> CreateLibraryItemUpdateSession(const Context& ctx, const Session& session) const;
  Result<Session> GetLibraryItemUpdateSession(const Context& ctx, std::string_view id) const;
  Result<std::vector<std::string>> ListLibraryItemUpdateSession(const Context& ctx) const;
  Status CancelLibraryItemUpdateSession(const Context& ctx, std::string_view id) const;
  Status CompleteLibraryItemUpdateSession(const Context& ctx, std::string_view id) const;
  Status FailLibraryItemUpdateSession(const Context& ctx, std::string_view id) const;
  Status KeepAliveLibraryItemUpdateSession(const Context& ctx, std::string_view id) const;
  Status DeleteLibraryItemUpdateSession(const Context& ctx, std::string_view id) const;
  // Reads the session every interval until it leaves "ACTIVE": "ERROR" fails with the session's
  // message, any other state succeeds. callback (optional) runs after each wait. The wait between
  // reads ends early when ctx ends (the next read then reports it).
  Status WaitOnLibraryItemUpdateSession(const Context& ctx, std::string_view id, std::chrono::milliseconds interval,
                                        const std::function<void()>& callback = {}) const;

  // ---- Download sessions ----
  Result<std::string> CreateLibraryItemDownloadSession(const Context& ctx, const Session& session) const;
  Result<Session> GetLibraryItemDownloadSession(const Context& ctx, std::string_view id) const;
  Result<std::vector<std::string>> ListLibraryItemDownloadSession(const Context& ctx) const;
  Status CancelLibraryItemDownloadSession(const Context& ctx, std::string_view id) const;
  Status FailLibraryItemDownloadSession(const Context& ctx, std::string_view id) const;
  Status KeepAliveLibraryItemDownloadSession(const Context& ctx, std::string_view id) const;
  Status DeleteLibraryItemDownloadSession(const Context& ctx, std::string_view id) const;

  // ---- Files of an update session ----
  // A returned file with status "ERROR" fails with its message.
  Result<UpdateFile> AddLibraryItemFile(const Context& ctx, std::string_view sessionID, const UpdateFile& file) const;
  // The outcome of AddLibraryItemFileFromURI: the added file and the completion's outcome.
  struct AddedFile {
    UpdateFile File;
    Status Completed;
  };
  // Probes the URI with one HEAD request (under ctx, at most options.ProbeTimeout), adds the file
  // with source type "PULL", its size and the URI's thumbprint, then completes the session. A
  // failed probe or add fails the whole; a failed completion comes back in Completed beside the
  // file.
  Result<AddedFile> AddLibraryItemFileFromURI(const Context& ctx, std::string_view sessionID, std::string_view fileName,
                                              std::string_view uri, const FileFromURIOptions& options = {}) const;
  Result<UpdateFile> GetLibraryItemUpdateSessionFile(const Context& ctx, std::string_view sessionID,
                                                     std::string_view fileName) const;

  // ---- Files of a download session ----
  Result<DownloadFile> PrepareLibraryItemDownloadSessionFile(const Context& ctx, std::string_view sessionID,
                                                             std::string_view fileName) const;
  // A returned file with status "ERROR" fails with its message.
  Result<DownloadFile> GetLibraryItemDownloadSessionFile(const Context& ctx, std::string_view sessionID,
                                                         std::string_view fileName) const;
  Result<std::vector<DownloadFile>> ListLibraryItemDownloadSessionFile(const Context& ctx,
                                                                       std::string_view sessionID) const;

 private:
  std::shared_ptr<rest::Client> client_;
};

}  // namespace zt::trelkit::rellum::library
