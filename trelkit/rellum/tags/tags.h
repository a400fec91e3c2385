// The tagging client: tag categories, tags and their attachment to objects, through the REST
// tagging service ("/rest/com/brannix/omnex/tagging/...").
//
//   tags::Manager m(restClient);
//   ZT_TRY(std::string cat, m.CreateCategory(ctx, {.Name = "ha", .Cardinality = "SINGLE"}));
//   ZT_TRY(tags::Tag t, m.GetTagForCategory(ctx, "control-plane", "ha"));
//   ZT_CHECK(m.AttachTag(ctx, t.ID, vm.Reference()));
//
// Arguments named "identifier or name" take a URN ("urn:...") as an identifier; any other text is
// a name, resolved by listing and fetching every record (expensive: pass identifiers when known).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/internal/internal.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::rellum::tags {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;
using internal::AssociatedObject;
using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kCategoryPath = "/com/brannix/omnex/tagging/category";
inline constexpr std::string_view kTagPath = "/com/brannix/omnex/tagging/tag";
inline constexpr std::string_view kAssociationPath = "/com/brannix/omnex/tagging/tag-association";

// Every member is left out of JSON when empty.
struct Category {
  std::string ID{};  // a URN
  std::string Name{};
  std::string Description{};
  std::string Cardinality{};  // the server's value ("SINGLE", ...), passed through
  std::vector<std::string> AssociableTypes{};
  std::vector<std::string> UsedBy{};

  // Whether AssociableTypes holds exactly name.
  bool hasType(std::string_view name) const;
  // Takes the source's non-empty name, description and cardinality, and appends the source's
  // associable types that this one lacks.
  void Patch(const Category& src);

  static constexpr auto JSONFields() {
    return json::Fields("tags.Category", json::Field("id", &Category::ID, json::kOmitEmpty),
                        json::Field("name", &Category::Name, json::kOmitEmpty),
                        json::Field("description", &Category::Description, json::kOmitEmpty),
                        json::Field("cardinality", &Category::Cardinality, json::kOmitEmpty),
                        json::Field("associable_types", &Category::AssociableTypes, json::kOmitEmpty),
                        json::Field("used_by", &Category::UsedBy, json::kOmitEmpty));
  }
};

struct Tag {
  std::string ID{};  // a URN
  std::string Description{};
  std::string Name{};
  std::string CategoryID{};
  std::vector<std::string> UsedBy{};

  // Takes the source's non-empty name, description and category.
  void Patch(const Tag& src);

  static constexpr auto JSONFields() {
    return json::Fields("tags.Tag", json::Field("id", &Tag::ID, json::kOmitEmpty),
                        json::Field("description", &Tag::Description, json::kOmitEmpty),
                        json::Field("name", &Tag::Name, json::kOmitEmpty),
                        json::Field("category_id", &Tag::CategoryID, json::kOmitEmpty),
                        json::Field("used_by", &Tag::UsedBy, json::kOmitEmpty));
  }
};

struct AttachedObjects {
  std::string TagID{};
  std::optional<tags::Tag> Tag{};  // left out when absent; not read from JSON
  std::vector<AssociatedObject> ObjectIDs{};

  static constexpr auto JSONFields() {
    return json::Fields("tags.AttachedObjects", json::Field("tag_id", &AttachedObjects::TagID),
                        json::Field("tag", &AttachedObjects::Tag, json::kOmitEmpty | json::kWriteOnly),
                        json::Field("object_ids", &AttachedObjects::ObjectIDs, json::kNullIfEmpty));
  }
};

struct AttachedTags {
  AssociatedObject ObjectID{};
  std::vector<std::string> TagIDs{};
  std::vector<tags::Tag> Tags{};  // left out when empty; not read from JSON

  static constexpr auto JSONFields() {
    return json::Fields("tags.AttachedTags", json::Field("object_id", &AttachedTags::ObjectID),
                        json::Field("tag_ids", &AttachedTags::TagIDs, json::kNullIfEmpty),
                        json::Field("tags", &AttachedTags::Tags, json::kOmitEmpty | json::kWriteOnly));
  }
};

