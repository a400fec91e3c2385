#include "trelkit/rellum/rest/json.h"

#include "platform/json/reader.h"

namespace zt::trelkit::rellum::rest {

Result<json::Value> ParseReply(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return errors::Failf("unexpected end of JSON input");
  }
  return json::Parse(text);
}

}  // namespace zt::trelkit::rellum::rest
