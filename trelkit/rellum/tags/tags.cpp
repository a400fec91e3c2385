#include "trelkit/rellum/tags/tags.h"

#include <map>

#include <fmt/format.h>

#include "platform/fmt/quote.h"

namespace zt::trelkit::rellum::tags {

// ---- Records -------------------------------------------------------------------------------------

bool Category::hasType(std::string_view name) const {
  for (const std::string& t : AssociableTypes) {
    if (t == name) return true;
  }
  return false;
}

void Category::Patch(const Category& src) {
  if (!src.Name.empty()) Name = src.Name;
  if (!src.Description.empty()) Description = src.Description;
  if (!src.Cardinality.empty()) Cardinality = src.Cardinality;
  for (const std::string& t : src.AssociableTypes) {
    if (!hasType(t)) AssociableTypes.push_back(t);
  }
}

void Tag::Patch(const Tag& src) {
  if (!src.Name.empty()) Name = src.Name;
  if (!src.Description.empty()) Description = src.Description;
  if (!src.CategoryID.empty()) CategoryID = src.CategoryID;
}

std::string BatchErrors::Error() const {
  std::string out;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("[error: {} type: {} reason: {}]", i, Items[i].Type, Items[i].Message);
  }
  return out;
}

bool isName(std::string_view id) {
  return !(id.size() >= 4 && id.substr(0, 4) == "urn:");
}

// ---- Bodies --------------------------------------------------------------------------------------

namespace {

// The create bodies: every member written, the associable types as [] when empty (never null).
struct categoryCreate {
  std::string Name, Description, Cardinality;
  std::vector<std::string> AssociableTypes;
  static constexpr auto JSONFields() {
    return json::Fields("tags.categoryCreate", json::Field("name", &categoryCreate::Name),
                        json::Field("description", &categoryCreate::Description),
                        json::Field("cardinality", &categoryCreate::Cardinality),
                        json::Field("associable_types", &categoryCreate::AssociableTypes));
  }
};

struct tagCreate {
  std::string Name, Description, CategoryID;
  static constexpr auto JSONFields() {
    return json::Fields("tags.tagCreate", json::Field("name", &tagCreate::Name),
                        json::Field("description", &tagCreate::Description),
                        json::Field("category_id", &tagCreate::CategoryID));
  }
};

struct objectsBody {
  std::vector<AssociatedObject> objects;
  static constexpr auto JSONFields() {
    return json::Fields("tags.objectsBody",
                        json::Field("object_ids", &objectsBody::objects, json::kNullIfEmpty));
  }
};

struct batchBody {
  AssociatedObject object;
  std::vector<std::string> tagIDs;
  static constexpr auto JSONFields() {
    return json::Fields("tags.batchBody", json::Field("object_id", &batchBody::object),
                        json::Field("tag_ids", &batchBody::tagIDs, json::kNullIfEmpty));
  }
};

struct tagIDsBody {
  std::vector<std::string> ids;
  static constexpr auto JSONFields() {
    return json::Fields("tags.tagIDsBody", json::Field("tag_ids", &tagIDsBody::ids, json::kNullIfEmpty));
  }
};

std::vector<AssociatedObject> toObjects(const std::vector<MOR>& refs) {
  std::vector<AssociatedObject> out;
  out.reserve(refs.size());
  for (const MOR& r : refs)
    out.push_back(internal::ToAssociatedObject(r));
  return out;
}

// Go's %s of a list: "[a b]".
template <class T, class F>
std::string listText(const std::vector<T>& items, F text) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += text(items[i]);
  }
  return out + "]";
}

Error wrapf(const Error& cause, std::string text) {
  return errors::WithCause(std::move(text), cause);
}

// GET of a list of identifiers, or of one record by identifier.
Result<std::vector<std::string>> listIDs(const Context& ctx, rest::Client& c, std::string_view path) {
  std::vector<std::string> ids;
  ZT_CHECK(c.Do(ctx, c.Resource(path).Request("GET"), ids));
  return ids;
}
template <class T>
Result<T> getByID(const Context& ctx, rest::Client& c, std::string_view path, std::string_view id) {
  T out;
  ZT_CHECK(c.Do(ctx, c.Resource(path).WithID(id).Request("GET"), out));
  return out;
}

