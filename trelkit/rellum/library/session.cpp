// Update and download sessions, their files, the wait on an update session and the file the
// server pulls from a URI.

#include <utility>

#include <fmt/format.h>

#include "platform/http/client/client.h"
#include "platform/strings/numbers.h"
#include "platform/strings/strings.h"
#include "platform/url/url.h"
#include "trelkit/rellum/library/library.h"

namespace zt::trelkit::rellum::library {

namespace {

constexpr std::string_view kUpdateSessionPath = "/com/brannix/content/library/item/update-session";
constexpr std::string_view kDownloadSessionPath = "/com/brannix/content/library/item/download-session";
constexpr std::string_view kUpdateFilePath = "/com/brannix/content/library/item/updatesession/file";
constexpr std::string_view kDownloadFilePath = "/com/brannix/content/library/item/downloadsession/file";

Error fileError(const std::optional<rest::LocalizableMessage>& m) {
  return errors::New(m ? m->Error() : std::string());
}

struct Probe {
  int64_t Size = -1;
  std::string Thumbprint;
};

// One HEAD request for the URI through the SOAP client's transport, under ctx and the probe's
// limit: the announced length (-1 for none) and the thumbprint the server is to trust for the
// URI. That is the caller's, else the one the SOAP client holds for the host; an https URI
// reached without certificate verification and with neither is refused, as the certificate the
// peer happened to present proves nothing. A verified https answer needs no thumbprint.
Result<Probe> getContentLengthAndFingerprint(const Context& ctx, const trel25::soap::Client& sc, std::string_view uri,
                                             const FileFromURIOptions& options) {
  ZT_TRY(platform::url::URL u, platform::url::Parse(uri));
  Probe p;
  bool tls = u.scheme == "https";
  if (!options.Thumbprint.empty()) {
    ZT_TRY(p.Thumbprint, platform::http::client::NormalizeThumbprint(options.Thumbprint));
  } else if (tls) {
    p.Thumbprint = sc.Thumbprint(u.host);
    if (p.Thumbprint.empty() && sc.DefaultTransport().TLSClientConfig()->InsecureSkipVerify()) {
      return errors::Failf("{}: no thumbprint for {}: the transport does not verify certificates",
                           platform::url::StripUserInfoAndQuery(uri), u.host);
    }
  }
  ZT_TRY(platform::http::client::Client http, sc.DefaultTransport().HTTPClient(uri));
  platform::http::client::Request req;
  req.method = "HEAD";
  req.url = std::string(uri);
  req.timeout = options.ProbeTimeout;
  auto [probeCtx, cancel] = platform::context::WithTimeout(ctx, options.ProbeTimeout);
  auto res = http.Do(probeCtx, req);
  cancel();
  if (!res) return errors::Fail(res.error());
  if (auto n = res->headers.Get("Content-Length")) {
    if (auto v = platform::strings::ParseInt(platform::strings::TrimSpace(*n), 10, 64); v && *v >= 0) p.Size = *v;
  }
  return p;
}

}  // namespace

// ---- Update sessions ----

Result<std::string> Manager::CreateLibraryItemUpdateSession(const Context& ctx, const Session& session) const {
  std::string id;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kUpdateSessionPath).Request("POST", rest::Wrap("create_spec", session)), id));
  return id;
}

Result<Session> Manager::GetLibraryItemUpdateSession(const Context& ctx, std::string_view id) const {
  Session s;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kUpdateSessionPath).WithID(id).Request("GET"), s));
  return s;
}

Result<std::vector<std::string>> Manager::ListLibraryItemUpdateSession(const Context& ctx) const {
  std::vector<std::string> ids;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kUpdateSessionPath).Request("GET"), ids));
  return ids;
}

Status Manager::CancelLibraryItemUpdateSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kUpdateSessionPath).WithID(id).WithAction("cancel").Request("POST"));
}

Status Manager::CompleteLibraryItemUpdateSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kUpdateSessionPath).WithID(id).WithAction("complete").Request("POST"));
}

Status Manager::FailLibraryItemUpdateSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kUpdateSessionPath).WithID(id).WithAction("fail").Request("POST"));
}

Status Manager::KeepAliveLibraryItemUpdateSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kUpdateSessionPath).WithID(id).WithAction("keep-alive").Request("POST"));
}

Status Manager::DeleteLibraryItemUpdateSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kUpdateSessionPath).WithID(id).Request("DELETE"));
}

Status Manager::WaitOnLibraryItemUpdateSession(const Context& ctx, std::string_view id,
                                               std::chrono::milliseconds interval,
                                               const std::function<void()>& callback) const {
  for (;;) {
    ZT_TRY(Session s, GetLibraryItemUpdateSession(ctx, id));
    if (s.State != kSessionActive) {
      if (s.State == kSessionError) return errors::Fail(fileError(s.ErrorMessage));
      return {};
    }
    ctx.Done().WaitFor(interval);
    if (callback) callback();
  }
}

