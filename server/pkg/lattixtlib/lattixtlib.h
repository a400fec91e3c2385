// The Lattix network managers registered on the management server: the extension
// "example.brannix.lattix.management.lattixt" turned into the ordered set of its manager endpoints
// (URL, TLS certificate thumbprint, the managers' version). Sets and entries are immutable values.
//
//   ZT_TRY(LATTIXServerInfoSet set, lattixtlib::GetServerInfos(ctx, &extension));
//   log.Infof("%s", set.String());   // "LATTIX Managers: [https://lm-1/api]. Version: 4.1"
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/url/url.h"

namespace zt::trelkit::trel25::types {
struct Extension;
}  // namespace zt::trelkit::trel25::types

namespace zt::server::pkg::lattixtlib {

using platform::context::Context;

// The key under which the network manager registers.
inline constexpr std::string_view kLattixExtensionKey = "example.brannix.lattix.management.lattixt";

// One registered manager node.
class LattixServerInfo {
 public:
  virtual ~LattixServerInfo() = default;
  // Same version, same thumbprint (exact text) and equal URLs.
  virtual bool Equal(const LattixServerInfo& other) const = 0;
  virtual std::string SSLThumbprint() const = 0;
  virtual platform::url::URL URL() const = 0;
  virtual std::string Version() const = 0;
};
using LattixServerInfoPtr = std::shared_ptr<const LattixServerInfo>;

// The managers in the order of the extension's server list; the first is the primary.
class LATTIXServerInfoSet {
 public:
  LATTIXServerInfoSet() = default;
  explicit LATTIXServerInfoSet(std::vector<LattixServerInfoPtr> entries) : entries_(std::move(entries)) {}

  const std::vector<LattixServerInfoPtr>& Entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // "" for an empty set; else "LATTIX Managers: [<url>,<url>]. Version: <first entry's version>".
  std::string String() const;
  // Same length and pairwise Equal in order.
  bool Equal(const LATTIXServerInfoSet& other) const;
  // The first entry's version; "" for an empty set.
  std::string Version() const;
  std::vector<platform::url::URL> URLs() const;

 private:
  std::vector<LattixServerInfoPtr> entries_;
};

// The set of the extension's servers with a URL, each with the server's thumbprint and the
// extension's version. Fails for no extension, another key, an empty server list or a URL that
// does not parse ("failed to parse LATTIX server url: ..."); a missing version is only logged.
// The record itself is never written into a log or an error.
Result<LATTIXServerInfoSet> GetServerInfos(const Context& ctx, const trelkit::trel25::types::Extension* extension);

// A new entry (tests and the set builder).
LattixServerInfoPtr NewLattixServerInfo(platform::url::URL url, std::string sslThumbprint, std::string version);

}  // namespace zt::server::pkg::lattixtlib
