#include "server/pkg/lattixtlib/lattixtlib.h"

#include "platform/fmt/gofmt.h"
#include "server/logger/logger.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::pkg::lattixtlib {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;

namespace {

class lattixServerInfoImpl final : public LattixServerInfo {
 public:
  lattixServerInfoImpl(platform::url::URL url, std::string sslThumbprint, std::string version)
      : url_(std::move(url)), sslThumbprint_(std::move(sslThumbprint)), version_(std::move(version)) {}
  bool Equal(const LattixServerInfo& other) const override {
    return version_ == other.Version() && sslThumbprint_ == other.SSLThumbprint() && url_ == other.URL();
  }
  std::string SSLThumbprint() const override { return sslThumbprint_; }
  platform::url::URL URL() const override { return url_; }
  std::string Version() const override { return version_; }

 private:
  const platform::url::URL url_;
  const std::string sslThumbprint_;
  const std::string version_;
};

}  // namespace

LattixServerInfoPtr NewLattixServerInfo(platform::url::URL url, std::string sslThumbprint, std::string version) {
  return std::make_shared<lattixServerInfoImpl>(std::move(url), std::move(sslThumbprint), std::move(version));
}

std::string LATTIXServerInfoSet::String() const {
  if (entries_.empty()) return "";
  std::string urls;
  for (const LattixServerInfoPtr& e : entries_) {
    if (!urls.empty()) urls += ",";
    urls += platform::url::String(e->URL());
  }
  return gofmt::Sprintf("LATTIX Managers: [%s]. Version: %s", urls, Version());
}

bool LATTIXServerInfoSet::Equal(const LATTIXServerInfoSet& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i]->Equal(*other.entries_[i])) return false;
  }
  return true;
}

std::string LATTIXServerInfoSet::Version() const { return entries_.empty() ? "" : entries_.front()->Version(); }

std::vector<platform::url::URL> LATTIXServerInfoSet::URLs() const {
  std::vector<platform::url::URL> out;
  for (const LattixServerInfoPtr& e : entries_) out.push_back(e->URL());
  return out;
}

Result<LATTIXServerInfoSet> GetServerInfos(const Context& ctx, const trelkit::trel25::types::Extension* extension) {
  auto log = ::zt::server::logger::CtxLog(ctx);
  if (extension == nullptr) {
    log.Warningf("Lattix-T extension not found.");
    return errors::Fail(errors::New("extension is nil, no Lattix-T extension found"));
  }
  const std::string seeking(kLattixExtensionKey);
  if (extension->Key != seeking) {
    log.Errorf("Unrecognized extension key: %s. Seeking: %s", extension->Key, seeking);
    return errors::Fail(errors::New(gofmt::Sprintf("extension key '%s' unrecognized", extension->Key)));
  }
  // The record is named by its key only: extension records stay out of logs and errors.
  if (extension->Server.empty()) {
    log.Errorf("LATTIX extension server field is empty... cannot proceed");
    return errors::Fail(errors::New(
        gofmt::Sprintf("extension 'Server' section is empty. Cannot proceed. %s", extension->Key)));
  }
  if (extension->Version.empty()) {
    log.Errorf("LATTIX extension does not contain server version information: %v", extension->Key);
  }
  std::vector<LattixServerInfoPtr> entries;
  for (const auto& server : extension->Server) {
    if (server.Url.empty()) continue;
    auto u = platform::url::Parse(server.Url);
    if (!u) {
      log.Errorf("Failed to parse LATTIX extension server URL; %s, err: %v", server.Url, u.error());
      return errors::Fail(errors::Wrap(u.error(), "failed to parse LATTIX server url"));
    }
    entries.push_back(NewLattixServerInfo(std::move(*u), server.ServerThumbprint, extension->Version));
  }
  LATTIXServerInfoSet set(std::move(entries));
  log.Debugf("Found registered LATTIX server information: %s", set.String());
  return set;
}

}  // namespace zt::server::pkg::lattixtlib
