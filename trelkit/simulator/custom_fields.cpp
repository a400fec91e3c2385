#include "trelkit/simulator/custom_fields.h"

#include <mutex>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// The key of a definition or a field value (held directly or through an any value).
int64_t keyOf(const xml::Value& item) {
  const xml::Value* rec = Held(item);
  const xml::Value* key = rec == nullptr ? nullptr : Field(*rec, "Key");
  return key == nullptr ? 0 : key->Int();
}

// Removes the first entry with key from the list slot name of rec.
void removeFirst(xml::Value& rec, std::string_view name, int64_t key) {
  xml::Value* list = Field(rec, name);
  if (list == nullptr) return;
  std::vector<xml::Value>& items = list->MutableItems();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (keyOf(*it) == key) {
      items.erase(it);
      return;
    }
  }
}

// Runs fn on every registered entity the definition reaches, one entity lock at a time.
void forEntities(Context& ctx, const xml::Value& def, const std::function<void(Object&)>& fn) {
  Registry& map = Map();
  for (const ObjectPtr& e : map.All(Text(def, "ManagedObjectType"))) {
    map.WithLock(ctx, *e, [&] { fn(*e); });
  }
}

xml::Value notFound(const xml::TypeDescription& body) { return FaultBody(body, "", NewFault(tdesc::NotFound)); }

xml::Value invalidKey() {
  xml::Value f = NewFault(tdesc::InvalidArgument);
  f.FieldByName("InvalidProperty")->SetStr("key");
  return f;
}

}  // namespace

std::shared_ptr<CustomFieldsManager> CustomFieldsManager::New(const MOR& ref) {
  auto m = std::make_shared<CustomFieldsManager>(xml::Value::Zero(*MirrorType("CustomFieldsManager")));
  trel25::mo::SetReference(m->Mo(), ref);
  return m;
}

const Operations& CustomFieldsManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("AddCustomFieldDef", Op(&CustomFieldsManager::AddCustomFieldDef));
    o.Add("RemoveCustomFieldDef", Op(&CustomFieldsManager::RemoveCustomFieldDef));
    o.Add("RenameCustomFieldDef", Op(&CustomFieldsManager::RenameCustomFieldDef));
    o.Add("SetField", Op(&CustomFieldsManager::SetField));
    return o;
  }();
  return ops;
}

std::optional<xml::Value> CustomFieldsManager::findByNameType(std::string_view name, std::string_view type) const {
  std::lock_guard lk(defs_);
  for (const xml::Value& d : Field(Mo(), "Field")->Items()) {
    if (Text(d, "Name") != name) continue;
    std::string t = Text(d, "ManagedObjectType");
    if (t.empty() || type.empty() || t == type) return d.Clone();
  }
  return std::nullopt;
}

std::optional<xml::Value> CustomFieldsManager::findByKey(int64_t key) const {
  std::lock_guard lk(defs_);
  for (const xml::Value& d : Field(Mo(), "Field")->Items()) {
    if (keyOf(d) == key) return d.Clone();
  }
  return std::nullopt;
}

xml::Value CustomFieldsManager::AddCustomFieldDef(Context& ctx, const xml::Value& req) {
  std::string name = Text(req, "Name");
  std::string moType = Text(req, "MoType");
  if (findByNameType(name, moType)) {
    xml::Value dup = NewFault(tdesc::DuplicateName);
    dup.FieldByName("Name")->SetStr(name);
    SetRefField(dup, "Object", Reference());
    return FaultBody(mdesc::AddCustomFieldDefBody, "", std::move(dup));
  }
  xml::Value def = xml::Value::Zero(tdesc::CustomFieldDef);
  def.FieldByName("Key")->SetInt(nextKey);
  def.FieldByName("Name")->SetStr(name);
  def.FieldByName("Type")->SetStr(moType);
  def.FieldByName("ManagedObjectType")->SetStr(moType);
  if (const xml::Value* p = Field(req, "FieldDefPolicy"); p != nullptr && Held(*p) != nullptr) {
    AssignValue(*def.FieldByName("FieldDefPrivileges"), Held(*p)->Clone());
  }
  if (const xml::Value* p = Field(req, "FieldPolicy"); p != nullptr && Held(*p) != nullptr) {
    AssignValue(*def.FieldByName("FieldInstancePrivileges"), Held(*p)->Clone());
  }
  forEntities(ctx, def, [&](Object& e) {
    if (xml::Value* avail = Field(e.Mo(), "AvailableField")) AssignValue(avail->AppendZero(), def.Clone());
  });
  {
    std::lock_guard lk(defs_);
    Field(Mo(), "Field")->MutableItems().push_back(def.Clone());
    ++nextKey;
  }
  xml::Value res = xml::Value::Zero(mdesc::AddCustomFieldDefResponse);
  AssignValue(*res.FieldByName("Returnval"), def);
  return ResponseBody(mdesc::AddCustomFieldDefBody, std::move(res));
}