struct BatchError {
  std::string Type{};
  std::string Message{};
  static constexpr auto JSONFields() {
    return json::Fields("tags.BatchError", json::Field("id", &BatchError::Type),
                        json::Field("default_message", &BatchError::Message));
  }
};

// The errors of a batch call (a JSON list); Error() gives "[error: 0 type: T reason: M],[error: 1 ...]".
struct BatchErrors {
  std::vector<BatchError> Items{};
  std::string Error() const;
  friend Status JSONDecode(const json::Value& v, BatchErrors& out, json::Where where) {
    return json::DecodeAt(v, out.Items, where);
  }
};

struct batchResponse {
  bool Success = false;
  BatchErrors Errors{};
  static constexpr auto JSONFields() {
    return json::Fields("tags.batchResponse", json::Field("success", &batchResponse::Success),
                        json::Field("error_messages", &batchResponse::Errors));
  }
};

// Whether the text is not a URN (a URN has at least four characters, the first "urn:").
bool isName(std::string_view id);

class Manager {
 public:
  explicit Manager(rest::ClientPtr c) : Client(std::move(c)) {}

  // The shared REST client (not owned).
  rest::ClientPtr Client;

  Result<std::string> CreateCategory(const Context& ctx, const Category& c);
  Status UpdateCategory(const Context& ctx, const Category& c);
  Status DeleteCategory(const Context& ctx, const Category& c);
  Result<Category> GetCategory(const Context& ctx, std::string_view id);
  Result<std::vector<std::string>> ListCategories(const Context& ctx);
  Result<std::vector<Category>> GetCategories(const Context& ctx);

  Result<std::string> CreateTag(const Context& ctx, const Tag& t);
  Status UpdateTag(const Context& ctx, const Tag& t);
  Status DeleteTag(const Context& ctx, const Tag& t);
  Result<Tag> GetTag(const Context& ctx, std::string_view id);
  Result<Tag> GetTagForCategory(const Context& ctx, std::string_view id, std::string_view category);
  Result<std::vector<std::string>> ListTags(const Context& ctx);
  Result<std::vector<Tag>> GetTags(const Context& ctx);
  Result<std::vector<std::string>> ListTagsForCategory(const Context& ctx, std::string_view category);
  Result<std::vector<Tag>> GetTagsForCategory(const Context& ctx, std::string_view category);

  Status AttachTag(const Context& ctx, std::string_view tag, const MOR& ref);
  Status DetachTag(const Context& ctx, std::string_view tag, const MOR& ref);
  Status AttachTagToMultipleObjects(const Context& ctx, std::string_view tag, const std::vector<MOR>& refs);
  // Tags must be URNs: the first that is not fails with "specified tag is not a URN: %q".
  Status AttachMultipleTagsToObject(const Context& ctx, const std::vector<std::string>& tagIDs,
                                    const MOR& ref);
  Status DetachMultipleTagsFromObject(const Context& ctx, const std::vector<std::string>& tagIDs,
                                      const MOR& ref);
  Result<std::vector<std::string>> ListAttachedTags(const Context& ctx, const MOR& ref);
  Result<std::vector<Tag>> GetAttachedTags(const Context& ctx, const MOR& ref);
  Result<std::vector<AssociatedObject>> ListAttachedObjects(const Context& ctx, std::string_view tag);
  Result<std::vector<AttachedObjects>> ListAttachedObjectsOnTags(const Context& ctx,
                                                                 const std::vector<std::string>& tags);
  Result<std::vector<AttachedObjects>> GetAttachedObjectsOnTags(const Context& ctx,
                                                                const std::vector<std::string>& tags);
  Result<std::vector<AttachedTags>> ListAttachedTagsOnObjects(const Context& ctx,
                                                              const std::vector<MOR>& refs);
  Result<std::vector<AttachedTags>> GetAttachedTagsOnObjects(const Context& ctx,
                                                             const std::vector<MOR>& refs);

 private:
  Result<std::string> tagID(const Context& ctx, std::string_view id);
  Status attachment(const Context& ctx, std::string_view tag, std::string_view action, const MOR& ref);
  Status batch(const Context& ctx, std::string_view action, const std::vector<std::string>& tagIDs,
               const MOR& ref);
};

}  // namespace zt::trelkit::rellum::tags
