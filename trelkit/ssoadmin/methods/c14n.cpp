#include "trelkit/ssoadmin/methods/c14n.h"

#include <stdexcept>

#include "trelkit/ssoadmin/methods/desc.h"
#include "trelkit/trel25/xml/encode.h"

namespace zt::trelkit::ssoadmin::methods {

namespace xml = ::zt::trelkit::trel25::xml;

std::string LoginBodyC14N(const xml::Value& body) {
  if (body.Type() != &desc::LoginBody) throw std::logic_error("LoginBodyC14N of a value that is no LoginBody");
  const xml::Value* req = body.FieldByName("Req");
  if (req == nullptr || req->IsNil()) return "";
  auto text = xml::Marshal(*req->Elem());
  if (!text) throw std::logic_error("LoginBodyC14N: " + text.error().Message());
  return *text;
}

}  // namespace zt::trelkit::ssoadmin::methods
