#include "testing/stubtools/stubtools.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/file/file.h"

namespace zt::test::stubtools {

namespace fs = std::filesystem;
namespace errors = ::zt::platform::errors;

std::string StubProgram() {
  return ZT_STUBTOOL_BINARY;
}

Status Install(std::string_view root, std::string_view appliance_path, const nlohmann::json& settings) {
  const fs::path path = std::string(root) + std::string(appliance_path);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return errors::Failf("make {}: {}", path.parent_path().string(), ec.message());
  fs::remove(path, ec);
  fs::remove(path.string() + ".calls", ec);
  fs::create_symlink(StubProgram(), path, ec);
  if (ec) return errors::Failf("link {}: {}", path.string(), ec.message());
  return platform::file::WriteFileAtomic(path.string() + ".json", settings.dump(), 0600);
}

std::vector<nlohmann::json> Calls(std::string_view root, std::string_view appliance_path) {
  std::vector<nlohmann::json> out;
  auto text = platform::file::ReadFile(std::string(root) + std::string(appliance_path) + ".calls");
  if (!text) return out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

}  // namespace zt::test::stubtools
