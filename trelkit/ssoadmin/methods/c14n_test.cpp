#include "trelkit/ssoadmin/methods/c14n.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "trelkit/ssoadmin/methods/desc.h"
#include "trelkit/ssoadmin/types/desc.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::ssoadmin::methods {
namespace {

using trelkit::trel25::xml::Value;

TEST(LoginBodyC14N, TheRequestElementAloneWithoutNamespace) {
  Value body = Value::Zero(desc::LoginBody);
  EXPECT_EQ(LoginBodyC14N(body), "");  // no request

  Value req = Value::Zero(ssoadmin::types::desc::Login);
  *req.FieldByName("This") = trel25::types::ManagedObjectReference{"SsoSessionManager", "ssoSessionManager"}.ToValue();
  body.FieldByName("Req")->SetElem(req);
  EXPECT_EQ(LoginBodyC14N(body),
            "<Login><_this type=\"SsoSessionManager\">ssoSessionManager</_this></Login>");

  EXPECT_THROW(LoginBodyC14N(req), std::logic_error);
}

}  // namespace
}  // namespace zt::trelkit::ssoadmin::methods
