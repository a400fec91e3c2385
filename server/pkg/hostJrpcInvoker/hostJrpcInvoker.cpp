#include "server/pkg/hostJrpcInvoker/hostJrpcInvoker.h"

#include "server/logger/logger.h"

namespace zt::server::pkg::hostJrpcInvoker {
namespace {

namespace rr = reqresphandlers;

std::string InputText(const std::any& input) {
  if (const auto* spec = std::any_cast<rr::RemoveSpec>(&input)) {
    std::string out = "RemoveSpec{Solutions:[";
    for (std::size_t i = 0; i < spec->Solutions.size(); ++i) out += (i ? " " : "") + spec->Solutions[i];
    return out + "]}";
  }
  return input.has_value() ? "{}" : "<nil>";
}

class httpRellumInvoker final : public Invoker {
 public:
  httpRellumInvoker(platform::http::client::Client client, rr::HttpRequestCreator creator, rr::HttpResponseProcessor processor)
      : client_(std::move(client)), reqCreator_(std::move(creator)), resProcessor_(std::move(processor)) {}

  Status Invoke(const Context& ctx, const securityContext::RellumSecurityContext& sc, const std::string& url,
                const std::string& service_id, const std::string& operation_id, const std::any& input,
                rr::JSONRecord* output) override {
    auto log = server::logger::CtxLog(ctx);
    ZT_TRY(auto req, reqCreator_.Create(ctx, url, service_id, operation_id, sc, input, "POST"));
    log.Debugf("Invoking host API %s: service %s, operation %s, input %s", url, service_id, operation_id,
               InputText(input));
    std::optional<Error> last;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
      auto resp = client_.Do(ctx, req);
      if (!resp) {
        log.Errorf("HTTP request send failed %+v", resp.error().Message());
        last = resp.error();
        continue;
      }
      log.Debugf("Host API %s answered with status %d", url, resp->status);
      return resProcessor_.Process(*resp, output);
    }
    return std::unexpected(*last);
  }

 private:
  platform::http::client::Client client_;
  rr::HttpRequestCreator reqCreator_;
  rr::HttpResponseProcessor resProcessor_;
};

}  // namespace

std::shared_ptr<Invoker> NewHttpRellumInvoker(platform::http::client::Client client) {
  rr::HttpConfig headers{{{"Content-Type", "application/json"}, {"Accept", "application/vnd.brannix.rellum.cleanjson"}}};
  auto body = std::make_shared<rr::RellumJRPCRequestCreator>(rr::RellumJSONRPCConfig{"zeltorsvc"},
                                                            rr::JRPCRequestCreator(rr::JRPCConfig{"zeltorsvc", "2.0"}));
  rr::HttpResponseProcessor processor(
      std::make_shared<rr::rellumResponseProcessor>(std::make_shared<rr::jrpcResponseProcessor>()));
  return std::make_shared<httpRellumInvoker>(std::move(client), rr::HttpRequestCreator(std::move(headers), std::move(body)),
                                             std::move(processor));
}

}  // namespace zt::server::pkg::hostJrpcInvoker
