#include "trelkit/trel25/client.h"


#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/client/client.h"
#include "platform/path/path.h"
#include "platform/url/url.h"
#include "trelkit/trel25/methods/fixed.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/json.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25 {

namespace errors = ::zt::platform::errors;
using nlohmann::ordered_json;

namespace {

// Completes the namespace and version of the management API's SOAP client.
void completeSettings(soap::Client& c) {
  if (c.Namespace.empty()) {
    c.Namespace = std::string(kNamespace);
  } else if (c.Namespace.find(':') == std::string::npos) {
    c.Namespace = "urn:" + c.Namespace;
  }
  if (c.Version.empty()) c.Version = std::string(kVersion);
}


// The target of the service versions document: the text of namespace>name and namespace>version
// under the document's root element.
constexpr xml::FieldDescription kServiceVersionsFields[] = {
    {.name = "Namespace", .type = &xml::stringType, .tag = "namespace>name"},
    {.name = "Version", .type = &xml::stringType, .tag = "namespace>version"},
};
constinit const xml::TypeDescription kServiceVersions{.kind = xml::Kind::kStruct,
                                                      .name = "",
                                                      .display = "trel25.serviceVersions",
                                                      .fields = kServiceVersionsFields};
constinit const xml::TypeDescription kServiceVersionsPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*trel25.serviceVersions", .elem = &kServiceVersions};

// Reads a response body without owning it.
class bodyReader final : public platform::io::Reader {
 public:
  explicit bodyReader(platform::io::Reader& r) : r_(r) {}
  platform::io::ReadResult Read(std::span<char> buf) override { return r_.Read(buf); }

 private:
  platform::io::Reader& r_;
};

}  // namespace

Result<ClientPtr> NewClient(const Context& ctx, std::shared_ptr<soap::RoundTripper> rt) {
  if (!rt) return errors::Failf("trel25.NewClient: no round tripper");
  auto c = std::make_shared<trel25::Client>();
  c->RoundTripper = rt;
  if (auto sc = std::dynamic_pointer_cast<soap::Client>(rt)) {
    completeSettings(*sc);
    c->Client = std::move(sc);
  }
  ZT_TRY(c->ServiceContent, methods::GetServiceContent(ctx, *rt));
  return c;
}

Status Client::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  if (!RoundTripper) return errors::Failf("trel25.Client: no round tripper");
  return RoundTripper->RoundTrip(ctx, req, res);
}

Status Client::UseServiceVersion(std::initializer_list<std::string_view> kind) {
  return UseServiceVersion(Context::Background(), kind);
}

Status Client::UseServiceVersion(const Context& ctx, std::initializer_list<std::string_view> kind) {
  if (!Client) return errors::Failf("trel25.Client: no SOAP client to read the service versions with");
  std::string_view k = kind.size() == 0 ? kServiceVersionsKind : *kind.begin();
  soap::URL u = Client->URL();
  u.path = platform::path::CleanRooted(fmt::format("{}/{}ServiceVersions.xml", kPath, k));
  const std::string path = u.path;

  platform::http::client::Request get;
  get.method = "GET";
  get.url = platform::url::String(u);
  return Client->Do(ctx, std::move(get), [&](soap::Response& res) -> Status {
    if (res.StatusCode != 200) return errors::Failf("http.Get({}): {}", path, res.Status);
    // The decoder writes into a record that starts with the current values, so an element the
    // document does not have leaves its value as it was.
    xml::Value target = xml::Value::NewPtr(kServiceVersionsPtr);
    target.Elem()->Field(0).SetStr(Client->Namespace);
    target.Elem()->Field(1).SetStr(Client->Version);
    xml::Decoder d(std::make_unique<bodyReader>(*res.Body));
    Status decoded = d.Decode(target);
    Client->Namespace = target.Elem()->Field(0).Str();
    Client->Version = target.Elem()->Field(1).Str();
    if (!decoded) return errors::Failf("xml.Decode({}): {}", path, decoded.error().Message());
    return {};
  });
}

Result<std::string> Client::MarshalJSON() const {
  if (!Client) return errors::Failf("trel25.Client: no SOAP client to save");
  ZT_TRY(std::string soapJSON, Client->MarshalJSON());
  ordered_json j;
  j["SoapClient"] = ordered_json::parse(soapJSON);
  j["ServiceContent"] = types::ToJSON(ServiceContent.ToValue());
  return j.dump();
}

Status Client::UnmarshalJSON(std::string_view json) {
  ordered_json j;
  try {
    j = ordered_json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return errors::Failf("trel25.Client JSON: {}", e.what());
  }
  if (!j.is_object()) return errors::Failf("trel25.Client JSON: not an object");
  auto soapIt = j.find("SoapClient");
  if (soapIt == j.end() || !soapIt->is_object()) return errors::Failf("trel25.Client JSON: SoapClient is not an object");

  soap::ClientPtr sc = soap::NewClient(soap::URL{}, false);
  ZT_CHECK(sc->UnmarshalJSON(soapIt->dump()));
  // The JSON form of the SOAP client does not keep its namespace: the restored client speaks the
  // management API's, as a new one would.
  completeSettings(*sc);

  types::ServiceContent content;
  if (auto it = j.find("ServiceContent"); it != j.end() && !it->is_null()) {
    ZT_TRY(xml::Value v, types::FromJSON(*it, types::desc::ServiceContent));
    ZT_TRY(content, types::ServiceContent::FromValue(v));
  }

  Client = sc;
  ServiceContent = std::move(content);
  RoundTripper = std::move(sc);
  return {};
}

bool Client::Valid() const { return Client != nullptr && ServiceContent.SessionManager.has_value(); }

std::string Client::Path() const { return std::string(kPath); }

bool Client::IsCRV() const { return ServiceContent.About.ApiType == kCRVApiType; }

}  // namespace zt::trelkit::trel25
