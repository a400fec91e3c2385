// The records of the management server's content-library services: libraries (local and
// subscribed) with their storage, subscription and publication, library items and their files,
// the search criteria, the subscribers of a published library, and the update and download
// sessions with their files. All travel as JSON objects (fields.h); timestamps are
// RFC 3339 texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/timex/clock.h"
#include "trelkit/rellum/library/fields.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::library {

namespace errors = ::zt::platform::errors;

using Time = platform::timex::SysTime;

// The subscribed kind of library; any other Type is a local library.
inline constexpr std::string_view kSubscribed = "SUBSCRIBED";

struct StorageBackings {
  std::string DatastoreID;
  std::string Type;  // "DATASTORE", ...
  static constexpr auto JSONFields() {
    return std::tuple{Member("datastore_id", &StorageBackings::DatastoreID, kOmitEmpty),
                      Member("type", &StorageBackings::Type, kOmitEmpty)};
  }
};

// How a subscribed library reaches its publisher. Password is a secret.
struct Subscription {
  std::string AuthenticationMethod;  // "NONE", ...
  std::optional<bool> AutomaticSyncEnabled;
  std::optional<bool> OnDemand;
  std::string Password;
  std::string SslThumbprint;  // SHA-1 thumbprint of the publisher's certificate
  std::string SubscriptionURL;
  std::string UserName;
  static constexpr auto JSONFields() {
    return std::tuple{Member("authentication_method", &Subscription::AuthenticationMethod),
                      Member("automatic_sync_enabled", &Subscription::AutomaticSyncEnabled, kOmitEmpty),
                      Member("on_demand", &Subscription::OnDemand, kOmitEmpty),
                      Member("password", &Subscription::Password, kOmitEmpty),
                      Member("ssl_thumbprint", &Subscription::SslThumbprint, kOmitEmpty),
                      Member("subscription_url", &Subscription::SubscriptionURL, kOmitEmpty),
                      Member("user_name", &Subscription::UserName, kOmitEmpty)};
  }
};

// How a local library is published. The passwords are secrets.
struct Publication {
  std::string AuthenticationMethod;
  std::string UserName;
  std::string Password;
  std::string CurrentPassword;
  std::optional<bool> PersistJSON;
  std::optional<bool> Published;
  std::string PublishURL;
  static constexpr auto JSONFields() {
    return std::tuple{Member("authentication_method", &Publication::AuthenticationMethod),
                      Member("user_name", &Publication::UserName, kOmitEmpty),
                      Member("password", &Publication::Password, kOmitEmpty),
                      Member("current_password", &Publication::CurrentPassword, kOmitEmpty),
                      Member("persist_json_enabled", &Publication::PersistJSON, kOmitEmpty),
                      Member("published", &Publication::Published, kOmitEmpty),
                      Member("publish_url", &Publication::PublishURL, kOmitEmpty)};
  }
};

struct Library {
  std::optional<Time> CreationTime;
  std::string Description;
  std::string ID;
  std::optional<Time> LastModifiedTime;
  std::optional<Time> LastSyncTime;
  std::string Name;
  std::vector<StorageBackings> Storage;
  std::string Type;
  std::string Version;
  std::optional<library::Subscription> Subscription;
  std::optional<library::Publication> Publication;

  // Takes Name, Description and Version from src, each only when it is not empty.
  void Patch(const Library& src);

  static constexpr auto JSONFields() {
    return std::tuple{Member("creation_time", &Library::CreationTime, kOmitEmpty),
                      Member("description", &Library::Description, kOmitEmpty),
                      Member("id", &Library::ID, kOmitEmpty),
                      Member("last_modified_time", &Library::LastModifiedTime, kOmitEmpty),
                      Member("last_sync_time", &Library::LastSyncTime, kOmitEmpty),
                      Member("name", &Library::Name, kOmitEmpty),
                      Member("storage_backings", &Library::Storage, kOmitEmpty),
                      Member("type", &Library::Type, kOmitEmpty),
                      Member("version", &Library::Version, kOmitEmpty),
                      Member("subscription_info", &Library::Subscription, kOmitEmpty),
                      Member("publish_info", &Library::Publication, kOmitEmpty)};
  }
};

struct Item {
  bool Cached = false;
  std::string ContentVersion;
  std::optional<Time> CreationTime;
  std::string Description;
  std::string ID;
  std::optional<Time> LastModifiedTime;
  std::optional<Time> LastSyncTime;
  std::string LibraryID;
  std::string MetadataVersion;
  std::string Name;
  int64_t Size = 0;
  std::string SourceID;
  std::string Type;  // "ovf", ...
  std::string Version;

  // Takes Name, Description, Type and Version from src, each only when it is not empty.
  void Patch(const Item& src);

