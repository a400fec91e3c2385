#include "testing/restfake/tagging.h"

#include <algorithm>
#include <mutex>

namespace zt::test::restfake {

namespace {

constexpr std::string_view kTaggingBase = "/rest/com/brannix/omnex/tagging";

json::Value texts(const std::vector<std::string>& v) {
  json::Value::Array a;
  for (const std::string& s : v)
    a.emplace_back(s);
  return json::Value(std::move(a));
}

json::Value object(const Tagging::Object& o) {
  json::Value v;
  v.Set("type", o.first);
  v.Set("id", o.second);
  return v;
}

std::optional<Tagging::Object> readObject(const json::Value* v) {
  if (v == nullptr || !v->IsObject()) return std::nullopt;
  return Tagging::Object{Text(*v, "type"), Text(*v, "id")};
}

std::vector<Tagging::Object> readObjects(const json::Value& body, std::string_view key) {
  std::vector<Tagging::Object> out;
  const json::Value* list = Find(body, key);
  if (list == nullptr || !list->IsArray()) return out;
  for (const json::Value& e : *list->GetArray()) {
    if (auto o = readObject(&e)) out.push_back(*o);
  }
  return out;
}

Reply badRequest(std::string_view what) {
  return Error(400, std::string("{\"type\":\"com.brannix.omnex.invalid_argument\",\"messages\":[\"") +
                        std::string(what) + "\"]}");
}

}  // namespace

std::string Tagging::AddCategory(Category c) {
  std::lock_guard l(mu_);
  if (c.id.empty()) c.id = "urn:brannix:omnex:TaggingCategory:" + RandomID() + ":GLOBAL";
  categoryOrder_.push_back(c.id);
  std::string id = c.id;
  categories_[id] = std::move(c);
  return id;
}

std::string Tagging::AddTag(Tag t) {
  std::lock_guard l(mu_);
  if (t.id.empty()) t.id = "urn:brannix:omnex:TaggingTag:" + RandomID() + ":GLOBAL";
  tagOrder_.push_back(t.id);
  std::string id = t.id;
  tags_[id] = std::move(t);
  return id;
}

std::vector<Tagging::Object> Tagging::Attached(const std::string& tag) const {
  std::lock_guard l(mu_);
  auto it = attached_.find(tag);
  if (it == attached_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void Tagging::Register(Server& s) {
  std::string cat = std::string(kTaggingBase) + "/category";
  std::string tag = std::string(kTaggingBase) + "/tag";
  std::string assoc = std::string(kTaggingBase) + "/tag-association";

  auto categoryJSON = [](const Category& c) {
    json::Value v;
    v.Set("id", c.id);
    v.Set("name", c.name);
    v.Set("description", c.description);
    v.Set("cardinality", c.cardinality);
    v.Set("associable_types", texts(c.types));
    v.Set("used_by", json::Value(json::Value::Array{}));
    return v;
  };
  auto tagJSON = [](const Tag& t) {
    json::Value v;
    v.Set("id", t.id);
    v.Set("name", t.name);
    v.Set("description", t.description);
    v.Set("category_id", t.category);
    v.Set("used_by", json::Value(json::Value::Array{}));
    return v;
  };

  // Categories.
  s.Handle({"POST", cat}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body) return badRequest("body");
    const json::Value* spec = Find(*body, "create_spec");
    if (spec == nullptr || Text(*spec, "name").empty()) return badRequest("create_spec.name");
    std::string id = AddCategory({"", Text(*spec, "name"), Text(*spec, "description"),
                                  Text(*spec, "cardinality"), Texts(*spec, "associable_types")});
    return Value(json::Value(id));
  });
  s.Handle({"GET", cat}, [this](Exchange&) {
    std::lock_guard l(mu_);
    return Value(texts(categoryOrder_));
  });
  s.Handle({"GET", cat + "/id:{id}"}, [this, categoryJSON](Exchange& x) {
    std::lock_guard l(mu_);
    auto it = categories_.find(x.params["id"]);
    if (it == categories_.end()) return Status(404);
    return Value(categoryJSON(it->second));
  });
  s.Handle({"PATCH", cat + "/id:{id}"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body || Find(*body, "update_spec") == nullptr) return badRequest("update_spec");
    const json::Value& spec = *Find(*body, "update_spec");
    std::lock_guard l(mu_);
    auto it = categories_.find(x.params["id"]);
    if (it == categories_.end()) return Status(404);
    if (auto n = Text(spec, "name"); !n.empty()) it->second.name = n;
    if (auto d = Text(spec, "description"); !d.empty()) it->second.description = d;
    if (auto c = Text(spec, "cardinality"); !c.empty()) it->second.cardinality = c;
    if (Find(spec, "associable_types") != nullptr) it->second.types = Texts(spec, "associable_types");
    return Status(200);
  });
  s.Handle({"DELETE", cat + "/id:{id}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (categories_.erase(x.params["id"]) == 0) return Status(404);
    std::erase(categoryOrder_, x.params["id"]);
    return Status(200);
  });

