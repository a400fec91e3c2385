// The records of the management server's content-library services: libraries (local and
// subscribed) with their storage, subscription and publication, library items and their files,
// the search criteria, the subscribers of a published library, and the update and download
// sessions with their files. All travel as JSON objects (the field tables of platform/json/record.h);
// timestamps are RFC 3339 texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/record.h"
#include "platform/timex/clock.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::library {

namespace errors = ::zt::platform::errors;
namespace json = ::zt::platform::json;

using Time = platform::timex::SysTime;

// The subscribed kind of library; any other Type is a local library.
inline constexpr std::string_view kSubscribed = "SUBSCRIBED";

struct StorageBackings {
  std::string DatastoreID;
  std::string Type;  // "DATASTORE", ...
  static constexpr auto JSONFields() {
    return json::Fields("library.StorageBackings",
                        json::Field("datastore_id", &StorageBackings::DatastoreID, json::kOmitEmpty),
                        json::Field("type", &StorageBackings::Type, json::kOmitEmpty));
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
    return json::Fields(
        "library.Subscription", json::Field("authentication_method", &Subscription::AuthenticationMethod),
        json::Field("automatic_sync_enabled", &Subscription::AutomaticSyncEnabled, json::kOmitEmpty),
        json::Field("on_demand", &Subscription::OnDemand, json::kOmitEmpty),
        json::Field("password", &Subscription::Password, json::kOmitEmpty),
        json::Field("ssl_thumbprint", &Subscription::SslThumbprint, json::kOmitEmpty),
        json::Field("subscription_url", &Subscription::SubscriptionURL, json::kOmitEmpty),
        json::Field("user_name", &Subscription::UserName, json::kOmitEmpty));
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
    return json::Fields("library.Publication",
                        json::Field("authentication_method", &Publication::AuthenticationMethod),
                        json::Field("user_name", &Publication::UserName, json::kOmitEmpty),
                        json::Field("password", &Publication::Password, json::kOmitEmpty),
                        json::Field("current_password", &Publication::CurrentPassword, json::kOmitEmpty),
                        json::Field("persist_json_enabled", &Publication::PersistJSON, json::kOmitEmpty),
                        json::Field("published", &Publication::Published, json::kOmitEmpty),
                        json::Field("publish_url", &Publication::PublishURL, json::kOmitEmpty));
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
    return json::Fields("library.Library",
                        json::Field("creation_time", &Library::CreationTime, json::kOmitEmpty),
                        json::Field("description", &Library::Description, json::kOmitEmpty),
                        json::Field("id", &Library::ID, json::kOmitEmpty),
                        json::Field("last_modified_time", &Library::LastModifiedTime, json::kOmitEmpty),
                        json::Field("last_sync_time", &Library::LastSyncTime, json::kOmitEmpty),
                        json::Field("name", &Library::Name, json::kOmitEmpty),
                        json::Field("storage_backings", &Library::Storage, json::kOmitEmpty),
                        json::Field("type", &Library::Type, json::kOmitEmpty),
                        json::Field("version", &Library::Version, json::kOmitEmpty),
                        json::Field("subscription_info", &Library::Subscription, json::kOmitEmpty),
                        json::Field("publish_info", &Library::Publication, json::kOmitEmpty));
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
    return json::Fields("library.Item", json::Field("cached", &Item::Cached, json::kOmitEmpty),
                        json::Field("content_version", &Item::ContentVersion, json::kOmitEmpty),
                        json::Field("creation_time", &Item::CreationTime, json::kOmitEmpty),
                        json::Field("description", &Item::Description, json::kOmitEmpty),
                        json::Field("id", &Item::ID, json::kOmitEmpty),
                        json::Field("last_modified_time", &Item::LastModifiedTime, json::kOmitEmpty),
                        json::Field("last_sync_time", &Item::LastSyncTime, json::kOmitEmpty),
                        json::Field("library_id", &Item::LibraryID, json::kOmitEmpty),
                        json::Field("metadata_version", &Item::MetadataVersion, json::kOmitEmpty),
                        json::Field("name", &Item::Name, json::kOmitEmpty),
                        json::Field("size", &Item::Size, json::kOmitEmpty),
                        json::Field("source_id", &Item::SourceID, json::kOmitEmpty),
                        json::Field("type", &Item::Type, json::kOmitEmpty),
                        json::Field("version", &Item::Version, json::kOmitEmpty));
  }
};

