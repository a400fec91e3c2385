#include "trelkit/rellum/internal/internal.h"

namespace zt::trelkit::rellum::internal {

using rest::Decode;
using rest::Encode;
using rest::ExpectObject;
using rest::Member;

Status Decode(const json::Value& v, AssociatedObject& out) {
  ZT_CHECK(ExpectObject(v, "internal.AssociatedObject"));
  ZT_CHECK(Member(v, "type", out.Type));
  return Member(v, "id", out.Value);
}

void Encode(json::Writer& w, const AssociatedObject& o) {
  w.BeginObject();
  rest::Put(w, "type", o.Type);
  rest::Put(w, "id", o.Value);
  w.EndObject();
}

Association NewAssociation(const MOR& ref) {
  return Association{ToAssociatedObject(ref)};
}

Status Decode(const json::Value& v, Association& out) {
  ZT_CHECK(ExpectObject(v, "internal.Association"));
  return Member(v, "object_id", out.ObjectID);
}

void Encode(json::Writer& w, const Association& a) {
  w.BeginObject();
  rest::PutNonEmpty(w, "object_id", a.ObjectID);
  w.EndObject();
}

}  // namespace zt::trelkit::rellum::internal
