#include "trelkit/rellum/library/library.h"

#include <utility>

#include <fmt/format.h>

#include "platform/fmt/quote.h"
#include "platform/url/url.h"
#include "trelkit/object/host_certificate_info.h"
#include "trelkit/rellum/internal/subscription.h"
#include "trelkit/rellum/library/redact.h"

namespace zt::trelkit::rellum::library {

namespace {

// The records of this file take part in the member-table encoding.

constexpr std::string_view kLibraryPath = "/com/brannix/content/library";
constexpr std::string_view kLocalLibraryPath = "/com/brannix/content/local-library";
constexpr std::string_view kSubscribedLibraryPath = "/com/brannix/content/subscribed-library";
constexpr std::string_view kSubscriptionsPath = "/com/brannix/content/library/subscriptions";
constexpr std::string_view kItemPath = "/com/brannix/content/library/item";
constexpr std::string_view kSubscribedItemPath = "/com/brannix/content/library/subscribed-item";
constexpr std::string_view kFilePath = "/com/brannix/content/library/item/file";

// The update form of a library or an item: name and description only, each left out when empty.
struct updateSpec {
  std::string Name;
  std::string Description;
  static constexpr auto JSONFields() {
    return json::Fields("library.updateSpec", json::Field("name", &updateSpec::Name, json::kOmitEmpty),
                        json::Field("description", &updateSpec::Description, json::kOmitEmpty));
  }
};

struct createItemSpec {
  std::string Name;
  std::string Description;
  std::string LibraryID;
  std::string Type;
  static constexpr auto JSONFields() {
    return json::Fields("library.createItemSpec", json::Field("name", &createItemSpec::Name),
                        json::Field("description", &createItemSpec::Description),
                        json::Field("library_id", &createItemSpec::LibraryID, json::kOmitEmpty),
                        json::Field("type", &createItemSpec::Type));
  }
};

// The secrets of a library record, kept out of error texts.
std::vector<std::string> librarySecrets(const Library& l) {
  std::vector<std::string> s;
  if (l.Subscription) s.push_back(l.Subscription->Password);
  if (l.Publication) {
    s.push_back(l.Publication->Password);
    s.push_back(l.Publication->CurrentPassword);
  }
  return s;
}

// The thumbprint a subscribed library's publisher is to be trusted with, written into the
// subscription when it has none: the one the SOAP client holds for the host; with none, and a
// transport that skips verification, the publisher's certificate when its chain verifies against
// the trusted authorities (a certificate that does not verify is refused, never pinned).
Status completeThumbprint(const rest::Client& c, Subscription& sub) {
  ZT_TRY(platform::url::URL u, platform::url::Parse(sub.SubscriptionURL));
  if (u.scheme != "https" || !sub.SslThumbprint.empty()) return {};
  const trel25::soap::Client& sc = *c.SoapClient();
  std::string tp = sc.Thumbprint(u.host);
  if (tp.empty() && sc.DefaultTransport().TLSClientConfig()->InsecureSkipVerify()) {
    object::HostCertificateInfo info;
    Status st = info.FromURL(sub.SubscriptionURL, sc.DefaultTransport().TLSClientConfig());
    if (st) {
      tp = info.ThumbprintSHA1;
    } else if (info.Err) {
      return errors::Fail(errors::Wrapf(st.error(), "subscription of {}: no thumbprint given",
                                        platform::url::StripUserInfoAndQuery(sub.SubscriptionURL)));
    }
    // The publisher could not be reached: the server decides on its own.
  }
  sub.SslThumbprint = tp;
  return {};
}

}  // namespace

Manager::Manager(std::shared_ptr<rest::Client> client) : client_(std::move(client)) {}

// ---- Libraries ----

Result<std::vector<std::string>> Manager::FindLibrary(const Context& ctx, const Find& search) const {
  std::vector<std::string> ids;
  ZT_CHECK(client_->Do(
      ctx, client_->Resource(kLibraryPath).WithAction("find").Request("POST", rest::Wrap("spec", search)),
      ids));
  return ids;
}

Result<std::string> Manager::CreateLibrary(const Context& ctx, Library& library) const {
  std::string_view path = kLocalLibraryPath;
  if (library.Type == kSubscribed) {
    if (!library.Subscription)
      return errors::Failf("create library {}: a subscribed library needs its subscription",
                           platform::gofmt::Quote(library.Name));
    path = kSubscribedLibraryPath;
    ZT_CHECK(completeThumbprint(*client_, *library.Subscription));
  }
  std::string id;
  ZT_CHECK(detail::Redacted(
      client_->Do(ctx, client_->Resource(path).Request("POST", rest::Wrap("create_spec", library)), id),
      librarySecrets(library)));
  return id;
}

Status Manager::SyncLibrary(const Context& ctx, const Library& library) const {
  return client_->Do(
      ctx, client_->Resource(kSubscribedLibraryPath).WithID(library.ID).WithAction("sync").Request("POST"));
}

Status Manager::PublishLibrary(const Context& ctx, const Library& library,
                               const std::vector<std::string>& subscriptions) const {
  internal::SubscriptionDestinationSpec spec{internal::Destinations(subscriptions)};
  return client_->Do(
      ctx,
      client_->Resource(kLocalLibraryPath).WithID(library.ID).WithAction("publish").Request("POST", spec));
}

Status Manager::UpdateLibrary(const Context& ctx, const Library& library) const {
  updateSpec spec{library.Name, library.Description};
  return client_->Do(
      ctx,
      client_->Resource(kLibraryPath).WithID(library.ID).Request("PATCH", rest::Wrap("update_spec", spec)));
}

Status Manager::DeleteLibrary(const Context& ctx, const Library& library) const {
  std::string_view path = library.Type == kSubscribed ? kSubscribedLibraryPath : kLocalLibraryPath;
  return client_->Do(ctx, client_->Resource(path).WithID(library.ID).Request("DELETE"));
}

Result<std::vector<std::string>> Manager::ListLibraries(const Context& ctx) const {
  std::vector<std::string> ids;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kLibraryPath).Request("GET"), ids));
  return ids;
}