xml::Value CustomFieldsManager::RemoveCustomFieldDef(Context& ctx, const xml::Value& req) {
  int64_t key = Field(req, "Key")->Int();
  std::optional<xml::Value> def = findByKey(key);
  if (!def) return notFound(mdesc::RemoveCustomFieldDefBody);
  // The first entry with the key of each list, whatever kind of field value it is.
  forEntities(ctx, *def, [&](Object& e) {
    removeFirst(e.Mo(), "AvailableField", key);
    removeFirst(e.Mo(), "Value", key);
    removeFirst(e.Mo(), "CustomValue", key);
  });
  {
    std::lock_guard lk(defs_);
    removeFirst(Mo(), "Field", key);
  }
  return ResponseBody(mdesc::RemoveCustomFieldDefBody, xml::Value::Zero(mdesc::RemoveCustomFieldDefResponse));
}

xml::Value CustomFieldsManager::RenameCustomFieldDef(Context& ctx, const xml::Value& req) {
  int64_t key = Field(req, "Key")->Int();
  std::string name = Text(req, "Name");
  std::optional<xml::Value> def = findByKey(key);
  if (!def) return notFound(mdesc::RenameCustomFieldDefBody);
  {
    std::lock_guard lk(defs_);
    for (xml::Value& d : Field(Mo(), "Field")->MutableItems()) {
      if (keyOf(d) == key) {
        d.FieldByName("Name")->SetStr(name);
        break;
      }
    }
  }
  forEntities(ctx, *def, [&](Object& e) {
    xml::Value* avail = Field(e.Mo(), "AvailableField");
    if (avail == nullptr) return;
    for (xml::Value& d : avail->MutableItems()) {
      if (keyOf(d) != key) continue;
      if (xml::Value* rec = Held(d)) rec->FieldByName("Name")->SetStr(name);
      break;
    }
  });
  return ResponseBody(mdesc::RenameCustomFieldDefBody, xml::Value::Zero(mdesc::RenameCustomFieldDefResponse));
}

std::optional<xml::Value> CustomFieldsManager::setField(Context& ctx, const MOR& entity, int64_t key, std::string value) {
  if (!findByKey(key)) return invalidKey();
  ObjectPtr obj = Map().Get(entity);
  if (!obj || !obj->IsEntity()) {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", entity);
    return nf;
  }
  xml::Value v = xml::Value::Zero(tdesc::CustomFieldStringValue);
  v.FieldByName("Key")->SetInt(key);
  v.FieldByName("Value")->SetStr(std::move(value));
  Map().WithLock(ctx, *obj, [&] {
    AssignValue(Field(obj->Mo(), "CustomValue")->AppendZero(), v);
    AssignValue(Field(obj->Mo(), "Value")->AppendZero(), v);
  });
  return std::nullopt;
}

xml::Value CustomFieldsManager::SetField(Context& ctx, const xml::Value& req) {
  if (auto f = setField(ctx, RefField(req, "Entity"), Field(req, "Key")->Int(), Text(req, "Value"))) {
    return FaultBody(mdesc::SetFieldBody, "", std::move(*f));
  }
  return ResponseBody(mdesc::SetFieldBody, xml::Value::Zero(mdesc::SetFieldResponse));
}

xml::Value SetCustomValue(Context& ctx, Object& entity, const xml::Value& req) {
  auto cfm = std::dynamic_pointer_cast<CustomFieldsManager>(Map().CustomFieldsManager());
  MOR self = RefField(req, "This");
  if (self.Type.empty()) self = entity.Reference();
  std::optional<xml::Value> def = cfm ? cfm->findByNameType(Text(req, "Key"), self.Type) : std::nullopt;
  if (!def) return FaultBody(mdesc::SetCustomValueBody, "", invalidKey());
  if (auto f = cfm->setField(ctx, self, keyOf(*def), Text(req, "Value"))) {
    return FaultBody(mdesc::SetCustomValueBody, "", std::move(*f));
  }
  return ResponseBody(mdesc::SetCustomValueBody, xml::Value::Zero(mdesc::SetCustomValueResponse));
}

}  // namespace zt::trelkit::simulator
