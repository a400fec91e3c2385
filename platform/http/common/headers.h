// HTTP header list shared by the server and the client: ordered, case-insensitive names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt::platform::http {

// True when the text can go on the wire as a header name or value (no CR, LF or NUL;
// names also need at least one character and no separators or spaces).
bool ValidHeaderName(std::string_view name);
// The canonical form of a header name: the first letter and each letter after "-" upper case, the
// others lower case ("x-request-ID" -> "X-Request-Id"); an invalid name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);
bool ValidHeaderValue(std::string_view value);

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // First value of the name, compared without regard to case.
  std::optional<std::string> Get(std::string_view name) const;
  std::string GetOr(std::string_view name, std::string_view fallback) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name with one.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);

  const std::vector<Entry>& Entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// The text without the optional white space (spaces and tabs) around it, as header grammar allows.
std::string_view TrimOWS(std::string_view s);

}  // namespace zt::platform::http
