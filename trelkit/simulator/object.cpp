#include "trelkit/simulator/object.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "platform/sync/mutex.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

void Operations::Add(std::string name, Operation op) {
  if (auto it = index_.find(name); it != index_.end()) {
    list_[it->second].second = std::move(op);
    return;
  }
  index_.emplace(name, list_.size());
  list_.emplace_back(std::move(name), std::move(op));
}

const Operation* Operations::Find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &list_[it->second].second;
}

Object::Object(xml::Value mo) : mo_(std::move(mo)) {
  if (!mo_.IsValid() || mo_.kind() != xml::Kind::kStruct || mo_.FieldByName("Self") == nullptr) {
    throw std::invalid_argument("simulator: an object needs a mirror record with a Self field");
  }
}

Object::~Object() = default;

MOR Object::Reference() const { return trel25::mo::Reference(mo_); }

void Object::SetReference(const MOR& ref) { trel25::mo::SetReference(mo_, ref); }

std::string_view Object::TypeName() const { return mo_.Type()->name; }

bool Object::IsEntity() const { return trel25::mo::IsEntity(*mo_.Type()); }

const Operations& Object::Ops() const {
  static const Operations none;
  return none;
}

ObjectPtr Object::NewEmpty() const { return std::make_shared<Object>(xml::Value::Zero(*mo_.Type())); }

std::shared_ptr<ObjectLock> Object::KeptLock() {
  if (!lock_) lock_ = std::make_shared<ObjectLock>();
  return lock_;
}

xml::Value* Field(xml::Value& rec, std::string_view name) {
  if (!rec.IsValid() || rec.kind() != xml::Kind::kStruct) return nullptr;
  return rec.FieldByName(name);
}

const xml::Value* Field(const xml::Value& rec, std::string_view name) {
  if (!rec.IsValid() || rec.kind() != xml::Kind::kStruct) return nullptr;
  return rec.FieldByName(name);
}

std::string Text(const xml::Value& rec, std::string_view name) {
  const xml::Value* f = Field(rec, name);
  if (f == nullptr) return {};
  if (f->IsValid() && f->kind() == xml::Kind::kPtr) return f->IsNil() ? std::string() : f->Elem()->Str();
  return f->Str();
}

namespace {

MOR RefOf(const xml::Value& v) {
  if (!v.IsValid()) return {};
  if (v.kind() == xml::Kind::kPtr || v.kind() == xml::Kind::kInterface) {
    return v.IsNil() ? MOR{} : RefOf(*v.Elem());
  }
  return MOR::ReadSlots(v);
}

}  // namespace

MOR RefField(const xml::Value& rec, std::string_view name) {
  const xml::Value* f = Field(rec, name);
  return f == nullptr ? MOR{} : RefOf(*f);
}

bool SetRefField(xml::Value& rec, std::string_view name, const MOR& ref) {
  xml::Value* f = Field(rec, name);
  if (f == nullptr) return false;
  if (f->kind() == xml::Kind::kPtr) {
    ref.WriteSlots(f->Fill());
  } else {
    ref.WriteSlots(*f);
  }
  return true;
}

namespace {

// Reference lists are read without their object's lock by walks across the inventory (a container
// view deciding whether a new object lies below its root reads every folder on the way while other
// requests add to those folders under their own locks). Reading and replacing a list are therefore
// serialised here; nothing else is locked while this is held.
platform::sync::RWMutex& refListMutex() {
  static platform::sync::RWMutex mu{"simulator.RefList"};
  return mu;
}

}  // namespace

std::vector<MOR> RefList(const xml::Value& rec, std::string_view name) {
  std::vector<MOR> out;
  std::shared_lock lock(refListMutex());
  const xml::Value* f = Field(rec, name);
  if (f == nullptr) return out;
  out.reserve(f->Items().size());
  for (const xml::Value& item : f->Items()) out.push_back(RefOf(item));
  return out;
}

void SetRefList(xml::Value& rec, std::string_view name, const std::vector<MOR>& refs) {
  std::unique_lock lock(refListMutex());
  xml::Value* f = Field(rec, name);
  if (f == nullptr) return;
  auto& items = f->MutableItems();
  items.clear();
  for (const MOR& r : refs) {
    xml::Value& item = f->AppendZero();
    if (item.kind() == xml::Kind::kPtr) {
      r.WriteSlots(item.Fill());
    } else {
      r.WriteSlots(item);
    }
  }
}

std::vector<std::string> TextList(const xml::Value& rec, std::string_view name) {
  std::vector<std::string> out;
  const xml::Value* f = Field(rec, name);
  if (f == nullptr) return out;
  for (const xml::Value& item : f->Items()) out.push_back(item.Str());
  return out;
}

void SetTextList(xml::Value& rec, std::string_view name, const std::vector<std::string>& items) {
  xml::Value* f = Field(rec, name);
  if (f == nullptr) return;
  f->MutableItems().clear();
  for (const std::string& s : items) f->AppendZero().SetStr(s);
}

xml::Value RefValue(const MOR& ref) { return ref.ToValue(); }

xml::Value PtrTo(xml::Value rec) {
  const xml::TypeDescription* ptr = rec.Type()->pointer;
  if (ptr == nullptr) throw std::logic_error("simulator: no reference type for " + std::string(rec.Type()->name));
  xml::Value p = xml::Value::Zero(*ptr);
  p.SetElem(std::move(rec));
  return p;
}

std::optional<MOR> Parent(const Object& entity) {
  const xml::Value* f = Field(entity.Mo(), "Parent");
  if (f == nullptr) return std::nullopt;
  if (f->kind() == xml::Kind::kPtr && f->IsNil()) return std::nullopt;
  MOR r = RefField(entity.Mo(), "Parent");
  if (r.Type.empty() && r.Value.empty()) return std::nullopt;
  return r;
}

}  // namespace zt::trelkit::simulator
