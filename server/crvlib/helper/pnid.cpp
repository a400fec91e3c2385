#include "server/crvlib/helper/pnid.h"

#include <nlohmann/json.hpp>

#include "platform/file/file.h"
#include "platform/fmt/gofmt.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"

namespace zt::server::crvlib::helper {

namespace gofmt = platform::gofmt;

namespace {
std::string& Pnid() {
  static std::string pnid;
  return pnid;
}
}  // namespace

Result<std::string> readCorvelPNID(std::string_view content) {
  nlohmann::json doc = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return platform::errors::Failf("invalid JSON");
  if (!doc.is_object()) return platform::errors::Failf("not a JSON object");
  auto it = doc.find("PNID");
  if (it == doc.end() || !it->is_string()) return platform::errors::Failf("no string member \"PNID\"");
  return it->get<std::string>();
}

Status LoadCorvelPNID() {
  const std::string path = constant::AppliancePath(constant::kSystemNameInfoFile);
  auto text = platform::file::ReadFile(path);
  if (!text) {
    return platform::errors::Fail(
        platform::errors::New(gofmt::Sprintf("Failed to open %s: %v", path, text.error())));
  }
  auto pnid = readCorvelPNID(*text);
  if (!pnid) {
    return platform::errors::Fail(platform::errors::New(
        gofmt::Sprintf("Failed to read Corvel Primary Network ID (PNID) from %s: %v", path, pnid.error())));
  }
  Pnid() = *pnid;
  return {};
}

void InitCorvelPNIDHelper() {
  if (auto st = LoadCorvelPNID(); !st) logger::StdLog().Fatalf("%s", st.error().Message());
}

const std::string& GetCrvPNID() {
  return Pnid();
}

void SetCrvPNIDForTest(std::string pnid) {
  Pnid() = std::move(pnid);
}

}  // namespace zt::server::crvlib::helper
