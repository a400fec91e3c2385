// Hand-described records of the tests: an object reference, the RetrieveServiceContent and Login
// methods with their bodies, and the NotAuthenticated fault (registered with the type registry).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::soap::testrec {

using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

inline constexpr FieldDescription kMorFields[] = {
    {.name = "Type", .type = &xml::stringType, .tag = "type,attr"},
    {.name = "Value", .type = &xml::stringType, .tag = ",chardata"},
};
inline const TypeDescription Mor{.kind = Kind::kStruct,
                                 .name = "ManagedObjectReference",
                                 .display = "types.ManagedObjectReference",
                                 .fields = kMorFields};

// ---- RetrieveServiceContent ----
inline constexpr FieldDescription kRscFields[] = {{.name = "This", .type = &Mor, .tag = "_this"}};
inline const TypeDescription Rsc{.kind = Kind::kStruct,
                                 .name = "RetrieveServiceContent",
                                 .display = "types.RetrieveServiceContent",
                                 .fields = kRscFields};
inline const TypeDescription RscPtr{.kind = Kind::kPtr, .name = "", .display = "*types.RetrieveServiceContent", .elem = &Rsc};

inline constexpr FieldDescription kAboutFields[] = {
    {.name = "ApiType", .type = &xml::stringType, .tag = "apiType"},
    {.name = "Version", .type = &xml::stringType, .tag = "version"},
};
inline const TypeDescription About{.kind = Kind::kStruct, .name = "AboutInfo", .display = "types.AboutInfo",
                                   .fields = kAboutFields};
inline constexpr FieldDescription kContentFields[] = {
    {.name = "RootFolder", .type = &Mor, .tag = "rootFolder"},
    {.name = "About", .type = &About, .tag = "about"},
};
inline const TypeDescription Content{.kind = Kind::kStruct, .name = "ServiceContent",
                                     .display = "types.ServiceContent", .fields = kContentFields};
inline constexpr FieldDescription kRscResFields[] = {{.name = "Returnval", .type = &Content, .tag = "returnval"}};
inline const TypeDescription RscRes{.kind = Kind::kStruct,
                                    .name = "RetrieveServiceContentResponse",
                                    .display = "types.RetrieveServiceContentResponse",
                                    .fields = kRscResFields};
inline const TypeDescription RscResPtr{.kind = Kind::kPtr, .name = "", .display = "*types.RetrieveServiceContentResponse",
                                       .elem = &RscRes};

