#include "trelkit/trel25/mo/mo.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::trel25::mo {
namespace {

namespace errors = ::zt::platform::errors;

struct Table {
  std::vector<std::string_view> names;             // sorted
  std::vector<const xml::TypeDescription*> types;  // types[i] is the record of names[i]
  std::atomic<bool> ready{false};
  std::once_flag once;
  Status result;
};

Table& Registry() {
  static Table t;
  return t;
}

Status Fill(Table& t) {
  std::vector<std::pair<std::string_view, const xml::TypeDescription*>> entries;
  for (const types::Registration& r : Registrations())
    entries.emplace_back(r.key, r.type);
  std::sort(entries.begin(), entries.end());
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].first == entries[i - 1].first) {
      return errors::Failf("mirror registry: type {} is registered twice", entries[i].first);
    }
  }
  for (const auto& [name, type] : entries) {
    t.names.push_back(name);
    t.types.push_back(type);
  }
  return {};
}

bool IsSelf(const xml::TypeDescription& t) {
  return t.kind == xml::Kind::kStruct && !t.fields.empty() && t.fields[0].name == "Self" &&
         t.fields[0].type == &types::desc::ManagedObjectReference;
}

}  // namespace

Status Register() {
  Table& t = Registry();
  std::call_once(t.once, [&t] {
    t.result = Fill(t);
    t.ready.store(true, std::memory_order_release);
  });
  return t.result;
}

const xml::TypeDescription* Lookup(std::string_view type_name) {
  const Table& t = Registry();
  if (!t.ready.load(std::memory_order_acquire)) return nullptr;
  auto it = std::lower_bound(t.names.begin(), t.names.end(), type_name);
  if (it == t.names.end() || *it != type_name) return nullptr;
  return t.types[static_cast<size_t>(it - t.names.begin())];
}

std::span<const std::string_view> Names() {
  const Table& t = Registry();
  if (!t.ready.load(std::memory_order_acquire)) return {};
  return t.names;
}

Result<xml::Value> New(std::string_view type_name) {
  const xml::TypeDescription* t = Lookup(type_name);
  if (t == nullptr) return errors::Failf("unknown type: {}", type_name);
  return xml::Value::Zero(*t);
}

bool Embeds(const xml::TypeDescription& t, const xml::TypeDescription& part) {
  for (const xml::TypeDescription* p = &t; p != nullptr; p = p->base) {
    if (p == &part) return true;
  }
  return false;
}

bool IsEntity(const xml::TypeDescription& t) {
  return &t != &desc::ManagedEntity && Embeds(t, desc::ManagedEntity);
}

types::ManagedObjectReference Reference(const xml::Value& rec) {
  if (!rec.IsValid() || !IsSelf(*rec.Type())) return {};
  return types::ManagedObjectReference::ReadSlots(rec.Field(0));
}

void SetReference(xml::Value& rec, const types::ManagedObjectReference& ref) {
  if (!rec.IsValid() || !IsSelf(*rec.Type())) {
    throw std::logic_error("SetReference of a value that is no mirror record");
  }
  ref.WriteSlots(rec.Field(0));
}

xml::Value* PartView::FieldByName(std::string_view name) {
  for (size_t i = 0; i < part_->fields.size(); ++i) {
    if (part_->fields[i].name == name) return &rec_->Field(i);
  }
  return nullptr;
}

xml::Value PartView::Copy() const {
  return *CopyPart(*rec_, *part_);
}

std::optional<PartView> Part(xml::Value& rec, const xml::TypeDescription& part) {
  if (!rec.IsValid() || !Embeds(*rec.Type(), part) || !rec.Consistent()) return std::nullopt;
  return PartView(rec, part);
}

std::optional<xml::Value> CopyPart(const xml::Value& rec, const xml::TypeDescription& part) {
  if (!rec.IsValid() || !Embeds(*rec.Type(), part) || !rec.Consistent()) return std::nullopt;
  xml::Value out = xml::Value::Zero(part);
  for (size_t i = 0; i < part.fields.size(); ++i)
    out.Field(i) = rec.Field(i).Clone();
  return out;
}

std::optional<PartView> Entity(xml::Value& rec) {
  if (!rec.IsValid() || !IsEntity(*rec.Type())) return std::nullopt;
  return Part(rec, desc::ManagedEntity);
}

std::optional<xml::Value> GetManagedEntity(const xml::Value& rec) {
  if (!rec.IsValid() || !IsEntity(*rec.Type())) return std::nullopt;
  return CopyPart(rec, desc::ManagedEntity);
}

}  // namespace zt::trelkit::trel25::mo