  static constexpr auto JSONFields() {
    return std::tuple{Member("cached", &Item::Cached, kOmitEmpty),
                      Member("content_version", &Item::ContentVersion, kOmitEmpty),
                      Member("creation_time", &Item::CreationTime, kOmitEmpty),
                      Member("description", &Item::Description, kOmitEmpty),
                      Member("id", &Item::ID, kOmitEmpty),
                      Member("last_modified_time", &Item::LastModifiedTime, kOmitEmpty),
                      Member("last_sync_time", &Item::LastSyncTime, kOmitEmpty),
                      Member("library_id", &Item::LibraryID, kOmitEmpty),
                      Member("metadata_version", &Item::MetadataVersion, kOmitEmpty),
                      Member("name", &Item::Name, kOmitEmpty),
                      Member("size", &Item::Size, kOmitEmpty),
                      Member("source_id", &Item::SourceID, kOmitEmpty),
                      Member("type", &Item::Type, kOmitEmpty),
                      Member("version", &Item::Version, kOmitEmpty)};
  }
};

// A file's checksum (its member is Value here, as a member cannot share the record's name).
struct Checksum {
  std::string Algorithm;
  std::string Value;
  static constexpr auto JSONFields() {
    return std::tuple{Member("algorithm", &Checksum::Algorithm, kOmitEmpty),
                      Member("checksum", &Checksum::Value)};
  }
};

// A file of a library item.
struct File {
  std::optional<bool> Cached;
  std::optional<library::Checksum> Checksum;
  std::string Name;
  std::optional<int64_t> Size;
  std::string Version;
  static constexpr auto JSONFields() {
    return std::tuple{Member("cached", &File::Cached, kOmitEmpty), Member("checksum_info", &File::Checksum, kOmitEmpty),
                      Member("name", &File::Name, kOmitEmpty), Member("size", &File::Size, kOmitEmpty),
                      Member("version", &File::Version, kOmitEmpty)};
  }
};

// Search criteria; an unset criterion does not restrict the search.
struct Find {
  std::string Name;
  std::string Type;
  static constexpr auto JSONFields() {
    return std::tuple{Member("name", &Find::Name, kOmitEmpty), Member("type", &Find::Type, kOmitEmpty)};
  }
};

struct FindItem {
  std::optional<bool> Cached;
  std::string LibraryID;
  std::string Name;
  std::string SourceID;
  std::string Type;
  static constexpr auto JSONFields() {
    return std::tuple{Member("cached", &FindItem::Cached, kOmitEmpty),
                      Member("library_id", &FindItem::LibraryID, kOmitEmpty),
                      Member("name", &FindItem::Name, kOmitEmpty),
                      Member("source_id", &FindItem::SourceID, kOmitEmpty),
                      Member("type", &FindItem::Type, kOmitEmpty)};
  }
};

// Where a VM or a subscribed library's content goes: inventory identifiers.
struct Placement {
  std::string ResourcePool;
  std::string Host;
  std::string Folder;
  std::string Cluster;
  std::string Network;
  static constexpr auto JSONFields() {
    return std::tuple{Member("resource_pool", &Placement::ResourcePool, kOmitEmpty),
                      Member("host", &Placement::Host, kOmitEmpty), Member("folder", &Placement::Folder, kOmitEmpty),
                      Member("cluster", &Placement::Cluster, kOmitEmpty),
                      Member("network", &Placement::Network, kOmitEmpty)};
  }
};

// The management server a subscribed library lives on.
struct Corvel {
  std::string Hostname;
  int64_t Port = 0;
  std::string ServerGUID;
  static constexpr auto JSONFields() {
    return std::tuple{Member("hostname", &Corvel::Hostname), Member("https_port", &Corvel::Port, kOmitEmpty),
                      Member("server_guid", &Corvel::ServerGUID)};
  }
};

struct SubscriberSummary {
  std::string LibraryID;
  std::string LibraryName;
  std::string SubscriptionID;
  std::string LibraryCorvelHostname;
  static constexpr auto JSONFields() {
    return std::tuple{Member("subscribed_library", &SubscriberSummary::LibraryID),
                      Member("subscribed_library_name", &SubscriberSummary::LibraryName),
                      Member("subscription", &SubscriberSummary::SubscriptionID),
                      Member("subscribed_library_corvel_hostname", &SubscriberSummary::LibraryCorvelHostname, kOmitEmpty)};
  }
};

struct Subscriber {
  std::string LibraryID;
  std::string LibraryName;
  std::string LibraryLocation;
  std::optional<library::Placement> Placement;
  std::optional<library::Corvel> Corvel;
  static constexpr auto JSONFields() {
    return std::tuple{Member("subscribed_library", &Subscriber::LibraryID),
                      Member("subscribed_library_name", &Subscriber::LibraryName),
                      Member("subscribed_library_location", &Subscriber::LibraryLocation),
                      Member("subscribed_library_placement", &Subscriber::Placement, kOmitEmpty),
                      Member("subscribed_library_corvel", &Subscriber::Corvel, kOmitEmpty)};
  }
};