  // Tags.
  s.Handle({"POST", tag}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body) return badRequest("body");
    const json::Value* spec = Find(*body, "create_spec");
    if (spec == nullptr || Text(*spec, "name").empty()) return badRequest("create_spec.name");
    std::string category = Text(*spec, "category_id");
    {
      std::lock_guard l(mu_);
      if (!categories_.contains(category)) return Status(404);
    }
    return Value(json::Value(AddTag({"", Text(*spec, "name"), Text(*spec, "description"), category})));
  });
  s.Handle({"GET", tag}, [this](Exchange&) {
    std::lock_guard l(mu_);
    return Value(texts(tagOrder_));
  });
  s.Handle({"GET", tag + "/id:{id}"}, [this, tagJSON](Exchange& x) {
    std::lock_guard l(mu_);
    auto it = tags_.find(x.params["id"]);
    if (it == tags_.end()) return Status(404);
    return Value(tagJSON(it->second));
  });
  s.Handle({"PATCH", tag + "/id:{id}"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body || Find(*body, "update_spec") == nullptr) return badRequest("update_spec");
    const json::Value& spec = *Find(*body, "update_spec");
    std::lock_guard l(mu_);
    auto it = tags_.find(x.params["id"]);
    if (it == tags_.end()) return Status(404);
    if (auto n = Text(spec, "name"); !n.empty()) it->second.name = n;
    if (auto d = Text(spec, "description"); !d.empty()) it->second.description = d;
    return Status(200);
  });
  s.Handle({"DELETE", tag + "/id:{id}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (tags_.erase(x.params["id"]) == 0) return Status(404);
    std::erase(tagOrder_, x.params["id"]);
    attached_.erase(x.params["id"]);
    return Status(200);
  });
  s.Handle({"POST", tag + "/id:{id}", "list-tags-for-category"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body || Text(*body, "category_id") != x.params["id"]) return badRequest("category_id");
    std::lock_guard l(mu_);
    if (!categories_.contains(x.params["id"])) return Status(404);
    std::vector<std::string> ids;
    for (const std::string& id : tagOrder_) {
      if (tags_[id].category == x.params["id"]) ids.push_back(id);
    }
    return Value(texts(ids));
  });

  // Attachments.
  auto attachOne = [this](Exchange& x, bool attach) {
    auto body = x.Body();
    std::optional<Object> o = body ? readObject(Find(*body, "object_id")) : std::nullopt;
    if (!o) return badRequest("object_id");
    std::lock_guard l(mu_);
    if (!tags_.contains(x.params["id"])) return Status(404);
    if (attach) {
      attached_[x.params["id"]].insert(*o);
    } else {
      attached_[x.params["id"]].erase(*o);
    }
    return Status(200);
  };
  s.Handle({"POST", assoc + "/id:{id}", "attach"}, [attachOne](Exchange& x) { return attachOne(x, true); });
  s.Handle({"POST", assoc + "/id:{id}", "detach"}, [attachOne](Exchange& x) { return attachOne(x, false); });
  s.Handle({"POST", assoc + "/id:{id}", "attach-tag-to-multiple-objects"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body) return badRequest("body");
    std::lock_guard l(mu_);
    if (!tags_.contains(x.params["id"])) return Status(404);
    for (const Object& o : readObjects(*body, "object_ids"))
      attached_[x.params["id"]].insert(o);
    return Status(200);
  });
  s.Handle({"POST", assoc + "/id:{id}", "list-attached-objects"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (!tags_.contains(x.params["id"])) return Status(404);
    json::Value::Array a;
    for (const Object& o : attached_[x.params["id"]])
      a.push_back(object(o));
    return Value(json::Value(std::move(a)));
  });
  auto batch = [this](Exchange& x, bool attach) {
    auto body = x.Body();
    std::optional<Object> o = body ? readObject(Find(*body, "object_id")) : std::nullopt;
    if (!o) return badRequest("object_id");
    std::lock_guard l(mu_);
    json::Value::Array errs;
    for (const std::string& id : Texts(*body, "tag_ids")) {
      if (!tags_.contains(id)) {
        json::Value e;
        e.Set("id", "com.brannix.omnex.not_found");
        e.Set("default_message", "Tag " + id + " not found");
        errs.push_back(std::move(e));
        continue;
      }
      if (attach) {
        attached_[id].insert(*o);
      } else {
        attached_[id].erase(*o);
      }
    }
    json::Value res;
    res.Set("success", errs.empty());
    if (!errs.empty()) res.Set("error_messages", json::Value(std::move(errs)));
    return Value(res);
  };
  s.Handle({"POST", assoc, "attach-multiple-tags-to-object"},
           [batch](Exchange& x) { return batch(x, true); });
  s.Handle({"POST", assoc, "detach-multiple-tags-from-object"},
           [batch](Exchange& x) { return batch(x, false); });
  s.Handle({"POST", assoc, "list-attached-tags"}, [this](Exchange& x) {
    auto body = x.Body();
    std::optional<Object> o = body ? readObject(Find(*body, "object_id")) : std::nullopt;
    if (!o) return badRequest("object_id");
    std::lock_guard l(mu_);
    std::vector<std::string> ids;
    for (const std::string& id : tagOrder_) {
      if (attached_[id].contains(*o)) ids.push_back(id);
    }
    return Value(texts(ids));
  });
  s.Handle({"POST", assoc, "list-attached-objects-on-tags"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body) return badRequest("body");
    std::lock_guard l(mu_);
    json::Value::Array out;
    for (const std::string& id : Texts(*body, "tag_ids")) {
      if (!tags_.contains(id)) continue;
      json::Value e;
      e.Set("tag_id", id);
      json::Value::Array objs;
      for (const Object& o : attached_[id])
        objs.push_back(object(o));
      e.Set("object_ids", json::Value(std::move(objs)));
      out.push_back(std::move(e));
    }
    return Value(json::Value(std::move(out)));
  });
  s.Handle({"POST", assoc, "list-attached-tags-on-objects"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body) return badRequest("body");
    std::lock_guard l(mu_);
    json::Value::Array out;
    for (const Object& o : readObjects(*body, "object_ids")) {
      std::vector<std::string> ids;
      for (const std::string& id : tagOrder_) {
        if (attached_[id].contains(o)) ids.push_back(id);
      }
      json::Value e;
      e.Set("object_id", object(o));
      e.Set("tag_ids", texts(ids));
      out.push_back(std::move(e));
    }
    return Value(json::Value(std::move(out)));
  });
}

}  // namespace zt::test::restfake
