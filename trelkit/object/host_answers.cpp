#include "trelkit/object/host_answers.h"

#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object::hostanswers {
namespace {

namespace types = ::zt::trelkit::trel25::types;

const xml::Value* Returnval(const xml::Value& res) { return res.FieldByName("Returnval"); }

}  // namespace

void SetTexts(xml::Value& field, std::span<const std::string> texts) {
  for (const std::string& t : texts)
    field.AppendZero().SetStr(t);
}

std::string ReturnedText(const xml::Value& res) {
  const xml::Value* f = Returnval(res);
  return f == nullptr ? std::string() : f->Str();
}

std::vector<std::string> ReturnedTexts(const xml::Value& res) {
  std::vector<std::string> out;
  if (const xml::Value* f = Returnval(res)) {
    for (const xml::Value& v : f->Items())
      out.push_back(v.Str());
  }
  return out;
}

std::vector<xml::Value> ReturnedRecords(const xml::Value& res) {
  std::vector<xml::Value> out;
  if (const xml::Value* f = Returnval(res)) {
    for (const xml::Value& v : f->Items()) {
      const xml::Value* rec = types::HeldRecord(v);
      out.push_back(rec != nullptr ? rec->Clone() : v.Clone());
    }
  }
  return out;
}

xml::Value ReturnedRecord(const xml::Value& res) {
  const xml::Value* f = Returnval(res);
  const xml::Value* rec = f == nullptr ? nullptr : types::HeldRecord(*f);
  return rec != nullptr ? rec->Clone() : xml::Value();
}

const xml::Value* HeldField(const xml::Value* rec, std::string_view name) {
  if (rec == nullptr) return nullptr;
  const xml::Value* f = rec->FieldByName(name);
  return f == nullptr ? nullptr : types::HeldRecord(*f);
}

xml::Value HeldFieldCopy(const xml::Value& rec, std::string_view name) {
  const xml::Value* held = HeldField(&rec, name);
  return held != nullptr ? held->Clone() : xml::Value();
}

}  // namespace zt::trelkit::object::hostanswers
