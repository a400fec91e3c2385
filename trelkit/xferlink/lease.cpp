#include "trelkit/xferlink/lease.h"

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/log/logger.h"
#include "trelkit/property/collector.h"
#include "trelkit/property/wait.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::xferlink {
namespace {

namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

const xml::Value* Held(const xml::Value& v) { return types::HeldRecord(v); }

std::string Text(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f == nullptr ? std::string() : f->Str();
}

int64_t Int(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f == nullptr ? 0 : f->Int();
}

}  // namespace

struct LeaseUpdater::State {
  std::atomic<int64_t> pos{0};
  int64_t total = 0;
  Lease lease;
  bool finished = false;
  // The waiters and the ticker; its context ends on Done. Last: its tasks use the members above.
  platform::task::TaskGroup tasks{Context::Background()};
};

namespace {
// The time limit of one progress call.
constexpr std::chrono::seconds kProgressCallLimit{30};
}  // namespace

Result<LeaseInfo> Lease::Wait(const Context& ctx, std::span<const OvfFileItem> items) const {
  std::optional<types::LocalizedMethodFault> fault;
  std::optional<xml::Value> info;
  std::string state;
  const std::vector<std::string> ps = {"state", "info", "error"};
  ZT_CHECK(property::Wait(ctx, property::DefaultCollector(c), ref_, ps,
                          [&](std::span<const types::PropertyChange> changes) {
                            bool end = false;
                            for (const types::PropertyChange& ch : changes) {
                              if (!ch.Val.IsValid() || (ch.Val.kind() == xml::Kind::kInterface && ch.Val.IsNil()))
                                continue;  // a change without a value
                              const xml::Value* val = Held(ch.Val);
                              if (ch.Name == "error") {
                                if (val != nullptr) fault = types::LocalizedMethodFault::ReadSlots(*val);
                                end = true;
                              } else if (ch.Name == "info") {
                                if (val != nullptr) info = val->Clone();
                              } else if (ch.Name == "state") {
                                const xml::Value* s = &ch.Val;
                                while (s->IsValid() && s->kind() != xml::Kind::kString && s->Elem() != nullptr)
                                  s = s->Elem();
                                state = s->kind() == xml::Kind::kString ? s->Str() : std::string();
                                if (state != "initializing") end = true;
                              }
                            }
                            return end;
                          }));
  if (state != "ready") {
    if (fault) {
      task::Error te;
      te.LocalizedMethodFault = *fault;
      return std::unexpected(errors::New(fault->LocalizedMessage, std::move(te)));
    }
    return errors::Failf("unexpected xferlink lease state: {}", state);
  }
  if (!info) return errors::Failf("xferlink lease {} is ready without its info", ref_.String());

  if (!c->Client) return errors::Failf("xferlink lease transfers need a SOAP client");
  LeaseInfo out;
  out.Info = info->Clone();
  const xml::Value* urls = out.Info.FieldByName("DeviceUrl");
  int64_t capacityKB = Int(out.Info, "TotalDiskCapacityInKB");
  for (const xml::Value& du : urls->Items()) {
    ZT_TRY(soap::URL u, c->Client->ParseURL(Text(du, "Url")));
    if (std::string tp = Text(du, "SslThumbprint"); !tp.empty()) c->Client->SetThumbprint(u.host, tp);
    OvfFileItem item;
    if (items.empty()) {
      item.DeviceId = Text(du, "Key");
      item.Path = Text(du, "TargetId");
      item.Size = Int(du, "FileSize");
      if (item.Size == 0) item.Size = capacityKB * 1024;
      if (item.Path.empty()) {
        std::string url = Text(du, "Url");
        size_t slash = url.rfind('/');
        item.Path = slash == std::string::npos ? url : url.substr(slash + 1);
      }
    } else {
      const std::string importKey = Text(du, "ImportKey");
      const OvfFileItem* match = nullptr;
      for (const OvfFileItem& it : items) {
        if (it.DeviceId == importKey) {
          match = &it;
          break;
        }
      }
      if (match == nullptr) continue;
      item = *match;
    }
    out.Items.push_back(std::make_shared<FileItem>(std::move(item), std::move(u)));
  }
  return out;
}

