#include "trelkit/object/common.h"

#include <stdexcept>
#include <vector>

#include "platform/path/path.h"
#include "trelkit/object/task.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

}  // namespace

const Error& ErrNotSupported() {
  static const Error e = errors::New("product/version specific feature not supported by target");
  return e;
}

const Error& ErrKeyNameNotFound() {
  static const Error e = errors::New("key name not found");
  return e;
}

xml::Value& RequestField(xml::Value& req, std::string_view name) {
  xml::Value* f = req.FieldByName(name);
  if (f == nullptr)
    throw std::logic_error(std::string(req.Type()->name) + " has no field " + std::string(name));
  return *f;
}

xml::Value NewRequest(const xml::TypeDescription& method, const MOR& self) {
  xml::Value req = xml::Value::Zero(method);
  self.WriteSlots(RequestField(req, "This"));
  return req;
}

MOR ReturnedReference(const xml::Value& res) {
  const xml::Value* f = res.FieldByName("Returnval");
  if (f == nullptr) return MOR{};
  return MOR::ReadSlots(*f);
}

std::string Common::String() const {
  std::string s = r.String();
  if (!InventoryPath.empty()) s.append(" @ ").append(InventoryPath);
  return s;
}

std::string Common::Name() const {
  if (InventoryPath.empty()) return {};
  return platform::path::Base(InventoryPath);
}

Status Common::Properties(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                          const mo::Destination& dst) const {
  return property::DefaultCollector(c).RetrieveOne(ctx, ref, ps, dst);
}

Result<std::string> Common::ObjectName(const Context& ctx) const {
  std::vector<xml::Value> contents;
  const std::string name = "name";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&name, 1), mo::Destination::Contents(contents)));
  for (const xml::Value& v : contents) {
    types::ObjectContent oc = types::ObjectContent::ReadSlots(v);
    if (oc.PropSet.empty()) continue;
    const xml::Value& val = oc.PropSet.front().Val;
    // The server sends the name as text; anything else (or an interface value holding no
    // text) gives the empty name.
    const xml::Value* text = &val;
    while (text->IsValid() && text->kind() != xml::Kind::kString && text->Elem() != nullptr)
      text = text->Elem();
    if (text->IsValid() && text->kind() == xml::Kind::kString) return text->Str();
    return std::string();
  }
  return std::string();
}

Result<Task> Common::Destroy(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::Destroy_Task(ctx, *c, NewRequest(tdesc::Destroy_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> Common::Rename(const Context& ctx, const std::string& name) const {
  xml::Value req = NewRequest(tdesc::Rename_Task, r);
  RequestField(req, "NewName").SetStr(name);
  ZT_TRY(xml::Value res, methods::Rename_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Status Common::SetCustomValue(const Context& ctx, const std::string& key, const std::string& value) const {
  xml::Value req = NewRequest(tdesc::SetCustomValue, r);
  RequestField(req, "Key").SetStr(key);
  RequestField(req, "Value").SetStr(value);
  ZT_TRY(xml::Value res, methods::SetCustomValue(ctx, *c, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
