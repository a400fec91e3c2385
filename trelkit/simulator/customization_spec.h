// The simulated customization spec manager (named guest customization specifications kept in
// memory, four of them from the start) and the host name a guest customization gives a VM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class CustomizationSpecManager : public Object {
 public:
  explicit CustomizationSpecManager(xml::Value mo) : Object(std::move(mo)) {}
  // The manager under ref holding the default specifications.
  static std::shared_ptr<CustomizationSpecManager> New(const MOR& ref);

  const Operations& Ops() const override;

  xml::Value DoesCustomizationSpecExist(Context& ctx, const xml::Value& req);
  xml::Value GetCustomizationSpec(Context& ctx, const xml::Value& req);
  xml::Value CreateCustomizationSpec(Context& ctx, const xml::Value& req);
  xml::Value OverwriteCustomizationSpec(Context& ctx, const xml::Value& req);

  // The stored CustomizationSpecItem records, in the order created.
  const std::vector<xml::Value>& Items() const { return items_; }

 private:
  // The published info list: the manager's own entries, then the info of every item.
  void publish();
  std::vector<xml::Value> own_;
  std::vector<xml::Value> items_;
};

// The default specifications, in their fixed order (CustomizationSpecItem records). They carry
// no password; the encryption key is random per call.
std::vector<xml::Value> DefaultCustomizationSpecs();

// The host name a customization gives vm for the name specification (a CustomizationName record
// of any kind, or null): a fixed name, the prefix, argument or VM name followed by "-" and the
// count of calls so far, or "" for none or another kind. Every call counts, process-wide.
std::string customizeName(const Object& vm, const xml::Value* name);

}  // namespace zt::trelkit::simulator
