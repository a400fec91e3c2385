#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/http/client/client.h"
#include "platform/json/writer.h"
#include "platform/strings/strings.h"
#include "platform/timex/rfc3339.h"
#include "platform/url/url.h"
#include "server/pkg/logger/hooks/hooks.h"

namespace zt::server::pkg::logger::hooks {
namespace {

namespace client = ::zt::platform::http::client;
namespace json = ::zt::platform::json;

// A send that hangs would hold up every later document behind it.
constexpr std::chrono::milliseconds kRequestTimeout{30'000};
constexpr uint64_t kMaxResponseBytes = 1 << 20;

class HttpESClient final : public ESClient {
 public:
  HttpESClient(client::Client c, std::string endpoint)
      : client_(std::move(c)), endpoint_(std::move(endpoint)) {
    while (!endpoint_.empty() && endpoint_.back() == '/')
      endpoint_.pop_back();
  }

  Result<int> IndexExists(const Context& ctx, std::string_view index) override {
    ZT_TRY(auto resp, Send(ctx, "HEAD", ::fmt::format("/{}", index), ""));
    return resp.status;
  }
  Result<int> CreateIndex(const Context& ctx, std::string_view index) override {
    ZT_TRY(auto resp, Send(ctx, "PUT", ::fmt::format("/{}", index), ""));
    return resp.status;
  }
  Status IndexDocument(const Context& ctx, std::string_view index, std::string document) override {
    ZT_TRY(auto resp, Send(ctx, "POST", ::fmt::format("/{}/_doc", index), std::move(document)));
    if (resp.status < 200 || resp.status > 299) {
      return errors::Failf("elasticsearch: indexing a document answered status {}", resp.status);
    }
    return {};
  }

 private:
  Result<client::Response> Send(const Context& ctx, std::string method, std::string path, std::string body) {
    client::Request req;
    req.method = std::move(method);
    req.url = endpoint_ + path;
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    req.body = std::move(body);
    return client_.Do(ctx, req);
  }

  client::Client client_;
  std::string endpoint_;
};

}  // namespace

Result<std::shared_ptr<ESClient>> newESClient(const std::string& endpoint) {
  ZT_TRY(auto parsed, platform::url::ParseHTTP(endpoint));
  (void)parsed;
  client::Options opts;
  opts.timeout = kRequestTimeout;
  opts.max_response_bytes = kMaxResponseBytes;
  ZT_TRY(auto c, client::Client::Create(opts));
  return std::shared_ptr<ESClient>(std::make_shared<HttpESClient>(std::move(c), endpoint));
}

platform::sync::Setting<NewESClientFunc>& newESClientFn() {
  static auto* s = new platform::sync::Setting<NewESClientFunc>("hooks.newESClientFn", newESClient);
  return *s;
}

std::string ESDocument(const Entry& entry, std::string_view host) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("Host").String(host);
  w.Key("@timestamp").String(platform::timex::FormatRFC3339Nano(entry.time));
  w.Key("Message").String(entry.message);
  w.Key("Data").BeginObject();
  for (const auto& [k, v] : entry.fields)
    w.Key(k).String(v);
  w.EndObject();
  w.Key("Level").String(platform::strings::ToUpper(LevelText(entry.level)));
  w.EndObject();
  return out;
}

ESHook::ESHook(std::shared_ptr<ESClient> client, std::string host, std::vector<Level> levels,
               std::string index, size_t queueCapacity)
    : client_(std::move(client)),
      host_(std::move(host)),
      levels_(std::move(levels)),
      index_(std::move(index)),
      queue_(std::max<size_t>(queueCapacity, 1)) {}

Result<std::shared_ptr<ESHook>> ESHook::Create(const Context& ctx, std::shared_ptr<ESClient> client,
                                               std::string host, std::vector<Level> levels, std::string index,
                                               size_t queueCapacity) {
  ZT_TRY(int exists, client->IndexExists(ctx, index));
  if (exists == 404) {
    ZT_TRY(int created, client->CreateIndex(ctx, index));
    if (created > 299)
      return errors::Failf("elasticsearch: creating index {} answered status {}", index, created);
  } else if (exists < 200 || exists > 299) {
    return errors::Failf("elasticsearch: asking for index {} answered status {}", index, exists);
  }
  std::shared_ptr<ESHook> hook(
      new ESHook(std::move(client), std::move(host), std::move(levels), std::move(index), queueCapacity));
  hook->sender_.Go("eshook-sender", [raw = hook.get()](const Context& c) { raw->SendLoop(c); });
  return hook;
}

ESHook::~ESHook() {
  queue_.Close();
  sender_.Cancel();
  sender_.Wait();
}

Status ESHook::Fire(const Entry& entry) {
  if (!queue_.TryPush(ESDocument(entry, host_))) dropped_.fetch_add(1);
  return {};
}

void ESHook::SendLoop(const Context& ctx) {
  for (;;) {
    auto doc = queue_.Pop(ctx);
    if (!doc) return;  // closed or cancelled
    if (client_->IndexDocument(ctx, index_, std::move(*doc))) {
      sent_.fetch_add(1);
    } else {
      failed_.fetch_add(1);
    }
  }
}

Status AddESHookToLogger(const Logger& log, std::string_view index, std::string_view hostName,
                         std::string_view esHost, std::string_view esPort, const ESHookOptions& options) {
  const std::string endpoint = ::fmt::format("http://{}:{}", esHost, esPort);
  // The endpoint as it may appear in the log: a host given with user info loses it.
  const std::string shown =
      endpoint.find('@') == std::string::npos ? endpoint : platform::url::StripUserInfoAndQuery(endpoint);
  auto es = newESClientFn().Get()(endpoint);
  if (!es) {
    log.Errorf("Unable to create an Elasticsearch client with endpoint: %v. Error: %v.", shown, es.error());
    return std::unexpected(es.error());
  }
  const std::vector<Level> levels{Level::kPanic,   Level::kFatal, Level::kError,
                                  Level::kWarning, Level::kInfo,  Level::kDebug};
  const std::string lowered = platform::strings::ToLower(index);
  Error last = errors::New("elasticsearch: no attempt was made");
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    auto hook =
        ESHook::Create(options.ctx, *es, std::string(hostName), levels, lowered, options.queueCapacity);
    if (hook) {
      log.AddHook(*hook);
      log.Infof("Successfully added Elasticsearch hook with endpoint %v.", shown);
      return {};
    }
    last = hook.error();
    if (attempt == options.attempts) break;
    if (!platform::task::Sleep(options.ctx, options.retryDelay)) break;
  }
  log.Errorf("Adding Elasticsearch hook failed with error %v.", last);
  return std::unexpected(last);
}

}  // namespace zt::server::pkg::logger::hooks
