// The file-copy lease of VM import and export: the server's time-limited permission to move a
// VM's disks and files over HTTP to or from the URLs the lease names.
//
//   ZT_TRY(xferlink::LeaseInfo info, lease.Wait(ctx, {}));       // an export
//   xferlink::LeaseUpdater u = lease.StartUpdater(ctx, info);   // progress to the server every 2 s
//   for (auto& item : info.Items) ZT_CHECK(lease.DownloadFile(ctx, dir + "/" + item->Path, *item, {}));
//   u.Done();
//   ZT_CHECK(lease.Complete(ctx));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/io.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
#include "trelkit/object/task.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::xferlink {

namespace object = ::zt::trelkit::object;
namespace progress = ::zt::trelkit::trel25::progress;
namespace soap = ::zt::trelkit::trel25::soap;
namespace types = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
using MOR = object::MOR;
using platform::context::Context;

// What a transfer moves (the management API's OvfFileItem).
struct OvfFileItem {
  std::string DeviceId{};
  std::string Path{};
  std::string CompressionMethod{};
  int64_t ChunkSize = 0;
  int64_t Size = 0;  // bytes
  int32_t CimType = 0;
  bool Create = false;
};

// The file of an item (the management API's OvfFile: DeviceId, Path and Size).
struct OvfFile {
  std::string DeviceId{};
  std::string Path{};
  int64_t Size = 0;
};

// One transfer of a lease: what it moves, its URL, and its report queue (a report waits until the
// item's waiter of the updater takes it; the transfer closes the queue when it ends). The item is
// a progress sink whose reports land in its own queue.
class FileItem final : public OvfFileItem, public progress::Sinker {
 public:
  soap::URL URL;

  FileItem(OvfFileItem item, soap::URL url) : OvfFileItem(std::move(item)), URL(std::move(url)) {}
  progress::QueuePtr Sink() override { return ch_; }
  OvfFile File() const { return {DeviceId, Path, Size}; }

 private:
  progress::QueuePtr ch_ = progress::NewQueue();
};

using FileItemPtr = std::shared_ptr<FileItem>;

// The lease's information once it is ready: the server's HttpXferlinkLeaseInfo (a copy) and the
// transfer items, in the order of the device URLs they come from.
struct LeaseInfo {
  xml::Value Info;
  std::vector<FileItemPtr> Items;
};

class Lease;

// Reports the overall progress of a lease's transfers to the server every 2 seconds, from one
// waiter task per item and one ticker task (a task::ClockTicker), all of one task group, until Done.
class LeaseUpdater {
 public:
  LeaseUpdater(LeaseUpdater&&) = default;
  ~LeaseUpdater();
  // Stops the ticker and the waiters and waits for them (a progress call in flight is cut short).
  // Call once.
  void Done();
  // Bytes credited so far.
  int64_t Pos() const;

  struct State;

 private:
  friend class Lease;
  explicit LeaseUpdater(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A lease: its reference and the management-API client.
class Lease : public object::ReferenceIf {
 public:
  Lease() = default;
  Lease(trel25::ClientPtr c, MOR ref) : ref_(std::move(ref)), c(std::move(c)) {}

  MOR Reference() const override { return ref_; }

  // Waits until the lease leaves "initializing" (or reports a fault). A ready lease gives its
  // information with one item per device URL (export: items empty) or per device URL whose
  // importKey names an item (import). A fault is a task error (task::Error) with the fault's
  // message; another state is "unexpected xferlink lease state: <state>".
  Result<LeaseInfo> Wait(const Context& ctx, std::span<const OvfFileItem> items) const;
  // HttpXferlinkLeaseAbort (the fault left out when none).
  Status Abort(const Context& ctx, const std::optional<types::LocalizedMethodFault>& fault) const;
  // HttpXferlinkLeaseComplete.
  Status Complete(const Context& ctx) const;
  // HttpXferlinkLeaseGetManifest; the manifest is not passed on.
  Status GetManifest(const Context& ctx) const;
  // HttpXferlinkLeaseProgress.
  Status Progress(const Context& ctx, int32_t percent) const;
  // Starts the updater over the info's items; the context is not used. The period is measured on
  // clock, which must outlive the updater.
  LeaseUpdater StartUpdater(const Context& ctx, const LeaseInfo& info,
                            const platform::timex::Clock& clock = platform::timex::RealClock()) const;
  // Sends the reader to the item's URL: PUT with only "Overwrite: t" for an item to create, else
  // POST of the stream content type with the caller's headers. Reports go to the item unless the
  // options name a sink.
  Status Upload(const Context& ctx, FileItem& item, platform::io::Reader& r, soap::Upload opts) const;
  // Writes the item's URL to a local file.
  Status DownloadFile(const Context& ctx, std::string_view file, FileItem& item, soap::Download opts) const;

  // The updater's period.
  static constexpr std::chrono::seconds kProgressPeriod{2};

 protected:
  MOR ref_;
  trel25::ClientPtr c;
};

inline Lease NewLease(trel25::ClientPtr c, MOR ref) {
  return Lease(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::xferlink
