#include "trelkit/object/extension_manager.h"

#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// RegisterExtension or UpdateExtension (request record method, body record body) of the whole
// extension record.
Status sendExtension(const Context& ctx, trel25::Client& c, const MOR& self,
                     const xml::TypeDescription& method, const xml::TypeDescription& body,
                     const types::Extension& extension) {
  xml::Value req = NewRequest(method, self);
  ZT_CHECK(extension.AssignTo(RequestField(req, "Extension")));
  ZT_TRY(xml::Value res, methods::CallMethod(ctx, c, body, req));
  (void)res;
  return {};
}

}  // namespace

Result<std::vector<types::Extension>> ExtensionManager::List(const Context& ctx) const {
  xml::Value em = xml::Value::Zero(mo::desc::ExtensionManager);
  const std::string prop = "extensionList";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(em)));
  std::vector<types::Extension> out;
  for (const xml::Value& e : RequestField(em, "ExtensionList").Items())
    out.push_back(types::Extension::ReadSlots(e));
  return out;
}

Result<std::optional<types::Extension>> ExtensionManager::Find(const Context& ctx,
                                                               const std::string& key) const {
  xml::Value req = NewRequest(tdesc::FindExtension, r);
  RequestField(req, "ExtensionKey").SetStr(key);
  ZT_TRY(xml::Value res, methods::FindExtension(ctx, *c, req));
  const xml::Value* ext = res.FieldByName("Returnval");
  if (ext == nullptr || ext->Elem() == nullptr) return std::optional<types::Extension>();
  return std::optional<types::Extension>(types::Extension::ReadSlots(*ext->Elem()));
}

Status ExtensionManager::Register(const Context& ctx, const types::Extension& extension) const {
  return sendExtension(ctx, *c, r, tdesc::RegisterExtension, mdesc::RegisterExtensionBody, extension);
}

Status ExtensionManager::Update(const Context& ctx, const types::Extension& extension) const {
  return sendExtension(ctx, *c, r, tdesc::UpdateExtension, mdesc::UpdateExtensionBody, extension);
}

Status ExtensionManager::Unregister(const Context& ctx, const std::string& key) const {
  xml::Value req = NewRequest(tdesc::UnregisterExtension, r);
  RequestField(req, "ExtensionKey").SetStr(key);
  ZT_TRY(xml::Value res, methods::UnregisterExtension(ctx, *c, req));
  (void)res;
  return {};
}

Status ExtensionManager::SetCertificate(const Context& ctx, const std::string& key,
                                        const std::string& certificatePem) const {
  xml::Value req = NewRequest(tdesc::SetExtensionCertificate, r);
  RequestField(req, "ExtensionKey").SetStr(key);
  RequestField(req, "CertificatePem").SetStr(certificatePem);
  ZT_TRY(xml::Value res, methods::SetExtensionCertificate(ctx, *c, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