struct SubscriberLibrary {
  std::string Target;
  std::string LibraryID;
  std::string Location;
  std::optional<library::Corvel> Corvel;
  std::optional<library::Placement> Placement;
  static constexpr auto JSONFields() {
    return std::tuple{Member("target", &SubscriberLibrary::Target),
                      Member("subscribed_library", &SubscriberLibrary::LibraryID, kOmitEmpty),
                      Member("location", &SubscriberLibrary::Location),
                      Member("corvel", &SubscriberLibrary::Corvel, kOmitEmpty),
                      Member("placement", &SubscriberLibrary::Placement, kOmitEmpty)};
  }
};

// ---- Sessions ----

// The update-session states the client tells apart; every other state counts as finished.
inline constexpr std::string_view kSessionActive = "ACTIVE";
inline constexpr std::string_view kSessionError = "ERROR";
// The file status of a failed file.
inline constexpr std::string_view kFileError = "ERROR";
// The source type of a file the server fetches itself.
inline constexpr std::string_view kSourcePull = "PULL";

// An update or a download session.
struct Session {
  int64_t ClientProgress = 0;
  std::optional<rest::LocalizableMessage> ErrorMessage;
  std::optional<Time> ExpirationTime;
  std::string ID;
  std::string LibraryItemContentVersion;
  std::string LibraryItemID;
  std::string State;
  static constexpr auto JSONFields() {
    return std::tuple{Member("client_progress", &Session::ClientProgress, kOmitEmpty),
                      Member("error_message", &Session::ErrorMessage, kOmitEmpty),
                      Member("expiration_time", &Session::ExpirationTime, kOmitEmpty),
                      Member("id", &Session::ID, kOmitEmpty),
                      Member("library_item_content_version", &Session::LibraryItemContentVersion, kOmitEmpty),
                      Member("library_item_id", &Session::LibraryItemID, kOmitEmpty),
                      Member("state", &Session::State, kOmitEmpty)};
  }
};

struct TransferEndpoint {
  std::string URI;
  std::string SSLCertificateThumbprint;
  static constexpr auto JSONFields() {
    return std::tuple{Member("uri", &TransferEndpoint::URI, kOmitEmpty),
                      Member("ssl_certificate_thumbprint", &TransferEndpoint::SSLCertificateThumbprint, kOmitEmpty)};
  }
};

// A file of an update session.
struct UpdateFile {
  int64_t BytesTransferred = 0;
  std::optional<library::Checksum> Checksum;
  std::optional<rest::LocalizableMessage> ErrorMessage;
  std::string Name;
  int64_t Size = 0;
  std::optional<TransferEndpoint> SourceEndpoint;
  std::string SourceType;
  std::string Status;
  std::optional<TransferEndpoint> UploadEndpoint;
  static constexpr auto JSONFields() {
    return std::tuple{Member("bytes_transferred", &UpdateFile::BytesTransferred, kOmitEmpty),
                      Member("checksum_info", &UpdateFile::Checksum, kOmitEmpty),
                      Member("error_message", &UpdateFile::ErrorMessage, kOmitEmpty),
                      Member("name", &UpdateFile::Name),
                      Member("size", &UpdateFile::Size, kOmitEmpty),
                      Member("source_endpoint", &UpdateFile::SourceEndpoint, kOmitEmpty),
                      Member("source_type", &UpdateFile::SourceType),
                      Member("status", &UpdateFile::Status, kOmitEmpty),
                      Member("upload_endpoint", &UpdateFile::UploadEndpoint, kOmitEmpty)};
  }
};

// A file of a download session.
struct DownloadFile {
  int64_t BytesTransferred = 0;
  std::optional<library::Checksum> Checksum;
  std::optional<TransferEndpoint> DownloadEndpoint;
  std::optional<rest::LocalizableMessage> ErrorMessage;
  std::string Name;
  int64_t Size = 0;
  std::string Status;
  static constexpr auto JSONFields() {
    return std::tuple{Member("bytes_transferred", &DownloadFile::BytesTransferred),
                      Member("checksum_info", &DownloadFile::Checksum, kOmitEmpty),
                      Member("download_endpoint", &DownloadFile::DownloadEndpoint, kOmitEmpty),
                      Member("error_message", &DownloadFile::ErrorMessage, kOmitEmpty),
                      Member("name", &DownloadFile::Name),
                      Member("size", &DownloadFile::Size, kOmitEmpty),
                      Member("status", &DownloadFile::Status)};
  }
};

}  // namespace zt::trelkit::rellum::library