Status Lease::Abort(const Context& ctx, const std::optional<types::LocalizedMethodFault>& fault) const {
  xml::Value req = object::NewRequest(tdesc::HttpXferlinkLeaseAbort, ref_);
  if (fault) fault->WriteSlots(object::RequestField(req, "Fault").Fill());
  ZT_TRY(xml::Value res, methods::HttpXferlinkLeaseAbort(ctx, *c, req));
  (void)res;
  return {};
}

Status Lease::Complete(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::HttpXferlinkLeaseComplete(ctx, *c, object::NewRequest(tdesc::HttpXferlinkLeaseComplete, ref_)));
  (void)res;
  return {};
}

Status Lease::GetManifest(const Context& ctx) const {
  ZT_TRY(xml::Value res,
         methods::HttpXferlinkLeaseGetManifest(ctx, *c, object::NewRequest(tdesc::HttpXferlinkLeaseGetManifest, ref_)));
  (void)res;
  return {};
}

Status Lease::Progress(const Context& ctx, int32_t percent) const {
  xml::Value req = object::NewRequest(tdesc::HttpXferlinkLeaseProgress, ref_);
  object::RequestField(req, "Percent").SetInt(percent);
  ZT_TRY(xml::Value res, methods::HttpXferlinkLeaseProgress(ctx, *c, req));
  (void)res;
  return {};
}

LeaseUpdater Lease::StartUpdater(const Context&, const LeaseInfo& info, const platform::timex::Clock& clock) const {
  auto s = std::make_shared<LeaseUpdater::State>();
  s->lease = *this;
  for (const FileItemPtr& item : info.Items)
    s->total += item->Size;
  for (const FileItemPtr& item : info.Items) {
    s->tasks.Go("xferlink-item", [s = s.get(), item](const Context& done) {
      int64_t credited = 0;
      progress::QueuePtr q = item->Sink();
      for (;;) {
        Result<progress::ReportPtr> r = q->Pop(done);
        if (!r) {
          // The queue was closed (the transfer ended): the rest of the item counts as moved.
          if (!done.IsDone()) s->pos += item->Size - credited;
          return;
        }
        if ((*r)->Error()) return;
        auto x = static_cast<int64_t>(static_cast<float>(item->Size) * ((*r)->Percentage() / 100.0f));
        s->pos += x - credited;
        credited = x;
      }
    });
  }
  s->tasks.Go("xferlink-tick", [s = s.get(), clock = &clock](const Context& done) {
    platform::task::ClockTicker ticker(*clock, kProgressPeriod);
    while (ticker.Wait(done)) {
      int32_t percent = 0;
      if (s->total > 0)
        percent = static_cast<int32_t>(100.0f * static_cast<float>(s->pos.load()) / static_cast<float>(s->total));
      Status st = s->lease.Progress(context::WithTimeout(done, kProgressCallLimit).first, percent);
      if (!st) {
        // A call that Done cut short is no failure.
        if (!done.IsDone()) platform::log::Standard()->Infof("XFERLINK lease progress: %s", st.error().Message());
        return;
      }
    }
  });
  return LeaseUpdater(std::move(s));
}

int64_t LeaseUpdater::Pos() const { return state_ ? state_->pos.load() : 0; }

void LeaseUpdater::Done() {
  if (!state_ || state_->finished) return;
  state_->finished = true;
  state_->tasks.Stop();
}

LeaseUpdater::~LeaseUpdater() {
  if (!state_) return;
  // The waiters and the ticker end and are joined here, so none outlives the state.
  Done();
}

Status Lease::Upload(const Context& ctx, FileItem& item, platform::io::Reader& r, soap::Upload opts) const {
  if (!opts.Progress) opts.Progress = progress::SinkerPtr(std::shared_ptr<void>(), &item);
  if (item.Create) {
    opts.Method = "PUT";
    opts.Headers = {{"Overwrite", "t"}};
  } else {
    opts.Method = "POST";
    opts.Type = "application/x-vnd.brannix-streamPlattimg";
  }
  return c->Client->Upload(ctx, r, item.URL, opts);
}

Status Lease::DownloadFile(const Context& ctx, std::string_view file, FileItem& item, soap::Download opts) const {
  if (!opts.Progress) opts.Progress = progress::SinkerPtr(std::shared_ptr<void>(), &item);
  return c->Client->DownloadFile(ctx, file, item.URL, &opts);
}

}  // namespace zt::trelkit::xferlink
