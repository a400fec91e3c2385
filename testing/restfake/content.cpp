#include "testing/restfake/content.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/timex/clock.h"
#include "platform/timex/rfc3339.h"

namespace zt::test::restfake {

namespace {

constexpr std::string_view kContent = "/rest/com/brannix/content";
constexpr std::string_view kUpload = "/cls-data";

std::string now() {
  return platform::timex::FormatRFC3339(platform::timex::RealClock().Now());
}

json::Value list(const std::vector<std::string>& ids) {
  json::Value a = json::Value::Array{};
  for (const std::string& id : ids) a.Push(id);
  return a;
}

json::Value message(const std::string& text) {
  json::Value m;
  m.Set("default_message", text);
  return m;
}

bool isObject(const json::Value* v) {
  return v != nullptr && v->IsObject();
}

Reply badRequest(std::string_view what) {
  return Error(400, fmt::format("{{\"type\":\"com.brannix.omnex.std.errors.invalid_argument\",\"value\":{{"
                                "\"messages\":[{{\"default_message\":\"{}\"}}]}}}}",
                                what));
}

std::optional<int64_t> number(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  if (m == nullptr || !m->IsNumber()) return std::nullopt;
  auto i = m->GetNumber()->Int64();
  if (!i) return std::nullopt;
  return *i;
}

}  // namespace

struct Content::State {
  mutable platform::sync::Mutex mu{"restfake.Content"};
  std::string base;
  std::vector<std::string> libraryOrder;
  std::map<std::string, json::Value> libraries;
  struct Subscriber {
    std::string id;
    json::Value spec;  // the SubscriberLibrary
  };
  std::map<std::string, std::vector<Subscriber>> subscribers;  // by library
  std::vector<std::string> itemOrder;
  std::map<std::string, json::Value> items;
  std::map<std::string, std::map<std::string, json::Value>> itemFiles;  // item -> name -> file
  struct Session {
    json::Value record;
    std::map<std::string, json::Value> files;
    std::map<std::string, std::string> bytes;
    std::deque<std::string> script;
    std::string message;
    int reads = 0;
  };
  std::vector<std::string> updateOrder, downloadOrder;
  std::map<std::string, Session> updates, downloads;
  std::map<std::string, std::string> failFiles;
  std::map<std::string, std::string> vms;  // id -> name
  std::map<std::string, std::string> checkedOut;  // vm -> template item
  std::optional<json::Value> deployError;
  std::optional<json::Value> filterResponse;
  int nextVM = 1001;

  std::string newVM(std::string name) {
    std::string id = fmt::format("vm-{}", nextVM++);
    vms[id] = std::move(name);
    return id;
  }

  static void advance(Session& s) {
    ++s.reads;
    if (s.script.empty()) return;
    std::string state = s.script.front();
    if (s.script.size() > 1) s.script.pop_front();
    s.record.Set("state", state);
    if (state == "ERROR") s.record.Set("error_message", message(s.message));
  }

  std::string newItem(const std::string& library, const std::string& name, const std::string& type,
                      const std::string& description = "") {
    std::string id = RandomID();
    json::Value item;
    item.Set("id", id);
    item.Set("library_id", library);
    item.Set("name", name);
    item.Set("type", type);
    if (!description.empty()) item.Set("description", description);
    item.Set("creation_time", now());
    item.Set("content_version", "1");
    item.Set("size", 0);
    items[id] = std::move(item);
    itemOrder.push_back(id);
    return id;
  }

