#include "trelkit/simulator/values.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace {

const xml::TypeDescription* arrayRecordOf(const xml::TypeDescription& list, std::string& member) {
  const xml::TypeDescription* e = list.elem;
  if (e == nullptr) return nullptr;
  switch (e->kind) {
    case xml::Kind::kString:
      if (e->name.empty() || e->name == "string") {
        member = "String";
        return defaultMapType("ArrayOfString").first;
      }
      break;
    case xml::Kind::kUint8:
      member = "Byte";
      return defaultMapType("ArrayOfByte").first;
    case xml::Kind::kInt32:
      member = "Int";
      return defaultMapType("ArrayOfInt").first;
    case xml::Kind::kInt16:
      member = "Short";
      return defaultMapType("ArrayOfShort").first;
    case xml::Kind::kInt64:
      member = "Long";
      return defaultMapType("ArrayOfLong").first;
    default:
      break;
  }
  const xml::TypeDescription* named = e;
  if (named->kind == xml::Kind::kPtr && named->elem != nullptr) named = named->elem;
  std::string name(named->name);
  if (named->kind == xml::Kind::kInterface && named->elem != nullptr) name = std::string(named->elem->name);
  if (name.starts_with("Base")) name = name.substr(4);
  if (name.empty()) return nullptr;
  member = name;
  auto [t, found] = defaultMapType("ArrayOf" + name);
  return found ? t : nullptr;
}

}  // namespace

const xml::Value* Held(const xml::Value& v) {
  const xml::Value* p = &v;
  while (p != nullptr && p->IsValid() && (p->kind() == xml::Kind::kPtr || p->kind() == xml::Kind::kInterface)) {
    p = p->Elem();
  }
  return p != nullptr && p->IsValid() ? p : nullptr;
}

xml::Value* Held(xml::Value& v) { return const_cast<xml::Value*>(Held(std::as_const(v))); }

const xml::Value* HeldField(const xml::Value& rec, std::string_view name) {
  const xml::Value* f = rec.IsValid() && rec.kind() == xml::Kind::kStruct ? rec.FieldByName(name) : nullptr;
  return f != nullptr ? Held(*f) : nullptr;
}

xml::Value* HeldField(xml::Value& rec, std::string_view name) {
  return const_cast<xml::Value*>(HeldField(std::as_const(rec), name));
}

xml::Value WrapValue(xml::Value v) {
  if (!v.IsValid()) return v;
  if (v.kind() == xml::Kind::kPtr) {
    if (v.IsNil()) return v;
    return WrapValue(*v.Elem());
  }
  if (v.kind() != xml::Kind::kSlice) return v;
  std::string member;
  const xml::TypeDescription* arr = arrayRecordOf(*v.Type(), member);
  if (arr == nullptr) return v;
  xml::Value rec = xml::Value::Zero(*arr);
  xml::Value* slot = rec.FieldByName(member);
  if (slot == nullptr) return v;
  if (xml::IsBytesType(*v.Type())) {
    // ArrayOfByte holds a list of signed bytes, not a byte text.
    if (xml::IsBytesType(*slot->Type())) {
      slot->SetStr(v.Str());
    } else {
      for (unsigned char c : v.Str()) slot->AppendZero().SetInt(static_cast<int8_t>(c));
    }
    return rec;
  }
  auto& items = slot->MutableItems();
  for (const xml::Value& item : v.Items()) {
    xml::Value& dst = slot->AppendZero();
    if (!AssignValue(dst, item)) items.pop_back();
  }
  return rec;
}

