#include "trelkit/object/request_args.h"

#include <string>
#include <vector>

#include "trelkit/object/common.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;

std::string_view NameOf(const xml::TypeDescription* t) {
  if (t == nullptr) return "no record";
  return t->name.empty() ? t->display : t->name;
}

// The value of place's type (a record, an optional record or a handle) holding a copy of arg.
Result<xml::Value> ValueFor(const xml::Value& req, std::string_view field, const xml::TypeDescription& place,
                            const xml::Value& arg) {
  const xml::Value* rec = types::HeldRecord(arg);
  const xml::TypeDescription* want = place.kind == xml::Kind::kPtr ? place.elem : &place;
  bool fits = false;
  if (rec != nullptr && want != nullptr) {
    if (want->kind == xml::Kind::kInterface) {
      fits = want->elem == nullptr || xml::InFamily(*rec->Type(), *want->elem);
    } else {
      fits = rec->Type() == want;
    }
  }
  if (!fits) {
    const xml::TypeDescription* expected = want != nullptr && want->kind == xml::Kind::kInterface ? want->elem : want;
    return errors::Failf("{}.{}: {} is not a {}", NameOf(req.Type()), field,
                         NameOf(rec != nullptr ? rec->Type() : arg.Type()), NameOf(expected));
  }
  if (want->kind == xml::Kind::kInterface) return types::MakeHandle(*want, rec->Clone());
  if (place.kind == xml::Kind::kPtr) {
    xml::Value ptr = xml::Value::NewPtr(place);
    *ptr.Elem() = rec->Clone();
    return ptr;
  }
  return rec->Clone();
}

}  // namespace

std::optional<MOR> FieldRef(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  if (f == nullptr || !f->IsValid()) return std::nullopt;
  if (f->kind() == xml::Kind::kPtr) {
    f = f->Elem();
    if (f == nullptr) return std::nullopt;
  }
  if (f->kind() != xml::Kind::kStruct) return std::nullopt;
  return MOR::ReadSlots(*f);
}

std::vector<MOR> FieldRefs(const xml::Value& rec, std::string_view field) {
  std::vector<MOR> out;
  const xml::Value* f = rec.FieldByName(field);
  if (f == nullptr) return out;
  out.reserve(f->Items().size());
  for (const xml::Value& item : f->Items())
    out.push_back(MOR::ReadSlots(item));
  return out;
}

void SetRefArg(xml::Value& req, std::string_view field, const MOR& ref) {
  xml::Value& f = RequestField(req, field);
  if (f.kind() == xml::Kind::kPtr) {
    ref.WriteSlots(f.Fill());
  } else {
    ref.WriteSlots(f);
  }
}

void SetRefListArg(xml::Value& req, std::string_view field, std::span<const MOR> refs) {
  xml::Value& f = RequestField(req, field);
  for (const MOR& ref : refs)
    ref.WriteSlots(f.AppendZero());
}

Status SetRecordArg(xml::Value& req, std::string_view field, const xml::Value& arg) {
  xml::Value& f = RequestField(req, field);
  if (!arg.IsValid()) return {};
  ZT_TRY(xml::Value v, ValueFor(req, field, *f.Type(), arg));
  f = std::move(v);
  return {};
}

Status SetRecordListArg(xml::Value& req, std::string_view field, std::span<const xml::Value> args) {
  xml::Value& f = RequestField(req, field);
  std::vector<xml::Value> items;
  items.reserve(args.size());
  for (const xml::Value& arg : args) {
    ZT_TRY(xml::Value v, ValueFor(req, field, *f.Type()->elem, arg));
    items.push_back(std::move(v));
  }
  for (xml::Value& v : items)
    f.AppendZero() = std::move(v);
  return {};
}

}  // namespace zt::trelkit::object