// ---- Download sessions ----

Result<std::string> Manager::CreateLibraryItemDownloadSession(const Context& ctx, const Session& session) const {
  std::string id;
  ZT_CHECK(
      client_->Do(ctx, client_->Resource(kDownloadSessionPath).Request("POST", rest::Wrap("create_spec", session)), id));
  return id;
}

Result<Session> Manager::GetLibraryItemDownloadSession(const Context& ctx, std::string_view id) const {
  Session s;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kDownloadSessionPath).WithID(id).Request("GET"), s));
  return s;
}

Result<std::vector<std::string>> Manager::ListLibraryItemDownloadSession(const Context& ctx) const {
  std::vector<std::string> ids;
  ZT_CHECK(client_->Do(ctx, client_->Resource(kDownloadSessionPath).Request("GET"), ids));
  return ids;
}

Status Manager::CancelLibraryItemDownloadSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kDownloadSessionPath).WithID(id).WithAction("cancel").Request("POST"));
}

Status Manager::FailLibraryItemDownloadSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kDownloadSessionPath).WithID(id).WithAction("fail").Request("POST"));
}

Status Manager::KeepAliveLibraryItemDownloadSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kDownloadSessionPath).WithID(id).WithAction("keep-alive").Request("POST"));
}

Status Manager::DeleteLibraryItemDownloadSession(const Context& ctx, std::string_view id) const {
  return client_->Do(ctx, client_->Resource(kDownloadSessionPath).WithID(id).Request("DELETE"));
}

// ---- Files of an update session ----

Result<UpdateFile> Manager::AddLibraryItemFile(const Context& ctx, std::string_view sessionID,
                                               const UpdateFile& file) const {
  UpdateFile out;
  ZT_CHECK(client_->Do(
      ctx,
      client_->Resource(kUpdateFilePath).WithID(sessionID).WithAction("add").Request("POST", rest::Wrap("file_spec", file)),
      out));
  if (out.Status == kFileError) return errors::Fail(fileError(out.ErrorMessage));
  return out;
}

Result<Manager::AddedFile> Manager::AddLibraryItemFileFromURI(const Context& ctx, std::string_view sessionID,
                                                              std::string_view fileName, std::string_view uri,
                                                              const FileFromURIOptions& options) const {
  ZT_TRY(Probe p, getContentLengthAndFingerprint(ctx, *client_->SoapClient(), uri, options));
  UpdateFile file;
  file.Name = std::string(fileName);
  file.SourceType = std::string(kSourcePull);
  file.Size = p.Size;
  file.SourceEndpoint = TransferEndpoint{std::string(uri), p.Thumbprint};
  ZT_TRY(UpdateFile added, AddLibraryItemFile(ctx, sessionID, file));
  Status done = CompleteLibraryItemUpdateSession(ctx, sessionID);
  return AddedFile{std::move(added), std::move(done)};
}

Result<UpdateFile> Manager::GetLibraryItemUpdateSessionFile(const Context& ctx, std::string_view sessionID,
                                                            std::string_view fileName) const {
  UpdateFile out;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kUpdateFilePath)
                           .WithID(sessionID)
                           .WithAction("get")
                           .Request("POST", rest::Wrap("file_name", fileName)),
                       out));
  return out;
}

// ---- Files of a download session ----

Result<DownloadFile> Manager::PrepareLibraryItemDownloadSessionFile(const Context& ctx, std::string_view sessionID,
                                                                    std::string_view fileName) const {
  DownloadFile out;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kDownloadFilePath)
                           .WithID(sessionID)
                           .WithAction("prepare")
                           .Request("POST", rest::Wrap("file_name", fileName)),
                       out));
  return out;
}

Result<DownloadFile> Manager::GetLibraryItemDownloadSessionFile(const Context& ctx, std::string_view sessionID,
                                                                std::string_view fileName) const {
  DownloadFile out;
  ZT_CHECK(client_->Do(ctx,
                       client_->Resource(kDownloadFilePath)
                           .WithID(sessionID)
                           .WithAction("get")
                           .Request("POST", rest::Wrap("file_name", fileName)),
                       out));
  if (out.Status == kFileError) return errors::Fail(fileError(out.ErrorMessage));
  return out;
}

Result<std::vector<DownloadFile>> Manager::ListLibraryItemDownloadSessionFile(const Context& ctx,
                                                                              std::string_view sessionID) const {
  std::vector<DownloadFile> out;
  ZT_CHECK(client_->Do(
      ctx, client_->Resource(kDownloadFilePath).WithParam("download_session_id", sessionID).Request("GET"), out));
  return out;
}

}  // namespace zt::trelkit::rellum::library