  bool subscribed(const json::Value& lib) const { return Text(lib, "type") == "SUBSCRIBED"; }
};

Content::Content() : s_(std::make_shared<State>()) {}
Content::~Content() = default;

void Content::Register(Server& srv) {
  auto st = s_;
  {
    std::lock_guard l(st->mu);
    st->base = srv.URL();
  }
  // Runs fn under the service's lock.
  auto H = [st](auto fn) -> Handler {
    return [st, fn](Exchange& x) {
      std::lock_guard l(st->mu);
      return fn(*st, x);
    };
  };
  // Runs fn with the parsed body (400 for a malformed one).
  auto B = [st](auto fn) -> Handler {
    return [st, fn](Exchange& x) {
      auto body = x.Body();
      if (!body) return badRequest("malformed body");
      std::lock_guard l(st->mu);
      return fn(*st, x, *body);
    };
  };
  const std::string lib = std::string(kContent) + "/library";
  const std::string local = std::string(kContent) + "/local-library";
  const std::string subscribed = std::string(kContent) + "/subscribed-library";
  const std::string subs = lib + "/subscriptions";
  const std::string item = lib + "/item";
  const std::string update = item + "/update-session";
  const std::string download = item + "/download-session";
  const std::string updateFile = item + "/updatesession/file";
  const std::string downloadFile = item + "/downloadsession/file";
  const std::string ovf = "/rest/com/brannix/corvel/ovf/library-item";
  const std::string tmpl = "/rest/corvel/vm-template/library-items";

  // ---- Libraries ----
  srv.Handle({"POST", lib, "find"}, B([](State& s, Exchange&, const json::Value& body) {
    const json::Value* spec = body.Find("spec");
    if (!isObject(spec)) return badRequest("spec required");
    std::string name = Text(*spec, "name"), type = Text(*spec, "type");
    std::vector<std::string> ids;
    for (const std::string& id : s.libraryOrder) {
      const json::Value& l = s.libraries[id];
      if (!name.empty() && Text(l, "name") != name) continue;
      if (!type.empty() && Text(l, "type") != type) continue;
      ids.push_back(id);
    }
    return Value(list(ids));
  }));
  auto create = [](bool isSubscribed) {
    return [isSubscribed](State& s, Exchange&, const json::Value& body) {
      const json::Value* spec = body.Find("create_spec");
      if (!isObject(spec)) return badRequest("create_spec required");
      json::Value l = *spec;
      if (Text(l, "name").empty()) return badRequest("name required");
      if (isSubscribed) {
        const json::Value* sub = l.Find("subscription_info");
        if (!isObject(sub) || Text(*sub, "subscription_url").empty()) return badRequest("subscription_info required");
        l.Set("type", "SUBSCRIBED");
      } else if (Text(l, "type").empty() || Text(l, "type") == "SUBSCRIBED") {
        l.Set("type", "LOCAL");
      }
      std::string id = RandomID();
      l.Set("id", id);
      l.Set("creation_time", now());
      s.libraries[id] = std::move(l);
      s.libraryOrder.push_back(id);
      return Value(json::Value(id));
    };
  };
  srv.Handle({"POST", local}, B(create(false)));
  srv.Handle({"POST", subscribed}, B(create(true)));
  srv.Handle({"POST", subscribed + "/id:{id}", "sync"}, H([](State& s, Exchange& x) {
    auto it = s.libraries.find(x.params["id"]);
    if (it == s.libraries.end() || !s.subscribed(it->second)) return Status(404);
    it->second.Set("last_sync_time", now());
    return Status(200);
  }));
  srv.Handle({"POST", local + "/id:{id}", "publish"}, B([](State& s, Exchange& x, const json::Value&) {
    auto it = s.libraries.find(x.params["id"]);
    if (it == s.libraries.end() || s.subscribed(it->second)) return Status(404);
    return Status(200);
  }));
  srv.Handle({"PATCH", lib + "/id:{id}"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.libraries.find(x.params["id"]);
    if (it == s.libraries.end()) return Status(404);
    const json::Value* spec = body.Find("update_spec");
    if (!isObject(spec)) return badRequest("update_spec required");
    for (const auto& [k, v] : *spec->GetObject()) it->second.Set(k, v);
    it->second.Set("last_modified_time", now());
    return Status(200);
  }));
  auto remove = [](bool isSubscribed) {
    return [isSubscribed](State& s, Exchange& x) {
      auto it = s.libraries.find(x.params["id"]);
      if (it == s.libraries.end() || s.subscribed(it->second) != isSubscribed) return Status(404);
      s.libraries.erase(it);
      std::erase(s.libraryOrder, x.params["id"]);
      return Status(200);
    };
  };
  srv.Handle({"DELETE", local + "/id:{id}"}, H(remove(false)));
  srv.Handle({"DELETE", subscribed + "/id:{id}"}, H(remove(true)));
  srv.Handle({"GET", lib}, H([](State& s, Exchange&) { return Value(list(s.libraryOrder)); }));
  srv.Handle({"GET", lib + "/id:{id}"}, H([](State& s, Exchange& x) {
    auto it = s.libraries.find(x.params["id"]);
    if (it == s.libraries.end()) return Status(404);
    return Value(it->second);
  }));

