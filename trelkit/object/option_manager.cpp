#include "trelkit/object/option_manager.h"

#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

}  // namespace

Result<std::vector<xml::Value>> OptionManager::Query(const Context& ctx, const std::string& name) const {
  xml::Value req = NewRequest(tdesc::QueryOptions, r);
  RequestField(req, "Name").SetStr(name);
  ZT_TRY(xml::Value res, methods::QueryOptions(ctx, *c, req));
  std::vector<xml::Value> out;
  if (const xml::Value* list = res.FieldByName("Returnval")) {
    for (const xml::Value& handle : list->Items()) {
      if (const xml::Value* rec = types::HeldRecord(handle)) out.push_back(*rec);
    }
  }
  return out;
}

Status OptionManager::Update(const Context& ctx, std::span<const xml::Value> value) const {
  xml::Value req = NewRequest(tdesc::UpdateOptions, r);
  ZT_CHECK(SetRecordListArg(req, "ChangedValue", value));
  ZT_TRY(xml::Value res, methods::UpdateOptions(ctx, *c, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