Result<Library> Manager::GetLibraryByID(const Context& ctx, std::string_view id) const {
  Library l;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kLibraryPath).WithID(id).Request("GET"), l));
  return l;
}

Result<std::vector<Library>> Manager::GetLibraries(const Context& ctx) const {
  auto ids = ListLibraries(ctx);
  if (!ids) return errors::Failf("get libraries failed for: {}", ids.error().Message());
  std::vector<Library> out;
  out.reserve(ids->size());
  for (const std::string& id : *ids) {
    auto l = GetLibraryByID(ctx, id);
    if (!l) return errors::Failf("get library {} failed for {}", id, l.error().Message());
    out.push_back(std::move(*l));
  }
  return out;
}

Result<Library> Manager::GetLibraryByName(const Context& ctx, std::string_view name) const {
  ZT_TRY(std::vector<Library> libs, GetLibraries(ctx));
  for (Library& l : libs) {
    if (l.Name == name) return std::move(l);
  }
  return errors::Failf("library name ({}) not found", name);
}

// ---- Subscribers ----

Result<std::vector<SubscriberSummary>> Manager::ListSubscribers(const Context& ctx,
                                                                const Library& library) const {
  std::vector<SubscriberSummary> out;
  ZT_CHECK(client_->Do(
      ctx, client_->Resource(kSubscriptionsPath).WithParam("library", library.ID).Request("GET"), out));
  return out;
}

Result<std::string> Manager::CreateSubscriber(const Context& ctx, const Library& library,
                                              const SubscriberLibrary& subscriber) const {
  std::string id;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kSubscriptionsPath)
                           .WithID(library.ID)
                           .Request("POST", rest::Wrap("spec", rest::Wrap("subscribed_library", subscriber))),
                       id));
  return id;
}

Result<Subscriber> Manager::GetSubscriber(const Context& ctx, const Library& library,
                                          std::string_view subscription) const {
  Subscriber s;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kSubscriptionsPath)
                           .WithID(library.ID)
                           .WithAction("get")
                           .Request("POST", rest::Wrap("subscription", subscription)),
                       s));
  return s;
}

Status Manager::DeleteSubscriber(const Context& ctx, const Library& library,
                                 std::string_view subscription) const {
  return client_->Do(ctx, client_->Resource(kSubscriptionsPath)
                              .WithID(library.ID)
                              .WithAction("delete")
                              .Request("POST", rest::Wrap("subscription", subscription)));
}

// ---- Items ----

