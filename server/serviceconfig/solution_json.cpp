// The reader of the solution JSON file.

#include <nlohmann/json.hpp>

#include <string>

#include <fmt/format.h>

#include "platform/strings/strings.h"
#include "server/serviceconfig/codec.h"

namespace zt::server::serviceconfig::detail {
namespace errors = ::zt::platform::errors;
namespace {

using Json = nlohmann::json;
using platform::strings::EqualFold;

Error TypeError(const Json& value, std::string_view kind, std::string_view where) {
  return errors::New(::fmt::format("json: cannot decode {} into {} at {}", value.type_name(), kind, where));
}

// null leaves the text as it is.
Status ReadText(const Json& value, std::string& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_string()) return errors::Fail(TypeError(value, "text", where));
  out = value.get<std::string>();
  return {};
}

// Calls onMember(name, value) for each member of an object; null does nothing.
template <class F>
Status ReadObject(const Json& value, std::string_view where, F onMember) {
  if (value.is_null()) return {};
  if (!value.is_object()) return errors::Fail(TypeError(value, "object", where));
  for (auto it = value.begin(); it != value.end(); ++it)
    ZT_CHECK(onMember(it.key(), it.value()));
  return {};
}

Status ReadComponents(const Json& value, std::map<std::string, std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  return ReadObject(value, "components", [&](const std::string& name, const Json& list) -> Status {
    const std::string where = "components." + name;
    std::vector<std::string> texts;
    if (!list.is_null()) {
      if (!list.is_array()) return errors::Fail(TypeError(list, "list", where));
      for (const Json& item : list) {
        std::string text;
        ZT_CHECK(ReadText(item, text, where));
        texts.push_back(std::move(text));
      }
    }
    out[name] = std::move(texts);
    return {};
  });
}

}  // namespace

Result<LIFEKEEPSolutionConfig> DecodeSolutionJSON(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return errors::Fail(errors::New(e.what()));
  }
  LIFEKEEPSolutionConfig out;
  ZT_CHECK(ReadObject(doc, "top level", [&](const std::string& key, const Json& value) -> Status {
    if (EqualFold(key, "components")) return ReadComponents(value, out.Components);
    if (EqualFold(key, "versionSpec")) {
      return ReadObject(value, "versionSpec", [&](const std::string& k, const Json& v) -> Status {
        return EqualFold(k, "version") ? ReadText(v, out.VersionSpec.Version, "versionSpec.version")
                                       : Status{};
      });
    }
    if (EqualFold(key, "nameSpec")) {
      return ReadObject(value, "nameSpec", [&](const std::string& k, const Json& v) -> Status {
        return EqualFold(k, "name") ? ReadText(v, out.NameSpec.Name, "nameSpec.name") : Status{};
      });
    }
    return {};
  }));
  return out;
}

}  // namespace zt::server::serviceconfig::detail
