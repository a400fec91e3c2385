#include "server/pkg/gcauth/gcauth.h"

#include <mutex>
#include <shared_mutex>

#include "platform/json/writer.h"
#include "platform/sync/mutex.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::gcauth {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;

namespace {

struct State {
  platform::sync::RWMutex cmLock{"gcauth.cmLock"};
  ConfigMap configMap;  // guarded by cmLock
  std::mutex initMu;
  bool initDone = false;  // guarded by initMu
};

State& state() {
  static auto* s = new State;
  return *s;
}

}  // namespace

Result<std::string> getGuestClusterAuthServiceConfiguration(std::string_view pnid, int port) {
  const auto log = server::logger::StdLog();
  const Context ctx = Context::Background();
  auto keys = ssolib::GetJWKS(ctx, pnid, port);
  if (!keys) {
    log.Errorf("Failed to parse CRV JWKS: %+v", keys.error());
    return errors::Fail(keys.error());
  }
  ZT_TRY(auto conf, ssolib::GetCRVOIDCConfiguration(pnid, port));
  GCAuthConfiguration c{conf.first, std::string(kGuestClusterAudience), ssolib::Jwks{std::move(*keys)}};
  ZT_TRY(std::string text, json::EncodeText(c));
  log.Debugf("Auth service config string: %s", text);
  return text;
}

Status RefreshAuthServiceConfig(std::string_view pnid, int port) {
  auto text = getGuestClusterAuthServiceConfiguration(pnid, port);
  if (!text) {
    server::logger::StdLog().Errorf("Unable to get CRV public key configuration : %+v", text.error());
    return errors::Fail(text.error());
  }
  ConfigMap cm;
  cm.Meta = {std::string(kConfigMapName), std::string(kConfigMapNamespace)};
  cm.Data = std::make_shared<const std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{std::string(kDefaultSSODomain) + ".json", std::move(*text)}});
  State& s = state();
  std::unique_lock l(s.cmLock);
  s.configMap = std::move(cm);
  return {};
}

ConfigMap AuthServiceConfig() {
  State& s = state();
  std::shared_lock l(s.cmLock);
  return s.configMap;
}

void Initialize(std::string_view pnid, int port) {
  State& s = state();
  std::lock_guard l(s.initMu);
  if (s.initDone) return;
  s.initDone = true;
  if (auto st = RefreshAuthServiceConfig(pnid, port); !st) {
    server::logger::StdLog().Fatalf("Unable to get CRV public key configuration : %+v", st.error());
  }
}

void ResetForTest() {
  State& s = state();
  {
    std::lock_guard l(s.initMu);
    s.initDone = false;
  }
  std::unique_lock l(s.cmLock);
  s.configMap = {};
}

}  // namespace zt::server::pkg::gcauth
