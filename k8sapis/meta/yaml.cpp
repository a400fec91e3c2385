#include <yaml-cpp/yaml.h>

#include <charconv>
#include <regex>

#include "k8sapis/meta/convert.h"

namespace zt::k8sapis::meta {

namespace {

constexpr int kMaxDepth = 100;

nlohmann::json Scalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  if (n.Tag() == "!") return s;  // quoted
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  static const std::regex kInt("[-+]?[0-9]+");
  static const std::regex kFloat("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
  if (std::regex_match(s, kInt)) {
    int64_t v = 0;
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return v;
    return s;
  }
  if (std::regex_match(s, kFloat)) return std::stod(s);
  return s;
}

nlohmann::json Convert(const YAML::Node& n, int depth) {
  if (depth > kMaxDepth) throw std::runtime_error("YAML nested too deeply");
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      auto o = nlohmann::json::object();
      for (const auto& kv : n) o[kv.first.as<std::string>()] = Convert(kv.second, depth + 1);
      return o;
    }
    case YAML::NodeType::Sequence: {
      auto a = nlohmann::json::array();
      for (const auto& e : n) a.push_back(Convert(e, depth + 1));
      return a;
    }
    case YAML::NodeType::Scalar:
      return Scalar(n);
    default:
      return nullptr;
  }
}

}  // namespace

Result<nlohmann::json> YAMLToJSON(std::string_view text) {
  try {
    return Convert(YAML::Load(std::string(text)), 0);
  } catch (const std::exception& e) {
    return platform::errors::Failf("yaml: {}", e.what());
  }
}

}  // namespace zt::k8sapis::meta
