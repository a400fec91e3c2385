#include "platform/url/hostport.h"

namespace zt::platform::url {

namespace {

Error AddrError(std::string_view reason) {
  return errors::New(std::string(reason));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view hostport) {
  const std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return errors::Fail(AddrError("missing port in address"));
  HostPort out;
  std::size_t host_from = 0, host_end = 0;  // the text to check for stray brackets
  if (hostport.front() == '[') {
    const std::size_t end = hostport.find(']');
    if (end == std::string_view::npos) return errors::Fail(AddrError("missing ']' in address"));
    if (end + 1 == hostport.size()) return errors::Fail(AddrError("missing port in address"));
    if (end + 1 != colon) {
      // Something other than the port's ":" follows the "]".
      if (hostport[end + 1] == ':') return errors::Fail(AddrError("too many colons in address"));
      return errors::Fail(AddrError("missing port in address"));
    }
    out.host = hostport.substr(1, end - 1);
    host_from = 1;
    host_end = end + 1;
  } else {
    out.host = hostport.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) return errors::Fail(AddrError("too many colons in address"));
  }
  if (hostport.find('[', host_from) != std::string_view::npos) {
    return errors::Fail(AddrError("unexpected '[' in address"));
  }
  if (hostport.find(']', host_end) != std::string_view::npos) {
    return errors::Fail(AddrError("unexpected ']' in address"));
  }
  out.port = hostport.substr(colon + 1);
  return out;
}

HostPort SplitHostOptionalPort(std::string_view hostport) {
  if (auto split = SplitHostPort(hostport)) return *split;
  if (hostport.size() >= 2 && hostport.front() == '[' && hostport.back() == ']') {
    return {hostport.substr(1, hostport.size() - 2), {}};
  }
  return {hostport, {}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  out.reserve(host.size() + port.size() + 3);
  const bool bracket = host.find(':') != std::string_view::npos;
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out += port;
  return out;
}

}  // namespace zt::platform::url