// Tags fetched at most once each.
class tagCache {
 public:
  tagCache(Manager& m, const Context& ctx) : m_(m), ctx_(ctx) {}
  // The tag; a failure gives "get tag %s: %s".
  Result<Tag> Get(const std::string& id) {
    auto it = tags_.find(id);
    if (it == tags_.end()) {
      auto t = m_.GetTag(ctx_, id);
      if (!t) return errors::Fail(wrapf(t.error(), fmt::format("get tag {}: {}", id, t.error().Message())));
      it = tags_.emplace(id, std::move(*t)).first;
    }
    return it->second;
  }

 private:
  Manager& m_;
  const Context& ctx_;
  std::map<std::string, Tag> tags_;
};

// Every tag of the list, in order; the first failure gives "get tag %s: %s".
Result<std::vector<Tag>> fetchTags(Manager& m, const Context& ctx, const std::vector<std::string>& ids) {
  tagCache cache(m, ctx);
  std::vector<Tag> out;
  for (const std::string& id : ids) {
    ZT_TRY(Tag t, cache.Get(id));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// ---- Categories ----------------------------------------------------------------------------------

Result<std::string> Manager::CreateCategory(const Context& ctx, const Category& c) {
  std::string id;
  auto req =
      Client->Resource(kCategoryPath)
          .Request("POST", rest::Wrap("create_spec", categoryCreate{c.Name, c.Description, c.Cardinality,
                                                                    c.AssociableTypes}));
  ZT_CHECK(Client->Do(ctx, std::move(req), id));
  return id;
}

Status Manager::UpdateCategory(const Context& ctx, const Category& c) {
  Category spec{.Name = c.Name,
                .Description = c.Description,
                .Cardinality = c.Cardinality,
                .AssociableTypes = c.AssociableTypes};
  auto req = Client->Resource(kCategoryPath).WithID(c.ID).Request("PATCH", rest::Wrap("update_spec", spec));
  return Client->Do(ctx, std::move(req));
}

Status Manager::DeleteCategory(const Context& ctx, const Category& c) {
  return Client->Do(ctx, Client->Resource(kCategoryPath).WithID(c.ID).Request("DELETE"));
}

Result<Category> Manager::GetCategory(const Context& ctx, std::string_view id) {
  if (isName(id)) {
    ZT_TRY(std::vector<Category> all, GetCategories(ctx));
    for (Category& c : all) {
      if (c.Name == id) return std::move(c);
    }
  }
  return getByID<Category>(ctx, *Client, kCategoryPath, id);
}

Result<std::vector<std::string>> Manager::ListCategories(const Context& ctx) {
  return listIDs(ctx, *Client, kCategoryPath);
}

Result<std::vector<Category>> Manager::GetCategories(const Context& ctx) {
  auto ids = ListCategories(ctx);
  if (!ids)
    return errors::Fail(wrapf(ids.error(), fmt::format("list categories: {}", ids.error().Message())));
  std::vector<Category> out;
  for (const std::string& id : *ids) {
    auto c = GetCategory(ctx, id);
    if (!c) {
      // The category went away between the two calls.
      if (c.error().Message().find("Not Found") != std::string::npos) continue;
      return errors::Fail(wrapf(c.error(), fmt::format("get category {}: {}", id, c.error().Message())));
    }
    out.push_back(std::move(*c));
  }
  return out;
}

// ---- Tags ----------------------------------------------------------------------------------------

Result<std::string> Manager::CreateTag(const Context& ctx, const Tag& t) {
  std::string categoryID = t.CategoryID;
  if (isName(categoryID)) {
    ZT_TRY(Category c, GetCategory(ctx, categoryID));
    categoryID = c.ID;
  }
  std::string id;
  auto req = Client->Resource(kTagPath).Request(
      "POST", rest::Wrap("create_spec", tagCreate{t.Name, t.Description, categoryID}));
  ZT_CHECK(Client->Do(ctx, std::move(req), id));
  return id;
}

Status Manager::UpdateTag(const Context& ctx, const Tag& t) {
  Tag spec{.Description = t.Description, .Name = t.Name};
  auto req = Client->Resource(kTagPath).WithID(t.ID).Request("PATCH", rest::Wrap("update_spec", spec));
  return Client->Do(ctx, std::move(req));
}

Status Manager::DeleteTag(const Context& ctx, const Tag& t) {
  return Client->Do(ctx, Client->Resource(kTagPath).WithID(t.ID).Request("DELETE"));
}

Result<Tag> Manager::GetTag(const Context& ctx, std::string_view id) {
  if (isName(id)) {
    ZT_TRY(std::vector<Tag> all, GetTags(ctx));
    for (Tag& t : all) {
      if (t.Name == id) return std::move(t);
    }
  }
  return getByID<Tag>(ctx, *Client, kTagPath, id);
}

Result<std::vector<std::string>> Manager::ListTags(const Context& ctx) {
  return listIDs(ctx, *Client, kTagPath);
}

Result<std::vector<Tag>> Manager::GetTags(const Context& ctx) {
  auto ids = ListTags(ctx);
  if (!ids)
    return errors::Fail(wrapf(ids.error(), fmt::format("get tags failed for: {}", ids.error().Message())));
  std::vector<Tag> out;
  for (const std::string& id : *ids) {
    auto t = GetTag(ctx, id);
    if (!t)
      return errors::Fail(
          wrapf(t.error(), fmt::format("get category {} failed for {}", id, t.error().Message())));
    out.push_back(std::move(*t));
  }
  return out;
}

Result<std::vector<std::string>> Manager::ListTagsForCategory(const Context& ctx, std::string_view category) {
  std::string id(category);
  if (isName(id)) {
    ZT_TRY(Category c, GetCategory(ctx, id));
    id = c.ID;
  }
  std::vector<std::string> ids;
  auto req = Client->Resource(kTagPath)
                 .WithID(id)
                 .WithAction("list-tags-for-category")
                 .Request("POST", rest::Wrap("category_id", id));
  ZT_CHECK(Client->Do(ctx, std::move(req), ids));
  return ids;
}

Result<std::vector<Tag>> Manager::GetTagsForCategory(const Context& ctx, std::string_view category) {
  ZT_TRY(std::vector<std::string> ids, ListTagsForCategory(ctx, category));
  return fetchTags(*this, ctx, ids);
}

Result<Tag> Manager::GetTagForCategory(const Context& ctx, std::string_view id, std::string_view category) {
  if (category.empty()) return GetTag(ctx, id);
  ZT_TRY(std::vector<std::string> ids, ListTagsForCategory(ctx, category));
  for (const std::string& tid : ids) {
    auto t = GetTag(ctx, tid);
    if (!t) {
      return errors::Fail(wrapf(
          t.error(), fmt::format("get tag for category {} {}: {}", category, tid, t.error().Message())));
    }
    if (t->ID == id || t->Name == id) return std::move(*t);
  }
  return errors::Failf("tag {} not found in category {}", platform::gofmt::Quote(id),
                       platform::gofmt::Quote(category));
}

// ---- Associations --------------------------------------------------------------------------------

Result<std::string> Manager::tagID(const Context& ctx, std::string_view id) {
  if (!isName(id)) return std::string(id);
  ZT_TRY(Tag t, GetTag(ctx, id));
  return t.ID;
}

Status Manager::attachment(const Context& ctx, std::string_view tag, std::string_view action,
                           const MOR& ref) {
  ZT_TRY(std::string id, tagID(ctx, tag));
  auto req = Client->Resource(kAssociationPath)
                 .WithID(id)
                 .WithAction(action)
                 .Request("POST", internal::NewAssociation(ref));
  return Client->Do(ctx, std::move(req));
}

Status Manager::AttachTag(const Context& ctx, std::string_view tag, const MOR& ref) {
  return attachment(ctx, tag, "attach", ref);
}

Status Manager::DetachTag(const Context& ctx, std::string_view tag, const MOR& ref) {
  return attachment(ctx, tag, "detach", ref);
}

Status Manager::AttachTagToMultipleObjects(const Context& ctx, std::string_view tag,
                                           const std::vector<MOR>& refs) {
  ZT_TRY(std::string id, tagID(ctx, tag));
  auto req = Client->Resource(kAssociationPath)
                 .WithID(id)
                 .WithAction("attach-tag-to-multiple-objects")
                 .Request("POST", objectsBody{toObjects(refs)});
  return Client->Do(ctx, std::move(req));
}

Status Manager::batch(const Context& ctx, std::string_view action, const std::vector<std::string>& tagIDs,
                      const MOR& ref) {
  for (const std::string& id : tagIDs) {
    if (isName(id)) return errors::Failf("specified tag is not a URN: {}", platform::gofmt::Quote(id));
  }
  batchResponse res;
  auto req = Client->Resource(kAssociationPath)
                 .WithAction(action)
                 .Request("POST", batchBody{internal::ToAssociatedObject(ref), tagIDs});
  ZT_CHECK(Client->Do(ctx, std::move(req), res));
  if (res.Success) return {};
  // A failed batch without any error entry still fails.
  if (res.Errors.Items.empty()) return errors::Failf("invalid batch error");
  return errors::Fail(errors::New(res.Errors.Error(), res.Errors));
}

Status Manager::AttachMultipleTagsToObject(const Context& ctx, const std::vector<std::string>& tagIDs,
                                           const MOR& ref) {
  return batch(ctx, "attach-multiple-tags-to-object", tagIDs, ref);
}

Status Manager::DetachMultipleTagsFromObject(const Context& ctx, const std::vector<std::string>& tagIDs,
                                             const MOR& ref) {
  return batch(ctx, "detach-multiple-tags-from-object", tagIDs, ref);
}

Result<std::vector<std::string>> Manager::ListAttachedTags(const Context& ctx, const MOR& ref) {
  std::vector<std::string> ids;
  auto req = Client->Resource(kAssociationPath)
                 .WithAction("list-attached-tags")
                 .Request("POST", internal::NewAssociation(ref));
  ZT_CHECK(Client->Do(ctx, std::move(req), ids));
  return ids;
}

Result<std::vector<Tag>> Manager::GetAttachedTags(const Context& ctx, const MOR& ref) {
  auto ids = ListAttachedTags(ctx, ref);
  if (!ids) {
    return errors::Fail(
        wrapf(ids.error(), fmt::format("get attached tags {}: {}", ref.String(), ids.error().Message())));
  }
  return fetchTags(*this, ctx, *ids);
}

Result<std::vector<AssociatedObject>> Manager::ListAttachedObjects(const Context& ctx, std::string_view tag) {
  ZT_TRY(std::string id, tagID(ctx, tag));
  std::vector<AssociatedObject> objects;
  auto req = Client->Resource(kAssociationPath)
                 .WithID(id)
                 .WithAction("list-attached-objects")
                 .Request("POST", nullptr);
  ZT_CHECK(Client->Do(ctx, std::move(req), objects));
  return objects;
}

Result<std::vector<AttachedObjects>> Manager::ListAttachedObjectsOnTags(
    const Context& ctx, const std::vector<std::string>& tags) {
  tagIDsBody body;
  for (const std::string& t : tags) {
    ZT_TRY(std::string id, tagID(ctx, t));
    body.ids.push_back(std::move(id));
  }
  std::vector<AttachedObjects> out;
  auto req =
      Client->Resource(kAssociationPath).WithAction("list-attached-objects-on-tags").Request("POST", body);
  ZT_CHECK(Client->Do(ctx, std::move(req), out));
  return out;
}

Result<std::vector<AttachedObjects>> Manager::GetAttachedObjectsOnTags(const Context& ctx,
                                                                       const std::vector<std::string>& tags) {
  auto entries = ListAttachedObjectsOnTags(ctx, tags);
  if (!entries) {
    std::string list = listText(tags, [](const std::string& s) { return s; });
    return errors::Fail(
        wrapf(entries.error(), fmt::format("list attached objects {}: {}", list, entries.error().Message())));
  }
  tagCache cache(*this, ctx);
  for (AttachedObjects& e : *entries) {
    ZT_TRY(e.Tag, cache.Get(e.TagID));
  }
  return std::move(*entries);
}

Result<std::vector<AttachedTags>> Manager::ListAttachedTagsOnObjects(const Context& ctx,
                                                                     const std::vector<MOR>& refs) {
  std::vector<AttachedTags> out;
  auto req = Client->Resource(kAssociationPath)
                 .WithAction("list-attached-tags-on-objects")
                 .Request("POST", objectsBody{toObjects(refs)});
  ZT_CHECK(Client->Do(ctx, std::move(req), out));
  return out;
}

Result<std::vector<AttachedTags>> Manager::GetAttachedTagsOnObjects(const Context& ctx,
                                                                    const std::vector<MOR>& refs) {
  auto entries = ListAttachedTagsOnObjects(ctx, refs);
  if (!entries) {
    std::string list = listText(refs, [](const MOR& r) { return r.String(); });
    return errors::Fail(
        wrapf(entries.error(), fmt::format("list attached tags {}: {}", list, entries.error().Message())));
  }
  tagCache cache(*this, ctx);
  for (AttachedTags& e : *entries) {
    for (const std::string& id : e.TagIDs) {
      ZT_TRY(Tag t, cache.Get(id));
      e.Tags.push_back(std::move(t));
    }
  }
  return std::move(*entries);
}

}  // namespace zt::trelkit::rellum::tags
