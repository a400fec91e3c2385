// The token exchange service of the REST fake: POST "/rest/corvel/tokenservice/token-exchange"
// with {"spec": {"audience", "grant_type", "requested_token_type", "subject_token",
// "subject_token_type"}} from a caller with a session. A request whose fixed members are not the
// token exchange's identifiers, or whose subject token is not standard base64, is answered 400; a
// SAML token the test did not accept, 500; otherwise {"value": Answer(exchange)}, by default
// {"access_token": <an unsigned JWT for the audience, expiring in 5 minutes>, "token_type": "Bearer"}.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

inline constexpr std::string_view kTokenExchangePath = "/rest/corvel/tokenservice/token-exchange";

// An unsigned JWT ("alg" "none") carrying claims; its third part is empty.
std::string MakeJWT(const json::Value& claims);

class TokenExchange : public Service {
 public:
  struct Exchanged {
    std::string audience{};
    std::string subject_token{};  // decoded
    std::string session_user{};
  };
  using AnswerFn = std::function<json::Value(const Exchanged&)>;

  void Register(Server& s) override;
  // A SAML token (XML text) the service exchanges.
  void AcceptToken(std::string saml);
  // Besides the accepted tokens, every token check answers true for (a signature check).
  void AcceptIf(std::function<bool(const std::string& saml)> check);
  // The "value" of the answers from now on (null: the default).
  void SetAnswer(AnswerFn fn);
  std::vector<Exchanged> Exchanges() const;

 private:
  mutable platform::sync::Mutex mu_{"restfake.TokenExchange"};
  std::set<std::string> accepted_;
  std::function<bool(const std::string&)> check_;
  AnswerFn answer_;
  std::vector<Exchanged> exchanges_;
};

}  // namespace zt::test::restfake
