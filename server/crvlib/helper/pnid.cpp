#include "server/crvlib/helper/pnid.h"

#include "platform/file/file.h"
#include "platform/fmt/gofmt.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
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

// The appliance's system name file; its other members are not read.
struct systemNameInfo {
  std::string PNID;
  static constexpr auto JSONFields() {
    return platform::json::Fields(
        "helper.systemNameInfo",
        platform::json::Field("PNID", &systemNameInfo::PNID, platform::json::kRequired));
  }
};

Result<std::string> readCorvelPNID(std::string_view content) {
  auto doc = platform::json::Parse(content);
  if (!doc) return platform::errors::Failf("invalid JSON");
  if (!doc->IsObject()) return platform::errors::Failf("not a JSON object");
  systemNameInfo info;
  if (!platform::json::Decode(*doc, info)) return platform::errors::Failf("no string member \"PNID\"");
  return info.PNID;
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