  // ---- Subscribers ----
  srv.Handle({"GET", subs}, H([](State& s, Exchange& x) {
    std::string id = x.Query("library");
    if (!s.libraries.contains(id)) return Status(404);
    json::Value out = json::Value::Array{};
    for (const auto& sub : s.subscribers[id]) {
      json::Value v;
      std::string target = Text(sub.spec, "subscribed_library");
      v.Set("subscribed_library", target);
      v.Set("subscribed_library_name", s.libraries.contains(target) ? Text(s.libraries[target], "name") : "");
      v.Set("subscription", sub.id);
      out.Push(std::move(v));
    }
    return Value(out);
  }));
  srv.Handle({"POST", subs + "/id:{id}"}, B([](State& s, Exchange& x, const json::Value& body) {
    if (!s.libraries.contains(x.params["id"])) return Status(404);
    const json::Value* spec = body.Find("spec");
    const json::Value* target = isObject(spec) ? spec->Find("subscribed_library") : nullptr;
    if (!isObject(target) || Text(*target, "target").empty()) return badRequest("subscribed_library required");
    std::string id = RandomID();
    s.subscribers[x.params["id"]].push_back({id, *target});
    return Value(json::Value(id));
  }));
  auto findSub = [](State& s, const std::string& lib, const std::string& id) -> State::Subscriber* {
    for (auto& sub : s.subscribers[lib]) {
      if (sub.id == id) return &sub;
    }
    return nullptr;
  };
  srv.Handle({"POST", subs + "/id:{id}", "get"}, B([findSub](State& s, Exchange& x, const json::Value& body) {
    State::Subscriber* sub = findSub(s, x.params["id"], Text(body, "subscription"));
    if (sub == nullptr) return Status(404);
    json::Value v;
    std::string target = Text(sub->spec, "subscribed_library");
    v.Set("subscribed_library", target);
    v.Set("subscribed_library_name", s.libraries.contains(target) ? Text(s.libraries[target], "name") : "");
    v.Set("subscribed_library_location", Text(sub->spec, "location"));
    if (const json::Value* p = sub->spec.Find("placement")) v.Set("subscribed_library_placement", *p);
    if (const json::Value* c = sub->spec.Find("corvel")) v.Set("subscribed_library_corvel", *c);
    return Value(v);
  }));
  srv.Handle({"POST", subs + "/id:{id}", "delete"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto& list = s.subscribers[x.params["id"]];
    std::string id = Text(body, "subscription");
    auto n = std::erase_if(list, [&](const State::Subscriber& sub) { return sub.id == id; });
    return n == 0 ? Status(404) : Status(200);
  }));

  // ---- Items ----
  srv.Handle({"POST", item}, B([](State& s, Exchange&, const json::Value& body) {
    const json::Value* spec = body.Find("create_spec");
    if (!isObject(spec)) return badRequest("create_spec required");
    std::string library = Text(*spec, "library_id");
    if (!s.libraries.contains(library)) return Status(404);
    return Value(json::Value(
        s.newItem(library, Text(*spec, "name"), Text(*spec, "type"), Text(*spec, "description"))));
  }));
  srv.Handle({"POST", item, "find"}, B([](State& s, Exchange&, const json::Value& body) {
    const json::Value* spec = body.Find("spec");
    if (!isObject(spec)) return badRequest("spec required");
    std::vector<std::string> ids;
    for (const std::string& id : s.itemOrder) {
      const json::Value& i = s.items[id];
      bool ok = true;
      for (const char* key : {"name", "type", "library_id", "source_id"}) {
        std::string want = Text(*spec, key);
        if (!want.empty() && Text(i, key) != want) ok = false;
      }
      if (ok) ids.push_back(id);
    }
    return Value(list(ids));
  }));
  srv.Handle({"POST", item + "/id:{id}", "copy"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.items.find(x.params["id"]);
    if (it == s.items.end()) return Status(404);
    const json::Value* dest = body.Find("destination_create_spec");
    if (!isObject(dest)) return badRequest("destination_create_spec required");
    std::string library = Text(*dest, "library_id");
    if (library.empty()) library = Text(it->second, "library_id");
    if (!s.libraries.contains(library)) return Status(404);
    std::string name = Text(*dest, "name").empty() ? Text(it->second, "name") : Text(*dest, "name");
    std::string id = s.newItem(library, name, Text(it->second, "type"), Text(*dest, "description"));
    s.items[id].Set("source_id", x.params["id"]);
    s.itemFiles[id] = s.itemFiles[x.params["id"]];
    return Value(json::Value(id));
  }));
  srv.Handle({"POST", lib + "/subscribed-item/id:{id}", "sync"}, B([](State& s, Exchange& x, const json::Value&) {
    return s.items.contains(x.params["id"]) ? Status(200) : Status(404);
  }));
  srv.Handle({"POST", item + "/id:{id}", "publish"}, B([](State& s, Exchange& x, const json::Value&) {
    return s.items.contains(x.params["id"]) ? Status(200) : Status(404);
  }));
  srv.Handle({"PATCH", item + "/id:{id}"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.items.find(x.params["id"]);
    if (it == s.items.end()) return Status(404);
    const json::Value* spec = body.Find("update_spec");
    if (!isObject(spec)) return badRequest("update_spec required");
    for (const auto& [k, v] : *spec->GetObject()) it->second.Set(k, v);
    return Status(200);
  }));
  srv.Handle({"DELETE", item + "/id:{id}"}, H([](State& s, Exchange& x) {
    if (s.items.erase(x.params["id"]) == 0) return Status(404);
    std::erase(s.itemOrder, x.params["id"]);
    s.itemFiles.erase(x.params["id"]);
    return Status(200);
  }));
  srv.Handle({"GET", item}, H([](State& s, Exchange& x) {
    std::string library = x.Query("library_id");
    if (!s.libraries.contains(library)) return Status(404);
    std::vector<std::string> ids;
    for (const std::string& id : s.itemOrder) {
      if (Text(s.items[id], "library_id") == library) ids.push_back(id);
    }
    return Value(list(ids));
  }));
  srv.Handle({"GET", item + "/id:{id}"}, H([](State& s, Exchange& x) {
    auto it = s.items.find(x.params["id"]);
    if (it == s.items.end()) return Status(404);
    return Value(it->second);
  }));
  srv.Handle({"GET", item + "/file"}, H([](State& s, Exchange& x) {
    std::string id = x.Query("library_item_id");
    if (!s.items.contains(id)) return Status(404);
    json::Value out = json::Value::Array{};
    for (const auto& [name, f] : s.itemFiles[id]) out.Push(f);
    return Value(out);
  }));
  srv.Handle({"POST", item + "/file/id:{id}", "get"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto files = s.itemFiles.find(x.params["id"]);
    if (!s.items.contains(x.params["id"]) || files == s.itemFiles.end()) return Status(404);
    auto f = files->second.find(Text(body, "name"));
    if (f == files->second.end()) return Status(404);
    return Value(f->second);
  }));

  // ---- Update and download sessions ----
  auto sessions = [](bool isUpdate) {
    return [isUpdate](State& s) -> std::pair<std::map<std::string, State::Session>*, std::vector<std::string>*> {
      return isUpdate ? std::pair{&s.updates, &s.updateOrder} : std::pair{&s.downloads, &s.downloadOrder};
    };
  };
  for (bool isUpdate : {true, false}) {
    const std::string& path = isUpdate ? update : download;
    auto of = sessions(isUpdate);
    srv.Handle({"POST", path}, B([of](State& s, Exchange&, const json::Value& body) {
      const json::Value* spec = body.Find("create_spec");
      if (!isObject(spec)) return badRequest("create_spec required");
      std::string itemID = Text(*spec, "library_item_id");
      if (!s.items.contains(itemID)) return Status(404);
      auto [m, order] = of(s);
      std::string id = RandomID();
      State::Session ses;
      ses.record.Set("id", id);
      ses.record.Set("library_item_id", itemID);
      ses.record.Set("library_item_content_version", Text(s.items[itemID], "content_version"));
      ses.record.Set("state", "ACTIVE");
      ses.record.Set("expiration_time", now());
      (*m)[id] = std::move(ses);
      order->push_back(id);
      return Value(json::Value(id));
    }));
    srv.Handle({"GET", path}, H([of](State& s, Exchange&) { return Value(list(*of(s).second)); }));
    srv.Handle({"GET", path + "/id:{id}"}, H([of](State& s, Exchange& x) {
      auto [m, order] = of(s);
      auto it = m->find(x.params["id"]);
      if (it == m->end()) return Status(404);
      State::advance(it->second);
      return Value(it->second.record);
    }));
    srv.Handle({"DELETE", path + "/id:{id}"}, H([of](State& s, Exchange& x) {
      auto [m, order] = of(s);
      if (m->erase(x.params["id"]) == 0) return Status(404);
      std::erase(*order, x.params["id"]);
      return Status(200);
    }));
    // cancel, fail, keep-alive (and complete for update sessions) on an active session.
    std::vector<std::pair<std::string, std::string>> actions = {
        {"cancel", "CANCELED"}, {"fail", "ERROR"}, {"keep-alive", ""}};
    if (isUpdate) actions.emplace_back("complete", "DONE");
    for (const auto& [action, next] : actions) {
      srv.Handle({"POST", path + "/id:{id}", action},
                 H([of, action = action, next = next](State& s, Exchange& x) {
                   auto [m, order] = of(s);
                   auto it = m->find(x.params["id"]);
                   if (it == m->end()) return Status(404);
                   State::Session& ses = it->second;
                   if (Text(ses.record, "state") != "ACTIVE") return badRequest("session is not active");
                   if (action == "complete") {
                     for (const auto& [name, f] : ses.files) {
                       if (Text(f, "status") != "READY") return badRequest("file " + name + " is not transferred");
                     }
                     std::string itemID = Text(ses.record, "library_item_id");
                     int64_t total = 0;
                     for (const auto& [name, f] : ses.files) {
                       json::Value file;
                       file.Set("name", name);
                       int64_t size = number(f, "bytes_transferred").value_or(0);
                       total += size;
                       file.Set("size", size);
                       file.Set("cached", true);
                       file.Set("version", "1");
                       s.itemFiles[itemID][name] = std::move(file);
                     }
                     if (s.items.contains(itemID)) s.items[itemID].Set("size", total);
                   }
                   if (action == "fail") ses.record.Set("error_message", message("failed by the client"));
                   if (!next.empty()) ses.record.Set("state", next);
                   return Status(200);
                 }));
    }
  }

  // Files of an update session: pulled ones are ready at once, pushed ones wait for the upload.
  srv.Handle({"POST", updateFile + "/id:{id}", "add"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.updates.find(x.params["id"]);
    if (it == s.updates.end()) return Status(404);
    State::Session& ses = it->second;
    if (Text(ses.record, "state") != "ACTIVE") return badRequest("session is not active");
    const json::Value* spec = body.Find("file_spec");
    if (!isObject(spec) || Text(*spec, "name").empty()) return badRequest("file_spec required");
    std::string name = Text(*spec, "name");
    json::Value f = *spec;
    if (auto fail = s.failFiles.find(name); fail != s.failFiles.end()) {
      f.Set("status", "ERROR");
      f.Set("error_message", message(fail->second));
    } else if (Text(*spec, "source_type") == "PULL") {
      f.Set("status", "READY");
      f.Set("bytes_transferred", number(*spec, "size").value_or(0));
    } else {
      json::Value ep;
      ep.Set("uri", fmt::format("{}{}/{}/{}", s.base, kUpload, x.params["id"], name));
      f.Set("upload_endpoint", std::move(ep));
      f.Set("status", "WAITING_FOR_TRANSFER");
      f.Set("bytes_transferred", 0);
    }
    ses.files[name] = f;
    return Value(f);
  }));
  srv.Handle({"POST", updateFile + "/id:{id}", "get"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.updates.find(x.params["id"]);
    if (it == s.updates.end()) return Status(404);
    auto f = it->second.files.find(Text(body, "file_name"));
    if (f == it->second.files.end()) return Status(404);
    return Value(f->second);
  }));
  srv.Handle({"PUT", std::string(kUpload) + "/{session}/{name}"}, H([](State& s, Exchange& x) {
    auto it = s.updates.find(x.params["session"]);
    if (it == s.updates.end()) return Status(404);
    auto f = it->second.files.find(x.params["name"]);
    if (f == it->second.files.end() || Text(f->second, "status") != "WAITING_FOR_TRANSFER") return Status(404);
    it->second.bytes[x.params["name"]] = x.request.body;
    f->second.Set("bytes_transferred", static_cast<int64_t>(x.request.body.size()));
    auto want = number(f->second, "size");
    if (want && *want != static_cast<int64_t>(x.request.body.size())) {
      f->second.Set("status", "ERROR");
      f->second.Set("error_message", message("size mismatch"));
    } else {
      f->second.Set("status", "READY");
    }
    return Status(200);
  }));

  // Files of a download session.
  auto downloadRecord = [](State& s, State::Session& ses, const std::string& id, const std::string& name,
                           const json::Value& file) {
    json::Value f;
    f.Set("name", name);
    f.Set("size", number(file, "size").value_or(0));
    f.Set("bytes_transferred", 0);
    if (auto fail = s.failFiles.find(name); fail != s.failFiles.end()) {
      f.Set("status", "ERROR");
      f.Set("error_message", message(fail->second));
    } else if (ses.files.contains(name)) {
      f.Set("status", "PREPARED");
      json::Value ep;
      ep.Set("uri", fmt::format("{}{}/dl/{}/{}", s.base, kUpload, id, name));
      f.Set("download_endpoint", std::move(ep));
    } else {
      f.Set("status", "UNPREPARED");
    }
    return f;
  };
  for (const std::string& action : {std::string("prepare"), std::string("get")}) {
    srv.Handle({"POST", downloadFile + "/id:{id}", action},
               B([downloadRecord, action](State& s, Exchange& x, const json::Value& body) {
                 auto it = s.downloads.find(x.params["id"]);
                 if (it == s.downloads.end()) return Status(404);
                 std::string name = Text(body, "file_name");
                 auto& files = s.itemFiles[Text(it->second.record, "library_item_id")];
                 auto f = files.find(name);
                 if (f == files.end()) return Status(404);
                 if (action == "prepare") it->second.files[name] = f->second;
                 return Value(downloadRecord(s, it->second, x.params["id"], name, f->second));
               }));
  }
  srv.Handle({"GET", downloadFile}, H([downloadRecord](State& s, Exchange& x) {
    std::string id = x.Query("download_session_id");
    auto it = s.downloads.find(id);
    if (it == s.downloads.end()) return Status(404);
    json::Value out = json::Value::Array{};
    for (const auto& [name, f] : s.itemFiles[Text(it->second.record, "library_item_id")]) {
      out.Push(downloadRecord(s, it->second, id, name, f));
    }
    return Value(out);
  }));

  // ---- OVF items ----
  srv.Handle({"POST", ovf}, B([](State& s, Exchange&, const json::Value& body) {
    const json::Value* spec = body.Find("create_spec");
    const json::Value* source = body.Find("source");
    const json::Value* target = body.Find("target");
    if (!isObject(spec) || !isObject(source) || !isObject(target)) return badRequest("create_spec, source and target required");
    json::Value res;
    if (Text(*source, "type") != "VirtualMachine" || !s.vms.contains(Text(*source, "id")) ||
        !s.libraries.contains(Text(*target, "library_id"))) {
      json::Value err, ovfErr, inner, msgs = json::Value::Array{};
      msgs.Push(message("the source or the target does not exist"));
      inner.Set("@class", "com.brannix.corvel.ovf.ovf_error");
      inner.Set("messages", std::move(msgs));
      ovfErr.Set("category", "SERVER");
      ovfErr.Set("error", std::move(inner));
      json::Value errs = json::Value::Array{};
      errs.Push(std::move(ovfErr));
      err.Set("errors", std::move(errs));
      res.Set("succeeded", false);
      res.Set("error", std::move(err));
      return Value(res);
    }
    std::string id = s.newItem(Text(*target, "library_id"), Text(*spec, "name"), "ovf", Text(*spec, "description"));
    res.Set("succeeded", true);
    res.Set("ovf_library_item_id", id);
    return Value(res);
  }));
  srv.Handle({"POST", ovf + "/id:{id}", "deploy"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.items.find(x.params["id"]);
    if (it == s.items.end() || Text(it->second, "type") != "ovf") return Status(404);
    json::Value res;
    if (s.deployError) {
      res.Set("succeeded", false);
      res.Set("error", *s.deployError);
      return Value(res);
    }
    const json::Value* spec = body.Find("deployment_spec");
    std::string name = isObject(spec) ? Text(*spec, "name") : "";
    if (name.empty()) name = Text(it->second, "name");
    json::Value rid;
    rid.Set("type", "VirtualMachine");
    rid.Set("id", s.newVM(name));
    res.Set("succeeded", true);
    res.Set("resource_id", std::move(rid));
    return Value(res);
  }));
  srv.Handle({"POST", ovf + "/id:{id}", "filter"}, B([](State& s, Exchange& x, const json::Value& body) {
    auto it = s.items.find(x.params["id"]);
    if (it == s.items.end()) return Status(404);
    if (!isObject(body.Find("target"))) return badRequest("target required");
    if (s.filterResponse) return Value(*s.filterResponse);
    json::Value res;
    res.Set("name", Text(it->second, "name"));
    return Value(res);
  }));

  // ---- VM templates and VMs ----
  srv.Handle({"POST", tmpl}, B([](State& s, Exchange&, const json::Value& body) {
    const json::Value* spec = body.Find("spec");
    if (!isObject(spec)) return badRequest("spec required");
    if (!s.vms.contains(Text(*spec, "source_vm"))) return badRequest("source_vm does not exist");
    std::string library = Text(*spec, "library");
    if (!s.libraries.contains(library)) return Status(404);
    std::string id = s.newItem(library, Text(*spec, "name"), "vm-template", Text(*spec, "description"));
    return Value(json::Value(id));
  }));
  auto isTemplate = [](State& s, const std::string& id) {
    auto it = s.items.find(id);
    return it != s.items.end() && Text(it->second, "type") == "vm-template";
  };
  srv.Handle({"POST", tmpl + "/{item}", "deploy"}, B([isTemplate](State& s, Exchange& x, const json::Value& body) {
    if (!isTemplate(s, x.params["item"])) return Status(404);
    const json::Value* spec = body.Find("spec");
    if (!isObject(spec) || Text(*spec, "name").empty()) return badRequest("spec.name required");
    return Value(json::Value(s.newVM(Text(*spec, "name"))));
  }));
  srv.Handle({"POST", tmpl + "/{item}/check-outs", "check-out"},
             B([isTemplate](State& s, Exchange& x, const json::Value& body) {
               if (!isTemplate(s, x.params["item"])) return Status(404);
               const json::Value* spec = body.Find("spec");
               std::string name = isObject(spec) ? Text(*spec, "name") : "";
               if (name.empty()) name = Text(s.items[x.params["item"]], "name");
               std::string vm = s.newVM(name);
               s.checkedOut[vm] = x.params["item"];
               return Value(json::Value(vm));
             }));
  srv.Handle({"POST", tmpl + "/{item}/check-outs/{vm}", "check-in"},
             B([](State& s, Exchange& x, const json::Value&) {
               auto it = s.checkedOut.find(x.params["vm"]);
               if (it == s.checkedOut.end() || it->second != x.params["item"]) return Status(404);
               s.checkedOut.erase(it);
               s.vms.erase(x.params["vm"]);
               json::Value& item = s.items[x.params["item"]];
               auto v = number(item, "version").value_or(1) + 1;
               item.Set("version", v);
               return Value(json::Value(std::to_string(v)));
             }));
  srv.Handle({"DELETE", "/rest/corvel/vm/{vm}"}, H([](State& s, Exchange& x) {
    if (s.vms.erase(x.params["vm"]) == 0) return Status(404);
    return Status(204);
  }));
}

