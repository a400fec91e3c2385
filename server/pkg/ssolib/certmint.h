// Certificates signed by the appliance's certificate authority, through its local tool
// (constant::kCertmintCLI under the path root).
#pragma once

#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::pkg::ssolib {

// The validity of a signed certificate, in days.
inline constexpr int kSignedCertificateValidityDays = 365;

// The certificate (PEM, surrounding white space removed) for a PKCS#10 request (PEM text): asks
// the authentication framework tool for the directory server's name ("get-dc-name"), writes the
// configuration text and the request into new temporary files, runs the tool
//   certmint --gencertfromcsr --config <cfg> --csrfile <csr> --cert <cert> --validity 365 --server <dc>
// and reads the certificate file. The tool's outputs never reach a log line. The temporary files
// (owner-only) are removed on every way out; each call has its own, so calls may run at once.
// Every failure returns the error and no certificate; nothing is retried.
Result<std::string> GetSignedCertificateFromCSR(const Context& ctx, std::string_view config, std::string_view csr);

// A new empty file in the temporary folder (tempDirVar, or the system's) whose name is pattern
// followed by a random suffix, mode 0600, closed; its path. A failure is logged "Failed to create
// temp file; patern: '<pattern>', err: <error>".
Result<std::string> createTempFile(std::string_view pattern, const logger::Logger& log);

// The folder of createTempFile; empty for the system's temporary folder ($TMPDIR or /tmp).
platform::sync::Setting<std::string>& tempDirVar();

}  // namespace zt::server::pkg::ssolib
