#include "trelkit/simulator/option_manager.h"

#include <openssl/evp.h>

#include <random>
#include <thread>

#include "platform/random/random.h"
#include "platform/task/task.h"
#include "platform/uuid/uuid.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// The record an option value slot holds.
const xml::Value* optionRecord(const xml::Value& slot) { return Held(slot); }
xml::Value* optionRecord(xml::Value& slot) { return Held(slot); }

std::string optionKey(const xml::Value& slot) {
  const xml::Value* rec = optionRecord(slot);
  return rec == nullptr ? std::string() : Text(*rec, "Key");
}

}  // namespace

const Operations& OptionManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("QueryOptions", Op(&OptionManager::QueryOptions));
    o.Add("UpdateOptions", Op(&OptionManager::UpdateOptions));
    return o;
  }();
  return ops;
}

xml::Value* OptionManager::find(std::string_view key) {
  xml::Value* settings = Field(Mo(), "Setting");
  if (settings == nullptr) return nullptr;
  for (xml::Value& s : settings->MutableItems()) {
    if (optionKey(s) == key) return &s;
  }
  return nullptr;
}

void OptionManager::Append(std::string_view key, xml::Value value) {
  xml::Value ov = xml::Value::Zero(tdesc::OptionValue);
  ov.FieldByName("Key")->SetStr(std::string(key));
  AssignValue(*ov.FieldByName("Value"), value);
  xml::Value* settings = Field(Mo(), "Setting");
  if (settings == nullptr) return;
  AssignValue(settings->AppendZero(), ov);
}

xml::Value OptionManager::QueryOptions(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  xml::Value res = xml::Value::Zero(mdesc::QueryOptionsResponse);
  xml::Value* out = res.FieldByName("Returnval");
  if (const xml::Value* settings = Field(Mo(), "Setting")) {
    for (const xml::Value& s : settings->Items()) {
      if (optionKey(s).starts_with(name)) out->MutableItems().push_back(s);
    }
  }
  if (out->Items().empty()) {
    xml::Value f = NewFault(tdesc::InvalidName);
    f.FieldByName("Name")->SetStr(name);
    return FaultBody(mdesc::QueryOptionsBody, "", std::move(f));
  }
  return ResponseBody(mdesc::QueryOptionsBody, std::move(res));
}

xml::Value OptionManager::UpdateOptions(Context&, const xml::Value& req) {
  const xml::Value* changed = Field(req, "ChangedValue");
  if (changed != nullptr) {
    for (const xml::Value& c : changed->Items()) {
      std::string key = optionKey(c);
      if (key.starts_with("ENOENT.")) {
        xml::Value f = NewFault(tdesc::InvalidName);
        f.FieldByName("Name")->SetStr(key);
        return FaultBody(mdesc::UpdateOptionsBody, "", std::move(f));
      }
      if (xml::Value* existing = find(key)) {
        xml::Value* dst = optionRecord(*existing);
        const xml::Value* src = optionRecord(c);
        if (dst != nullptr && src != nullptr) *dst->FieldByName("Value") = *src->FieldByName("Value");
        continue;
      }
      if (xml::Value* settings = Field(Mo(), "Setting")) settings->MutableItems().push_back(c);
    }
  }
  return ResponseBody(mdesc::UpdateOptionsBody, xml::Value::Zero(mdesc::UpdateOptionsResponse));
}

// ---- DelayConfig ----

int64_t DelayConfig::Millis(std::string_view method) const {
  int64_t d = Delay > 0 ? Delay : 0;
  if (auto it = MethodDelay.find(method); it != MethodDelay.end()) d += it->second;
  if (DelayJitter > 0) {
    d += static_cast<int64_t>((platform::random::pseudo::Normal() * DelayJitter) * static_cast<double>(d));
  }
  return d > 0 ? d : 0;
}

void DelayConfig::delay(const zt::Context& ctx, std::string_view method) const {
  int64_t d = Millis(method);
  if (d > 0) platform::task::Sleep(ctx, std::chrono::milliseconds(d));
}

DelayConfig& TaskDelay() {
  static DelayConfig d;
  return d;
}

// ---- SpoofContext ----

std::shared_ptr<Context> SpoofContext() {
  auto ctx = Context::New(&Map());
  Session s;
  s.User.Key = NewUUID();
  s.Registry = std::make_shared<Registry>();
  ctx->Session = std::move(s);
  return ctx;
}

// ---- newUUID ----

std::string newUUID(std::string_view seed) {
  return platform::uuid::NewSHA1(platform::uuid::kNameSpaceOID, seed);
}

// ---- deepCopy ----

xml::Value deepCopy(const xml::Value& src) {
  Result<std::string> text = xml::Marshal(src);
  if (!text) throw std::logic_error("simulator: deepCopy: " + text.error().Message());
  const xml::TypeDescription* ptr = src.kind() == xml::Kind::kPtr ? src.Type() : src.Type()->pointer;
  if (ptr == nullptr) throw std::logic_error("simulator: deepCopy: no reference type");
  xml::Decoder d(*text);
  d.TypeFunc = types::TypeFunc();
  xml::Value dst = xml::Value::NewPtr(*ptr);
  if (auto st = d.Decode(dst); !st) throw std::logic_error("simulator: deepCopy: " + st.error().Message());
  return src.kind() == xml::Kind::kPtr ? dst : *dst.Elem();
}

}  // namespace zt::trelkit::simulator