json::Value Content::Library(const std::string& id) const {
  std::lock_guard l(s_->mu);
  auto it = s_->libraries.find(id);
  return it == s_->libraries.end() ? json::Value() : it->second;
}

json::Value Content::Item(const std::string& id) const {
  std::lock_guard l(s_->mu);
  auto it = s_->items.find(id);
  return it == s_->items.end() ? json::Value() : it->second;
}

json::Value Content::UpdateSession(const std::string& id) const {
  std::lock_guard l(s_->mu);
  auto it = s_->updates.find(id);
  return it == s_->updates.end() ? json::Value() : it->second.record;
}

std::map<std::string, json::Value> Content::ItemFiles(const std::string& itemID) const {
  std::lock_guard l(s_->mu);
  auto it = s_->itemFiles.find(itemID);
  return it == s_->itemFiles.end() ? std::map<std::string, json::Value>{} : it->second;
}

std::string Content::Uploaded(const std::string& sessionID, const std::string& name) const {
  std::lock_guard l(s_->mu);
  auto it = s_->updates.find(sessionID);
  if (it == s_->updates.end()) return "";
  auto b = it->second.bytes.find(name);
  return b == it->second.bytes.end() ? "" : b->second;
}

std::string Content::AddItem(const std::string& libraryID, const std::string& name, const std::string& type) {
  std::lock_guard l(s_->mu);
  return s_->newItem(libraryID, name, type);
}

