// Informers: a local cache of one resource kept current by list and watch, with indexers, event
// handlers and periodic resync. Controllers put the keys the handlers see into a work queue
// (platform/workqueue) and read objects from the cache.
//
// The informer lists in pages, then watches from the list's resourceVersion with bookmarks; a
// watch that ends or drops is started again from the last resourceVersion seen, and a 410 (the
// version is too old) makes it list again. Failures back off from 100 ms to 30 s.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/context/context.h"
#include "platform/k8s/client.h"
#include "platform/sync/mutex.h"

namespace zt::platform::k8s {

using ObjectPtr = std::shared_ptr<const Object>;
using IndexFunc = std::function<std::vector<std::string>(const Object&)>;
using KeyFunc = std::function<std::string(const Object&)>;

inline constexpr std::string_view kNamespaceIndex = "namespace";
// Indexes objects by their namespace.
std::vector<std::string> MetaNamespaceIndexFunc(const Object& obj);

// A thread-safe store of objects by key, with indexes. Objects are shared and never changed in
// place: readers keep what they got.
class Indexer {
 public:
  explicit Indexer(KeyFunc key = MetaNamespaceKey);

  // Adds an index; objects already stored are indexed too. A second index of one name is refused.
  Status AddIndex(std::string name, IndexFunc fn);

  // Stores obj under its key; returns the object it replaced.
  ObjectPtr Put(ObjectPtr obj);
  // Removes the key; returns the object removed.
  ObjectPtr Remove(const std::string& key);
  // Replaces the whole content; returns the objects no longer there.
  std::vector<ObjectPtr> Replace(std::vector<ObjectPtr> objs);

  ObjectPtr Get(const std::string& key) const;
  std::vector<ObjectPtr> List() const;
  std::vector<std::string> ListKeys() const;
  // Objects whose index function gave value.
  Result<std::vector<ObjectPtr>> ByIndex(const std::string& index, const std::string& value) const;
  size_t Size() const;
  std::string KeyOf(const Object& obj) const { return key_(obj); }

 private:
  void IndexLocked(const std::string& key, const Object* old, const Object* obj);

  KeyFunc key_;
  mutable sync::Mutex mu_{"k8s.Indexer"};
  std::unordered_map<std::string, ObjectPtr> items_;
  std::map<std::string, IndexFunc> index_funcs_;
  std::map<std::string, std::map<std::string, std::set<std::string>>> indices_;
};

struct ResourceEventHandler {
  std::function<void(const ObjectPtr& obj)> on_add{};
  // Also called by resyncs, with old and obj the same object.
  std::function<void(const ObjectPtr& old, const ObjectPtr& obj)> on_update{};
  std::function<void(const ObjectPtr& obj)> on_delete{};
};

struct InformerOptions {
  // Selectors of the list and watch requests.
  std::string label_selector{};
  std::string field_selector{};
  // Every period each cached object is handed to on_update again (0: never).
  std::chrono::milliseconds resync{0};
  int64_t page_size = 500;
  // The server ends each watch after this long; the informer then watches again.
  int64_t watch_timeout_seconds = 300;
  std::chrono::milliseconds backoff_initial{100};
  std::chrono::milliseconds backoff_max{30'000};
};

class Informer {
 public:
  Informer(ResourceClient client, InformerOptions options = {});
  Informer(const Informer&) = delete;
  Informer& operator=(const Informer&) = delete;

  // Handlers are added before Run.
  void AddEventHandler(ResourceEventHandler handler);
  Status AddIndex(std::string name, IndexFunc fn) { return store_.AddIndex(std::move(name), std::move(fn)); }

  // Lists and watches until ctx ends; run it in a task group. Handlers run on this thread (and on
  // the resync timer's), one event at a time.
  void Run(const Context& ctx);

  // True once the first list is in the cache.
  bool HasSynced() const { return synced_.load(); }
  // Waits until HasSynced or ctx ends; false when ctx ended first.
  bool WaitForCacheSync(const Context& ctx) const;

  const Indexer& Store() const { return store_; }
  // The last resourceVersion seen (list, event or bookmark).
  std::string LastResourceVersion() const;
  // How often the informer listed, and started a watch (tests and metrics).
  uint64_t Lists() const { return lists_.load(); }
  uint64_t Watches() const { return watches_.load(); }

 private:
  Status ListOnce(const Context& ctx);
  Status WatchOnce(const Context& ctx);
  void Dispatch(const std::function<void(const ResourceEventHandler&)>& fn);
  void Resync();
  void SetResourceVersion(std::string rv);

  ResourceClient client_;
  InformerOptions opts_;
  Indexer store_;
  std::vector<ResourceEventHandler> handlers_;
  sync::Mutex dispatch_mu_{"k8s.Informer.dispatch"};
  mutable sync::Mutex rv_mu_{"k8s.Informer.rv"};
  std::string rv_;
  std::atomic<bool> synced_{false};
  mutable std::mutex synced_mu_;
  mutable std::condition_variable synced_cv_;
  std::atomic<uint64_t> lists_{0};
  std::atomic<uint64_t> watches_{0};
};

}  // namespace zt::platform::k8s
