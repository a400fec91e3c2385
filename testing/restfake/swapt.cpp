#include "testing/restfake/swapt.h"

#include <chrono>
#include <mutex>

#include "platform/encoding/base64.h"
#include "platform/json/writer.h"

namespace zt::test::restfake {

namespace {

std::string base64url(std::string_view s) {
  std::string out =
      platform::encoding::Base64EncodeNoFill({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string member(const json::Value& v, std::string_view name) {
  const json::Value* m = v.Find(name);
  return m != nullptr && m->IsString() ? *m->GetString() : std::string();
}

}  // namespace

std::string MakeJWT(const json::Value& claims) {
  json::Value header;
  header.Set("alg", "none");
  header.Set("typ", "JWT");
  return base64url(json::Encode(header)) + "." + base64url(json::Encode(claims)) + ".";
}

void TokenExchange::AcceptToken(std::string saml) {
  std::lock_guard l(mu_);
  accepted_.insert(std::move(saml));
}

void TokenExchange::AcceptIf(std::function<bool(const std::string& saml)> check) {
  std::lock_guard l(mu_);
  check_ = std::move(check);
}

void TokenExchange::SetAnswer(AnswerFn fn) {
  std::lock_guard l(mu_);
  answer_ = std::move(fn);
}

std::vector<TokenExchange::Exchanged> TokenExchange::Exchanges() const {
  std::lock_guard l(mu_);
  return exchanges_;
}

void TokenExchange::Register(Server& s) {
  s.Handle({"POST", std::string(kTokenExchangePath)}, [this](Exchange& x) {
    auto body = x.Body();
    const json::Value* spec = body ? body->Find("spec") : nullptr;
    if (spec == nullptr || member(*spec, "grant_type") != "urn:ietf:params:oauth:grant-type:token-exchange" ||
        member(*spec, "requested_token_type") != "urn:ietf:params:oauth:token-type:id_token" ||
        member(*spec, "subject_token_type") != "urn:ietf:params:oauth:token-type:saml2" ||
        member(*spec, "audience").empty()) {
      return Error(400, "{\"error\":\"invalid_request\"}");
    }
    auto saml = platform::encoding::Base64Decode(member(*spec, "subject_token"));
    if (!saml) return Error(400, "{\"error\":\"invalid_request\"}");
    Exchanged e{.audience = member(*spec, "audience"),
                .subject_token = std::string(saml->begin(), saml->end()),
                .session_user = x.session ? x.session->user : ""};
    AnswerFn answer;
    std::function<bool(const std::string&)> check;
    bool accepted = false;
    {
      std::lock_guard l(mu_);
      exchanges_.push_back(e);
      accepted = accepted_.contains(e.subject_token);
      check = check_;
      answer = answer_;
    }
    if (!accepted && !(check && check(e.subject_token))) return Error(500, "{\"error\":\"invalid_grant\"}");
    if (answer) return Value(answer(e));
    json::Value claims;
    claims.Set("aud", e.audience);
    claims.Set("sub", e.session_user);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    claims.Set("exp", static_cast<std::int64_t>(now.count() + 300));
    json::Value v;
    v.Set("access_token", MakeJWT(claims));
    v.Set("token_type", "Bearer");
    return Value(v);
  });
}

}  // namespace zt::test::restfake