inline constexpr FieldDescription kRscBodyFields[] = {
    {.name = "Req", .type = &RscPtr, .tag = "urn:trel25 RetrieveServiceContent,omitempty"},
    {.name = "Res", .type = &RscResPtr, .tag = "urn:trel25 RetrieveServiceContentResponse,omitempty"},
    {.name = "Fault_", .type = &FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
inline const TypeDescription RscBody{.kind = Kind::kStruct,
                                     .name = "RetrieveServiceContentBody",
                                     .display = "methods.RetrieveServiceContentBody",
                                     .fields = kRscBodyFields};

// ---- Login (a password and a secret session field) ----
inline constexpr FieldDescription kLoginFields[] = {
    {.name = "This", .type = &Mor, .tag = "_this"},
    {.name = "UserName", .type = &xml::stringType, .tag = "userName"},
    {.name = "Password", .type = &xml::stringType, .tag = "password", .secret = true},
    {.name = "Ticket", .type = &xml::stringType, .tag = "ticketKey,omitempty", .secret = true},
};
inline const TypeDescription Login{.kind = Kind::kStruct, .name = "Login", .display = "types.Login",
                                   .fields = kLoginFields};
inline const TypeDescription LoginPtr{.kind = Kind::kPtr, .name = "", .display = "*types.Login", .elem = &Login};
inline constexpr FieldDescription kSessionFields[] = {
    {.name = "Key", .type = &xml::stringType, .tag = "key", .secret = true},
    {.name = "UserName", .type = &xml::stringType, .tag = "userName"},
};
inline const TypeDescription Session{.kind = Kind::kStruct, .name = "UserSession", .display = "types.UserSession",
                                     .fields = kSessionFields};
inline constexpr FieldDescription kLoginResFields[] = {{.name = "Returnval", .type = &Session, .tag = "returnval"}};
inline const TypeDescription LoginRes{.kind = Kind::kStruct, .name = "LoginResponse",
                                      .display = "types.LoginResponse", .fields = kLoginResFields};
inline const TypeDescription LoginResPtr{.kind = Kind::kPtr, .name = "", .display = "*types.LoginResponse", .elem = &LoginRes};
inline constexpr FieldDescription kLoginBodyFields[] = {
    {.name = "Req", .type = &LoginPtr, .tag = "urn:trel25 Login,omitempty"},
    {.name = "Res", .type = &LoginResPtr, .tag = "urn:trel25 LoginResponse,omitempty"},
    {.name = "Fault_", .type = &FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
inline const TypeDescription LoginBody{.kind = Kind::kStruct, .name = "LoginBody", .display = "methods.LoginBody",
                                       .fields = kLoginBodyFields};

// ---- Faults ----
inline constexpr FieldDescription kNotAuthFields[] = {
    {.name = "Object", .type = &Mor, .tag = "object"},
    {.name = "PrivilegeId", .type = &xml::stringType, .tag = "privilegeId"},
};
inline const TypeDescription NotAuthenticated{.kind = Kind::kStruct, .name = "NotAuthenticated",
                                              .display = "types.NotAuthenticated", .fields = kNotAuthFields};
// A side service's record, filed under its prefixed name only.
inline constexpr FieldDescription kAgencyFields[] = {{.name = "AgentName", .type = &xml::stringType, .tag = "agentName"}};
inline const TypeDescription AgencyConfigInfo{.kind = Kind::kStruct, .name = "AgencyConfigInfo",
                                              .display = "quxam.AgencyConfigInfo", .fields = kAgencyFields};

// Registers the records that answers name in type attributes (before any lookup).
inline void Register() {
  static const bool done = types::Add("NotAuthenticated", &NotAuthenticated).has_value() &&
                           types::Add("ManagedObjectReference", &Mor).has_value() &&
                           types::Add("quxam:AgencyConfigInfo", &AgencyConfigInfo).has_value();
  ASSERT_TRUE(done) << "the stand-in records are registered once, before the real ones";
}

inline Value MorValue(std::string type, std::string value) {
  Value m = Value::Zero(Mor);
  m.Field(0).SetStr(std::move(type));
  m.Field(1).SetStr(std::move(value));
  return m;
}

// The request body of RetrieveServiceContent on ServiceInstance:ServiceInstance.
inline Value RscRequest() {
  Value req = Value::Zero(Rsc);
  req.Field(0) = MorValue("ServiceInstance", "ServiceInstance");
  Value body = Value::Zero(RscBody);
  body.Field(0).SetElem(std::move(req));
  return body;
}

inline Value LoginRequest(std::string user, std::string password) {
  Value req = Value::Zero(Login);
  req.Field(0) = MorValue("SessionManager", "SessionManager");
  req.Field(1).SetStr(std::move(user));
  req.Field(2).SetStr(std::move(password));
  Value body = Value::Zero(LoginBody);
  body.Field(0).SetElem(std::move(req));
  return body;
}

// The reply body of the server's RetrieveServiceContentResponse.
inline constexpr std::string_view kRscReplyXML =
    "<RetrieveServiceContentResponse xmlns=\"urn:trel25\"><returnval>"
    "<rootFolder type=\"Folder\">group-d1</rootFolder>"
    "<about><apiType>CorvelHub</apiType><version>4.2.0</version></about>"
    "</returnval></RetrieveServiceContentResponse>";

}  // namespace zt::trelkit::trel25::soap::testrec