// A file's checksum (its member is Value here, as a member cannot share the record's name).
struct Checksum {
  std::string Algorithm;
  std::string Value;
  static constexpr auto JSONFields() {
    return json::Fields("library.Checksum", json::Field("algorithm", &Checksum::Algorithm, json::kOmitEmpty),
                        json::Field("checksum", &Checksum::Value));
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
    return json::Fields("library.File", json::Field("cached", &File::Cached, json::kOmitEmpty),
                        json::Field("checksum_info", &File::Checksum, json::kOmitEmpty),
                        json::Field("name", &File::Name, json::kOmitEmpty),
                        json::Field("size", &File::Size, json::kOmitEmpty),
                        json::Field("version", &File::Version, json::kOmitEmpty));
  }
};

// Search criteria; an unset criterion does not restrict the search.
struct Find {
  std::string Name;
  std::string Type;
  static constexpr auto JSONFields() {
    return json::Fields("library.Find", json::Field("name", &Find::Name, json::kOmitEmpty),
                        json::Field("type", &Find::Type, json::kOmitEmpty));
  }
};

struct FindItem {
  std::optional<bool> Cached;
  std::string LibraryID;
  std::string Name;
  std::string SourceID;
  std::string Type;
  static constexpr auto JSONFields() {
    return json::Fields("library.FindItem", json::Field("cached", &FindItem::Cached, json::kOmitEmpty),
                        json::Field("library_id", &FindItem::LibraryID, json::kOmitEmpty),
                        json::Field("name", &FindItem::Name, json::kOmitEmpty),
                        json::Field("source_id", &FindItem::SourceID, json::kOmitEmpty),
                        json::Field("type", &FindItem::Type, json::kOmitEmpty));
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
    return json::Fields("library.Placement",
                        json::Field("resource_pool", &Placement::ResourcePool, json::kOmitEmpty),
                        json::Field("host", &Placement::Host, json::kOmitEmpty),
                        json::Field("folder", &Placement::Folder, json::kOmitEmpty),
                        json::Field("cluster", &Placement::Cluster, json::kOmitEmpty),
                        json::Field("network", &Placement::Network, json::kOmitEmpty));
  }
};

// The management server a subscribed library lives on.
struct Corvel {
  std::string Hostname;
  int64_t Port = 0;
  std::string ServerGUID;
  static constexpr auto JSONFields() {
    return json::Fields("library.Corvel", json::Field("hostname", &Corvel::Hostname),
                        json::Field("https_port", &Corvel::Port, json::kOmitEmpty),
                        json::Field("server_guid", &Corvel::ServerGUID));
  }
};

struct SubscriberSummary {
  std::string LibraryID;
  std::string LibraryName;
  std::string SubscriptionID;
  std::string LibraryCorvelHostname;
  static constexpr auto JSONFields() {
    return json::Fields("library.SubscriberSummary",
                        json::Field("subscribed_library", &SubscriberSummary::LibraryID),
                        json::Field("subscribed_library_name", &SubscriberSummary::LibraryName),
                        json::Field("subscription", &SubscriberSummary::SubscriptionID),
                        json::Field("subscribed_library_corvel_hostname",
                                    &SubscriberSummary::LibraryCorvelHostname, json::kOmitEmpty));
  }
};

