#include "trelkit/simulator/extension_manager.h"

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::simulator {

namespace extension_manager_cpp {  // file-local helpers, apart from the other sources of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

std::string extensionKey(const xml::Value& extension) { return Text(extension, "Key"); }

// The index of the key's extension in the list, or -1.
long find(const std::vector<xml::Value>& list, const std::string& key) {
  for (size_t i = 0; i < list.size(); ++i) {
    const xml::Value* e = Held(list[i]);
    if (e != nullptr && extensionKey(*e) == key) return static_cast<long>(i);
  }
  return -1;
}

std::string path(const std::string& key) { return fmt::format("extensionList[\"{}\"]", key); }

}  // namespace
}  // namespace extension_manager_cpp

using namespace extension_manager_cpp;  // NOLINT(google-build-using-namespace)

std::shared_ptr<ExtensionManager> ExtensionManager::New() {
  auto m = std::make_shared<ExtensionManager>(xml::Value::Zero(*MirrorType("ExtensionManager")));
  m->SetReference(kExtensionManagerRef);
  return m;
}

const Operations& ExtensionManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("FindExtension", Op(&ExtensionManager::FindExtension));
    o.Add("RegisterExtension", Op(&ExtensionManager::RegisterExtension));
    o.Add("UpdateExtension", Op(&ExtensionManager::UpdateExtension));
    o.Add("UnregisterExtension", Op(&ExtensionManager::UnregisterExtension));
    return o;
  }();
  return ops;
}

xml::Value ExtensionManager::FindExtension(Context&, const xml::Value& req) {
  const std::vector<xml::Value>& list = Field(Mo(), "ExtensionList")->Items();
  xml::Value res = xml::Value::Zero(mdesc::FindExtensionResponse);
  if (long i = find(list, Text(req, "ExtensionKey")); i >= 0) {
    AssignValue(*res.FieldByName("Returnval"), Held(list[static_cast<size_t>(i)])->Clone());
  }
  return ResponseBody(mdesc::FindExtensionBody, std::move(res));
}

xml::Value ExtensionManager::RegisterExtension(Context& ctx, const xml::Value& req) {
  const xml::Value* ext = Held(*Field(req, "Extension"));
  const std::string key = ext != nullptr ? extensionKey(*ext) : std::string();
  xml::Value& list = *Field(Mo(), "ExtensionList");
  if (key.empty() || find(list.Items(), key) >= 0) {
    return FaultBody(mdesc::RegisterExtensionBody, "", NewInvalidArgument("extension.key"));
  }
  xml::Value stored = ext->Clone();
  AssignValue(list.AppendZero(), stored.Clone());
  Map().Update(&ctx, *this, {types::PropertyChange{path(key), "add", std::move(stored)}});
  return ResponseBody(mdesc::RegisterExtensionBody, xml::Value::Zero(mdesc::RegisterExtensionResponse));
}

xml::Value ExtensionManager::UpdateExtension(Context& ctx, const xml::Value& req) {
  const xml::Value* ext = Held(*Field(req, "Extension"));
  const std::string key = ext != nullptr ? extensionKey(*ext) : std::string();
  std::vector<xml::Value>& list = Field(Mo(), "ExtensionList")->MutableItems();
  long i = find(list, key);
  if (i < 0) return FaultBody(mdesc::UpdateExtensionBody, "", NewFault(tdesc::NotFound));
  xml::Value stored = ext->Clone();
  AssignValue(list[static_cast<size_t>(i)], stored.Clone());
  Map().Update(&ctx, *this, {types::PropertyChange{path(key), "assign", std::move(stored)}});
  return ResponseBody(mdesc::UpdateExtensionBody, xml::Value::Zero(mdesc::UpdateExtensionResponse));
}

xml::Value ExtensionManager::UnregisterExtension(Context& ctx, const xml::Value& req) {
  const std::string key = Text(req, "ExtensionKey");
  std::vector<xml::Value>& list = Field(Mo(), "ExtensionList")->MutableItems();
  long i = find(list, key);
  if (i < 0) return FaultBody(mdesc::UnregisterExtensionBody, "", NewFault(tdesc::NotFound));
  list.erase(list.begin() + i);
  Map().Update(&ctx, *this, {types::PropertyChange{path(key), "remove", xml::Value{}}});
  return ResponseBody(mdesc::UnregisterExtensionBody, xml::Value::Zero(mdesc::UnregisterExtensionResponse));
}

}  // namespace zt::trelkit::simulator
