#include "trelkit/simulator/vms.h"

#include <mutex>
#include <string>

#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/folder_vm.h"
#include "trelkit/simulator/inventory.h"
#include "trelkit/simulator/kitbox.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/vm_container.h"
#include "trelkit/simulator/xferlink_lease.h"

namespace zt::trelkit::simulator {

void InitVMs() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitInventory();
    Operations& folder = Folder::Table();
    folder.Add("CreateVMTask", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateVMTask(ctx, static_cast<Folder&>(self), req);
    });
    folder.Add("RegisterVMTask", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::RegisterVMTask(ctx, static_cast<Folder&>(self), req);
    });
    Operations& pool = ResourcePool::Table();
    pool.Add("CreateKitbox", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateKitbox(static_cast<ResourcePool&>(self), ctx, req);
    });
    pool.Add("ImportKitbox", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::ImportKitbox(static_cast<ResourcePool&>(self), ctx, req);
    });
    RegisterServiceHandler("/guestFile/", ServeGuest, true);
    RegisterServiceHandler(std::string(kXferlinkPrefix),
                           [](Service&, const platform::http::server::Request& r,
                              platform::http::server::ResponseWriter& w) { ServeXFERLINK(r, w); },
                           false);
  });
}

}  // namespace zt::trelkit::simulator
