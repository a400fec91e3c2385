// For tests: a hand-written API service whose operations answer through a settable handler, and
// helpers that read error values.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rellumrt/core/method.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::provider::testing {

inline data::DataDefinitionPtr StringDef() {
  return std::make_shared<data::StringDefinition>();
}

inline data::DataDefinitionPtr StructDef(std::string name, data::DefinitionMap fields = {}) {
  return data::NewStructDefinition(std::move(name), std::make_shared<data::DefinitionMap>(std::move(fields)));
}

class TestService final : public core::ApiInterface {
 public:
  using Handler =
      std::function<core::MethodResultPtr(const core::MethodIdentifier&, const data::DataValuePtr&)>;

  explicit TestService(std::string id) : id_(std::move(id)) {}

  TestService& Op(std::string name, data::DataDefinitionPtr input, data::DataDefinitionPtr output,
                  std::vector<data::ErrorDefinitionPtr> errors = {}) {
    core::MethodIdentifier mid(id_, name);
    defs_[name] = std::make_shared<const core::MethodDefinition>(
        core::NewMethodDefinition(mid, std::move(input), std::move(output), std::move(errors)));
    return *this;
  }
  void SetHandler(Handler h) { handler_ = std::move(h); }
  int Calls() const { return calls_.load(); }

  core::InterfaceDefinition Definition() const override {
    std::map<std::string, core::MethodIdentifier> ids;
    for (const auto& [name, def] : defs_)
      ids.emplace(name, core::MethodIdentifier(id_, name));
    return core::InterfaceDefinition(id_, std::move(ids));
  }
  core::InterfaceIdentifier Identifier() const override { return id_; }
  core::MethodResultPtr Invoke(const core::ExecutionContextPtr&, const core::MethodIdentifier& method,
                               const data::DataValuePtr& input) override {
    ++calls_;
    return handler_(method, input);
  }
  std::shared_ptr<const core::MethodDefinition> GetMethodDefinition(
      const core::MethodIdentifier& method) const override {
    auto it = defs_.find(method.Name());
    return it == defs_.end() ? nullptr : it->second;
  }

 private:
  core::InterfaceIdentifier id_;
  std::map<std::string, std::shared_ptr<const core::MethodDefinition>> defs_;
  Handler handler_ = [](const core::MethodIdentifier&, const data::DataValuePtr&) {
    return core::NewDataResult(std::make_shared<data::VoidValue>());
  };
  std::atomic<int> calls_{0};
};

// The ids of an error value's messages, in order.
inline std::vector<std::string> MessageIds(const data::ErrorValuePtr& error) {
  std::vector<std::string> ids;
  if (error == nullptr) return ids;
  auto list = error->List("messages");
  if (!list) return ids;
  for (const auto& m : (*list)->List()) {
    auto s = data::As<data::StructValue>(m);
    auto id = s ? s->String("id") : Result<std::string>(std::string("<not a structure>"));
    ids.push_back(id ? *id : "<no id>");
  }
  return ids;
}

// The default message of the error value's first message.
inline std::string FirstMessageText(const data::ErrorValuePtr& error) {
  auto list = error->List("messages");
  if (!list || (*list)->IsEmpty()) return "";
  auto s = data::As<data::StructValue>((*list)->Get(0));
  auto text = s ? s->String("default_message") : Result<std::string>(std::string());
  return text ? *text : "";
}

}  // namespace zt::rellumrt::provider::testing
