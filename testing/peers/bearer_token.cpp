// zt-bearer-token: prints a SAML bearer token of the local token service (zt-peers), for manual
// calls to the daemon's JSON-RPC API.
//
//   zt-bearer-token -state-file F [-json]
//
// It reads the URL, CA bundle, user and password from the state file zt-peers wrote, asks the token
// service for a bearer token with a user-name request and prints the assertion (with -json, as a
// JSON string literal, ready to paste into a request body).
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/flags/flags.h"
#include "platform/url/url.h"
#include "trelkit/sts/client.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"

namespace {

int fail(const std::string& what) {
  std::cerr << "zt-bearer-token: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zt::platform::flags::FlagSet fs("zt-bearer-token");
  std::string* stateFile = fs.String("state-file", "", "the state `file` zt-peers wrote");
  bool* asJSON = fs.Bool("json", false, "print the token as a JSON string literal");
  fs.ParseOrExit(argc, argv);
  if (stateFile->empty()) return fail("-state-file is required");

  std::ifstream in(*stateFile);
  if (!in) return fail("cannot read " + *stateFile);
  nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return fail(*stateFile + ": not a JSON object");
  auto field = [&](const char* k) { return state.contains(k) && state[k].is_string() ? state[k].get<std::string>() : ""; };
  const std::string url = field("url"), ca = field("ca_file"), user = field("username"), password = field("password");
  if (url.empty() || ca.empty() || user.empty()) return fail(*stateFile + ": url, ca_file or username missing");

  namespace sts = zt::trelkit::sts;
  const auto ctx = zt::Context::Background();
  auto u = zt::platform::url::Parse(url + "/sdk");
  if (!u) return fail(u.error().Message());
  auto api = std::make_shared<zt::trelkit::trel25::Client>();
  api->Client = zt::trelkit::trel25::soap::NewClient(*u, false);
  if (auto st = api->Client->SetRootCAs(ca); !st) return fail(st.error().Message());
  auto c = sts::NewClient(ctx, *api, sts::EndpointURLFn{});
  if (!c) return fail(c.error().Message());
  auto signer = (*c)->Issue(ctx, sts::TokenRequest{.Userinfo = sts::Userinfo{user, password},
                                                   .Lifetime = std::chrono::hours(1)});
  if (!signer) return fail(signer.error().Message());
  if (*asJSON) {
    std::cout << nlohmann::json((*signer)->Token).dump() << "\n";
  } else {
    std::cout << (*signer)->Token << "\n";
  }
  return 0;
}