struct Subscriber {
  std::string LibraryID;
  std::string LibraryName;
  std::string LibraryLocation;
  std::optional<library::Placement> Placement;
  std::optional<library::Corvel> Corvel;
  static constexpr auto JSONFields() {
    return json::Fields("library.Subscriber", json::Field("subscribed_library", &Subscriber::LibraryID),
                        json::Field("subscribed_library_name", &Subscriber::LibraryName),
                        json::Field("subscribed_library_location", &Subscriber::LibraryLocation),
                        json::Field("subscribed_library_placement", &Subscriber::Placement, json::kOmitEmpty),
                        json::Field("subscribed_library_corvel", &Subscriber::Corvel, json::kOmitEmpty));
  }
};

struct SubscriberLibrary {
  std::string Target;
  std::string LibraryID;
  std::string Location;
  std::optional<library::Corvel> Corvel;
  std::optional<library::Placement> Placement;
  static constexpr auto JSONFields() {
    return json::Fields("library.SubscriberLibrary", json::Field("target", &SubscriberLibrary::Target),
                        json::Field("subscribed_library", &SubscriberLibrary::LibraryID, json::kOmitEmpty),
                        json::Field("location", &SubscriberLibrary::Location),
                        json::Field("corvel", &SubscriberLibrary::Corvel, json::kOmitEmpty),
                        json::Field("placement", &SubscriberLibrary::Placement, json::kOmitEmpty));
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
    return json::Fields(
        "library.Session", json::Field("client_progress", &Session::ClientProgress, json::kOmitEmpty),
        json::Field("error_message", &Session::ErrorMessage, json::kOmitEmpty),
        json::Field("expiration_time", &Session::ExpirationTime, json::kOmitEmpty),
        json::Field("id", &Session::ID, json::kOmitEmpty),
        json::Field("library_item_content_version", &Session::LibraryItemContentVersion, json::kOmitEmpty),
        json::Field("library_item_id", &Session::LibraryItemID, json::kOmitEmpty),
        json::Field("state", &Session::State, json::kOmitEmpty));
  }
};

struct TransferEndpoint {
  std::string URI;
  std::string SSLCertificateThumbprint;
  static constexpr auto JSONFields() {
    return json::Fields("library.TransferEndpoint",
                        json::Field("uri", &TransferEndpoint::URI, json::kOmitEmpty),
                        json::Field("ssl_certificate_thumbprint", &TransferEndpoint::SSLCertificateThumbprint,
                                    json::kOmitEmpty));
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
    return json::Fields("library.UpdateFile",
                        json::Field("bytes_transferred", &UpdateFile::BytesTransferred, json::kOmitEmpty),
                        json::Field("checksum_info", &UpdateFile::Checksum, json::kOmitEmpty),
                        json::Field("error_message", &UpdateFile::ErrorMessage, json::kOmitEmpty),
                        json::Field("name", &UpdateFile::Name),
                        json::Field("size", &UpdateFile::Size, json::kOmitEmpty),
                        json::Field("source_endpoint", &UpdateFile::SourceEndpoint, json::kOmitEmpty),
                        json::Field("source_type", &UpdateFile::SourceType),
                        json::Field("status", &UpdateFile::Status, json::kOmitEmpty),
                        json::Field("upload_endpoint", &UpdateFile::UploadEndpoint, json::kOmitEmpty));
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
    return json::Fields(
        "library.DownloadFile", json::Field("bytes_transferred", &DownloadFile::BytesTransferred),
        json::Field("checksum_info", &DownloadFile::Checksum, json::kOmitEmpty),
        json::Field("download_endpoint", &DownloadFile::DownloadEndpoint, json::kOmitEmpty),
        json::Field("error_message", &DownloadFile::ErrorMessage, json::kOmitEmpty),
        json::Field("name", &DownloadFile::Name), json::Field("size", &DownloadFile::Size, json::kOmitEmpty),
        json::Field("status", &DownloadFile::Status));
  }
};

}  // namespace zt::trelkit::rellum::library
