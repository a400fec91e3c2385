#include "platform/k8s/informer.h"

#include <mutex>

#include "platform/task/task.h"

namespace zt::platform::k8s {

std::vector<std::string> MetaNamespaceIndexFunc(const Object& obj) { return {Namespace(obj)}; }

Indexer::Indexer(KeyFunc key) : key_(std::move(key)) {}

Status Indexer::AddIndex(std::string name, IndexFunc fn) {
  std::lock_guard l(mu_);
  if (index_funcs_.count(name)) return errors::Failf("indexer {:?} already exists", name);
  auto& idx = indices_[name];
  for (auto& [key, obj] : items_) {
    for (auto& v : fn(*obj)) idx[v].insert(key);
  }
  index_funcs_.emplace(std::move(name), std::move(fn));
  return {};
}

void Indexer::IndexLocked(const std::string& key, const Object* old, const Object* obj) {
  for (auto& [name, fn] : index_funcs_) {
    auto& idx = indices_[name];
    if (old) {
      for (auto& v : fn(*old)) {
        auto it = idx.find(v);
        if (it == idx.end()) continue;
        it->second.erase(key);
        if (it->second.empty()) idx.erase(it);
      }
    }
    if (obj) {
      for (auto& v : fn(*obj)) idx[v].insert(key);
    }
  }
}

ObjectPtr Indexer::Put(ObjectPtr obj) {
  auto key = key_(*obj);
  std::lock_guard l(mu_);
  auto& slot = items_[key];
  ObjectPtr old = std::move(slot);
  IndexLocked(key, old.get(), obj.get());
  slot = std::move(obj);
  return old;
}

ObjectPtr Indexer::Remove(const std::string& key) {
  std::lock_guard l(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return nullptr;
  ObjectPtr old = std::move(it->second);
  items_.erase(it);
  IndexLocked(key, old.get(), nullptr);
  return old;
}

std::vector<ObjectPtr> Indexer::Replace(std::vector<ObjectPtr> objs) {
  std::unordered_map<std::string, ObjectPtr> next;
  next.reserve(objs.size());
  for (auto& o : objs) next[key_(*o)] = std::move(o);
  std::lock_guard l(mu_);
  std::vector<ObjectPtr> gone;
  for (auto& [key, obj] : items_) {
    if (!next.count(key)) gone.push_back(obj);
  }
  items_ = std::move(next);
  for (auto& [name, idx] : indices_) idx.clear();
  for (auto& [key, obj] : items_) IndexLocked(key, nullptr, obj.get());
  return gone;
}

ObjectPtr Indexer::Get(const std::string& key) const {
  std::lock_guard l(mu_);
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : it->second;
}

std::vector<ObjectPtr> Indexer::List() const {
  std::lock_guard l(mu_);
  std::vector<ObjectPtr> out;
  out.reserve(items_.size());
  for (auto& [k, v] : items_) out.push_back(v);
  return out;
}

std::vector<std::string> Indexer::ListKeys() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (auto& [k, v] : items_) out.push_back(k);
  return out;
}

Result<std::vector<ObjectPtr>> Indexer::ByIndex(const std::string& index, const std::string& value) const {
  std::lock_guard l(mu_);
  auto it = indices_.find(index);
  if (it == indices_.end() || !index_funcs_.count(index)) return errors::Failf("index with name {} does not exist", index);
  std::vector<ObjectPtr> out;
  auto vit = it->second.find(value);
  if (vit == it->second.end()) return out;
  for (auto& key : vit->second) {
    if (auto o = items_.find(key); o != items_.end()) out.push_back(o->second);
  }
  return out;
}

size_t Indexer::Size() const {
  std::lock_guard l(mu_);
  return items_.size();
}

// The informer.

Informer::Informer(ResourceClient client, InformerOptions options)
    : client_(std::move(client)), opts_(std::move(options)) {}

void Informer::AddEventHandler(ResourceEventHandler handler) { handlers_.push_back(std::move(handler)); }

void Informer::Dispatch(const std::function<void(const ResourceEventHandler&)>& fn) {
  for (auto& h : handlers_) {
    task::RunGuarded("informer-handler", [&] { fn(h); });
  }
}

std::string Informer::LastResourceVersion() const {
  std::lock_guard l(rv_mu_);
  return rv_;
}

void Informer::SetResourceVersion(std::string rv) {
  if (rv.empty()) return;
  std::lock_guard l(rv_mu_);
  rv_ = std::move(rv);
}

bool Informer::WaitForCacheSync(const Context& ctx) const {
  auto wake = ctx.Done().OnDone([this] {
    std::lock_guard l(synced_mu_);
    synced_cv_.notify_all();
  });
  std::unique_lock l(synced_mu_);
  synced_cv_.wait(l, [&] { return HasSynced() || ctx.IsDone(); });
  return HasSynced();
}

Status Informer::ListOnce(const Context& ctx) {
  ListOptions lo{.label_selector = opts_.label_selector, .field_selector = opts_.field_selector};
  auto list = client_.ListAll(ctx, lo, opts_.page_size);
  ++lists_;
  if (!list) return errors::Fail(list.error());
  std::vector<ObjectPtr> objs;
  if (list->contains("items") && (*list)["items"].is_array()) {
    objs.reserve((*list)["items"].size());
    for (auto& item : (*list)["items"]) objs.push_back(std::make_shared<const Object>(std::move(item)));
  }
  std::lock_guard l(dispatch_mu_);
  std::vector<std::pair<ObjectPtr, ObjectPtr>> changes;  // old (may be null), new
  changes.reserve(objs.size());
  for (auto& o : objs) changes.emplace_back(store_.Get(store_.KeyOf(*o)), o);
  auto gone = store_.Replace(std::move(objs));
  for (auto& [old, obj] : changes) {
    if (old) {
      if (ResourceVersion(*old) != ResourceVersion(*obj) || !synced_) {
        Dispatch([&](const ResourceEventHandler& h) {
          if (h.on_update) h.on_update(old, obj);
        });
      }
    } else {
      Dispatch([&](const ResourceEventHandler& h) {
        if (h.on_add) h.on_add(obj);
      });
    }
  }
  for (auto& g : gone) {
    Dispatch([&](const ResourceEventHandler& h) {
      if (h.on_delete) h.on_delete(g);
    });
  }
  SetResourceVersion(ResourceVersion(*list));
  {
    std::lock_guard sl(synced_mu_);
    synced_ = true;
  }
  synced_cv_.notify_all();
  return {};
}

Status Informer::WatchOnce(const Context& ctx) {
  ListOptions lo{.label_selector = opts_.label_selector,
                 .field_selector = opts_.field_selector,
                 .resource_version = LastResourceVersion(),
                 .timeout_seconds = opts_.watch_timeout_seconds,
                 .allow_watch_bookmarks = true};
  ++watches_;
  return client_.Watch(ctx, lo, [&](WatchEvent&& ev) -> Status {
    auto rv = ResourceVersion(ev.object);
    if (ev.type == "BOOKMARK") {
      SetResourceVersion(std::move(rv));
      return {};
    }
    auto obj = std::make_shared<const Object>(std::move(ev.object));
    std::lock_guard l(dispatch_mu_);
    if (ev.type == "ADDED" || ev.type == "MODIFIED") {
      auto old = store_.Put(obj);
      Dispatch([&](const ResourceEventHandler& h) {
        if (old) {
          if (h.on_update) h.on_update(old, obj);
        } else if (h.on_add) {
          h.on_add(obj);
        }
      });
    } else if (ev.type == "DELETED") {
      auto old = store_.Remove(store_.KeyOf(*obj));
      Dispatch([&](const ResourceEventHandler& h) {
        if (h.on_delete) h.on_delete(old ? old : obj);
      });
    } else {
      return errors::Failf("watch of {}: unknown event type {:?}", client_.Resource().GroupResource(), ev.type);
    }
    SetResourceVersion(std::move(rv));
    return {};
  });
}

void Informer::Resync() {
  std::lock_guard l(dispatch_mu_);
  for (auto& obj : store_.List()) {
    Dispatch([&](const ResourceEventHandler& h) {
      if (h.on_update) h.on_update(obj, obj);
    });
  }
}

void Informer::Run(const Context& ctx) {
  task::TaskGroup group(ctx);
  if (opts_.resync.count() > 0) {
    group.Go("informer-resync", [this](const Context& c) {
      task::Ticker ticker(opts_.resync);
      while (ticker.Wait(c)) {
        if (HasSynced()) Resync();
      }
    });
  }
  auto backoff = opts_.backoff_initial;
  auto fail = [&] {
    if (!task::Sleep(ctx, backoff)) return false;
    backoff = std::min(backoff * 2, opts_.backoff_max);
    return true;
  };
  bool need_list = true;
  while (!ctx.IsDone()) {
    if (need_list) {
      if (auto st = ListOnce(ctx); !st) {
        if (!fail()) break;
        continue;
      }
      need_list = false;
      backoff = opts_.backoff_initial;
    }
    auto st = WatchOnce(ctx);
    if (ctx.IsDone()) break;
    if (st) {
      backoff = opts_.backoff_initial;
      continue;  // the server ended the watch: watch again from the last version
    }
    if (IsResourceExpired(st.error())) {
      need_list = true;  // too old: list again at once
      continue;
    }
    if (!fail()) break;
  }
  group.Cancel();
  group.Wait();
}

}  // namespace zt::platform::k8s