Result<std::string> Manager::CreateLibraryItem(const Context& ctx, const Item& item) const {
  createItemSpec spec{item.Name, item.Description, item.LibraryID, item.Type};
  std::string id;
  ZT_CHECK(
      client_->Do(ctx, client_->Resource(kItemPath).Request("POST", rest::Wrap("create_spec", spec)), id));
  return id;
}

Result<std::string> Manager::CopyLibraryItem(const Context& ctx, const Item& source,
                                             const Item& destination) const {
  std::string id;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kItemPath).WithID(source.ID).WithAction("copy").Request(
                           "POST", rest::Wrap("destination_create_spec", destination)),
                       id));
  return id;
}

Status Manager::SyncLibraryItem(const Context& ctx, const Item& item, bool force) const {
  return client_->Do(ctx, client_->Resource(kSubscribedItemPath)
                              .WithID(item.ID)
                              .WithAction("sync")
                              .Request("POST", rest::Wrap("force_sync_content", force)));
}

Status Manager::PublishLibraryItem(const Context& ctx, const Item& item, bool force,
                                   const std::vector<std::string>& subscriptions) const {
  internal::SubscriptionItemDestinationSpec spec{force, internal::Destinations(subscriptions)};
  return client_->Do(
      ctx, client_->Resource(kItemPath).WithID(item.ID).WithAction("publish").Request("POST", spec));
}

Status Manager::UpdateLibraryItem(const Context& ctx, const Item& item) const {
  updateSpec spec{item.Name, item.Description};
  return client_->Do(
      ctx, client_->Resource(kItemPath).WithID(item.ID).Request("PATCH", rest::Wrap("update_spec", spec)));
}

Status Manager::DeleteLibraryItem(const Context& ctx, const Item& item) const {
  return client_->Do(ctx, client_->Resource(kItemPath).WithID(item.ID).Request("DELETE"));
}

Result<std::vector<std::string>> Manager::ListLibraryItems(const Context& ctx,
                                                           std::string_view libraryID) const {
  std::vector<std::string> ids;
  ZT_CHECK(
      client_->Do(ctx, client_->Resource(kItemPath).WithParam("library_id", libraryID).Request("GET"), ids));
  return ids;
}

Result<Item> Manager::GetLibraryItem(const Context& ctx, std::string_view id) const {
  Item item;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kItemPath).WithID(id).Request("GET"), item));
  return item;
}

Result<std::vector<Item>> Manager::GetLibraryItems(const Context& ctx, std::string_view libraryID) const {
  auto ids = ListLibraryItems(ctx, libraryID);
  if (!ids) return errors::Failf("get library items failed for: {}", ids.error().Message());
  std::vector<Item> out;
  out.reserve(ids->size());
  for (const std::string& id : *ids) {
    auto item = GetLibraryItem(ctx, id);
    if (!item) return errors::Failf("get library item for {} failed for {}", id, item.error().Message());
    out.push_back(std::move(*item));
  }
  return out;
}

Result<std::vector<std::string>> Manager::FindLibraryItems(const Context& ctx, const FindItem& search) const {
  std::vector<std::string> ids;
  ZT_CHECK(client_->Do(
      ctx, client_->Resource(kItemPath).WithAction("find").Request("POST", rest::Wrap("spec", search)), ids));
  return ids;
}

// ---- Files of an item ----

Result<std::vector<File>> Manager::ListLibraryItemFiles(const Context& ctx, std::string_view itemID) const {
  std::vector<File> files;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kFilePath).WithParam("library_item_id", itemID).Request("GET"),
                       files));
  return files;
}

Result<File> Manager::GetLibraryItemFile(const Context& ctx, std::string_view itemID,
                                         std::string_view name) const {
  File f;
  ZT_CHECK(client_->Do(
      ctx,
      client_->Resource(kFilePath).WithID(itemID).WithAction("get").Request("POST", rest::Wrap("name", name)),
      f));
  return f;
}

// ---- Record rules ----

void Library::Patch(const Library& src) {
  if (!src.Name.empty()) Name = src.Name;
  if (!src.Description.empty()) Description = src.Description;
  if (!src.Version.empty()) Version = src.Version;
}

void Item::Patch(const Item& src) {
  if (!src.Name.empty()) Name = src.Name;
  if (!src.Description.empty()) Description = src.Description;
  if (!src.Type.empty()) Type = src.Type;
  if (!src.Version.empty()) Version = src.Version;
}

}  // namespace zt::trelkit::rellum::library
