#include "trelkit/trel25/methods/call.h"

#include <utility>

#include "trelkit/trel25/soap/roundtripper.h"

namespace zt::trelkit::trel25::methods {

namespace errors = ::zt::platform::errors;

namespace {
constexpr std::size_t kReq = 0;
constexpr std::size_t kRes = 1;
}  // namespace

Result<std::optional<xml::Value>> CallMethodOptional(const platform::context::Context& ctx, soap::RoundTripper& rt,
                                                     const xml::TypeDescription& body, const xml::Value& req) {
  const xml::TypeDescription& want = *body.fields[kReq].type->elem;
  if (req.Type() != &want) {
    return errors::Failf("{}: the request is a {}, want {}", body.display,
                         req.IsValid() ? req.Type()->display : std::string_view("value without type"),
                         want.display);
  }
  xml::Value request = xml::Value::Zero(body);
  request.Field(kReq).SetElem(req);
  xml::Value response = xml::Value::Zero(body);
  ZT_CHECK(rt.RoundTrip(ctx, request, response));
  xml::Value& res = response.Field(kRes);
  if (res.IsNil()) return std::nullopt;
  return std::move(*res.Elem());
}

Result<xml::Value> CallMethod(const platform::context::Context& ctx, soap::RoundTripper& rt,
                              const xml::TypeDescription& body, const xml::Value& req) {
  ZT_TRY(std::optional<xml::Value> res, CallMethodOptional(ctx, rt, body, req));
  if (!res) {
    std::string_view element = body.fields[kRes].tag;
    element = element.substr(0, element.find(','));
    return errors::Fail(errors::New(fmt::format("{}: the answer holds no {} element", body.display, element),
                                    NoResponseError{&body}));
  }
  return std::move(*res);
}

}  // namespace zt::trelkit::trel25::methods