std::string Content::AddVM(const std::string& name) {
  std::lock_guard l(s_->mu);
  return s_->newVM(name);
}

void Content::ScriptStates(const std::string& sessionID, std::vector<std::string> states, std::string message) {
  std::lock_guard l(s_->mu);
  for (auto* m : {&s_->updates, &s_->downloads}) {
    auto it = m->find(sessionID);
    if (it == m->end()) continue;
    it->second.script.assign(states.begin(), states.end());
    it->second.message = message;
  }
}

void Content::FailFile(const std::string& name, std::string message) {
  std::lock_guard l(s_->mu);
  s_->failFiles[name] = std::move(message);
}

std::map<std::string, std::string> Content::VMs() const {
  std::lock_guard l(s_->mu);
  return s_->vms;
}

void Content::FailDeploy(json::Value error) {
  std::lock_guard l(s_->mu);
  s_->deployError = std::move(error);
}

void Content::SetFilterResponse(json::Value v) {
  std::lock_guard l(s_->mu);
  s_->filterResponse = std::move(v);
}

int Content::Reads(const std::string& sessionID) const {
  std::lock_guard l(s_->mu);
  auto it = s_->updates.find(sessionID);
  return it == s_->updates.end() ? 0 : it->second.reads;
}

std::string Content::BaseURL() const {
  std::lock_guard l(s_->mu);
  return s_->base;
}

}  // namespace zt::test::restfake
