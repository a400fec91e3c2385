// The SHA-1 thumbprint of the certificate a TLS endpoint presents, over a verified connection
// (TLS 1.2 or later, curves P-521, P-384, P-256, the configured cipher suites or four defaults,
// the peer's chain checked against a CA file or the system's authorities), connecting and the
// handshake limited to 10 seconds together.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::server::pkg::auth {

class Thumbprinter {
 public:
  virtual ~Thumbprinter() = default;
  virtual Result<std::string> SHA1(const platform::context::Context& ctx, std::string_view uri) = 0;
};

// The defaults by their registry numbers: 0xC030, 0xC014, 0x009D, 0x0035.
const std::vector<std::uint16_t>& defaultTLSCiphers();

class DefaultThumbprinter final : public Thumbprinter {
 public:
  std::optional<std::string> rootCAFile;
  std::vector<std::string> tlsCipherSuites;
  // The limit of connecting and the handshake (tests shorten it).
  std::chrono::milliseconds dialTimeout{10'000};

  // "AA:BB:..." (20 upper-case pairs), or the error and no thumbprint.
  Result<std::string> SHA1(const platform::context::Context& ctx, std::string_view uri) override;
  // The configured suites the TLS library supports and counts as secure, in order (one warning per
  // other name); the defaults when none is left.
  std::vector<std::uint16_t> GenerateTLSCipherSuites(const platform::context::Context& ctx) const;
};

}  // namespace zt::server::pkg::auth