bool AssignValue(xml::Value& slot, const xml::Value& v) {
  if (!slot.IsValid()) return false;
  const xml::TypeDescription* st = slot.Type();
  if (!v.IsValid()) {
    slot = xml::Value::Zero(*st);
    return true;
  }
  if (v.Type() == st) {
    slot = v;
    return true;
  }
  switch (st->kind) {
    case xml::Kind::kInterface:
      if (v.kind() == xml::Kind::kStruct && v.Type()->pointer != nullptr && xml::Implements(*st, *v.Type()->pointer)) {
        slot.SetElem(PtrTo(v));
        return true;
      }
      if (xml::Implements(*st, *v.Type())) {
        slot.SetElem(v);
        return true;
      }
      return false;
    case xml::Kind::kPtr:
      if (v.kind() == xml::Kind::kPtr || v.kind() == xml::Kind::kInterface) {
        if (v.IsNil()) {
          slot.SetNil();
          return true;
        }
        return AssignValue(slot, *v.Elem());
      }
      return AssignValue(slot.Fill(), v);
    case xml::Kind::kSlice:
      if (v.kind() == xml::Kind::kStruct && v.Type()->name.starts_with("ArrayOf") && v.NumField() == 1) {
        return AssignValue(slot, v.Field(0));
      }
      if (v.kind() == xml::Kind::kSlice) {
        xml::Value out = xml::Value::Zero(*st);
        if (xml::IsBytesType(*st)) {
          out.SetStr(v.Str());
        } else {
          for (const xml::Value& item : v.Items()) {
            if (!AssignValue(out.AppendZero(), item)) return false;
          }
        }
        slot = std::move(out);
        return true;
      }
      return false;
    default:
      break;
  }
  if (v.kind() == xml::Kind::kPtr || v.kind() == xml::Kind::kInterface) {
    return !v.IsNil() && AssignValue(slot, *v.Elem());
  }
  if (xml::IsSignedKind(st->kind) && xml::IsSignedKind(v.kind())) {
    slot.SetInt(v.Int());
    return true;
  }
  if (xml::IsUnsignedKind(st->kind) && xml::IsUnsignedKind(v.kind())) {
    slot.SetUint(v.Uint());
    return true;
  }
  if (xml::IsFloatKind(st->kind) && xml::IsFloatKind(v.kind())) {
    slot.SetFloat(v.Float());
    return true;
  }
  if (st->kind == xml::Kind::kString && v.kind() == xml::Kind::kString) {
    slot.SetStr(v.Str());
    return true;
  }
  if (st->kind == xml::Kind::kBool && v.kind() == xml::Kind::kBool) {
    slot.SetBool(v.Bool());
    return true;
  }
  if (st->kind == xml::Kind::kStruct && v.kind() == xml::Kind::kStruct) {
    if (xml::IsTimeType(*st) && xml::IsTimeType(*v.Type())) {
      slot.SetTime(v.Time());
      return true;
    }
    // A record of a derived type into a place of its base: the leading slots.
    if (xml::InFamily(*v.Type(), *st) && v.NumField() >= slot.NumField()) {
      for (size_t i = 0; i < slot.NumField(); ++i) slot.Field(i) = v.Field(i);
      return true;
    }
  }
  return false;
}

xml::Value& recordAt(xml::Value& rec, std::initializer_list<std::string_view> path) {
  xml::Value* cur = &rec;
  for (std::string_view name : path) {
    xml::Value* held = Held(*cur);
    if (held == nullptr) {
      if (cur->kind() != xml::Kind::kPtr) throw std::logic_error(fmt::format("recordAt: no record before {}", name));
      held = &cur->Fill();
    }
    xml::Value* next = held->kind() == xml::Kind::kStruct ? held->FieldByName(name) : nullptr;
    if (next == nullptr) throw std::logic_error(fmt::format("recordAt: no field {}", name));
    cur = next;
  }
  xml::Value* held = Held(*cur);
  if (held == nullptr) {
    if (cur->kind() != xml::Kind::kPtr) throw std::logic_error("recordAt: empty value at the end of the path");
    held = &cur->Fill();
  }
  return *held;
}

const xml::Value* valueAt(const xml::Value& rec, std::initializer_list<std::string_view> path) {
  const xml::Value* cur = Held(rec);
  for (std::string_view name : path) {
    if (cur == nullptr || cur->kind() != xml::Kind::kStruct) return nullptr;
    cur = cur->FieldByName(name);
    if (cur == nullptr) return nullptr;
    cur = Held(*cur);
  }
  return cur;
}

std::string textAt(const xml::Value& rec, std::initializer_list<std::string_view> path) {
  const xml::Value* v = valueAt(rec, path);
  return v != nullptr && v->kind() == xml::Kind::kString ? v->Str() : std::string();
}

}  // namespace zt::trelkit::simulator
