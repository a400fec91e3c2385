#include "server/crvlib/guestcust.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file/file.h"
#include "server/constant/paths.h"
#include "testing/stubtools/stubtools.h"
#include "testing/support/support.h"

namespace zt::server::crvlib {
namespace guestcust_test {
namespace {

TEST(GuestCustConfig, Layouts) {
  struct Case {
    std::string name;
    VMGuestCustomizeSpec spec;
    std::string want;
  } cases[] = {
      {"empty", {}, "[NETWORK]\nNETWORKING = yes\n\n[DNS]\nDNSFROMDHCP = yes\n\n"},
      {"two NICs",
       {.DNSServerList = {"10.0.0.2", "10.0.0.3"},
        .HostName = "cp-1",
        .NICMapping = {{std::vector<std::uint8_t>{0x00, 0x50, 0x56, 0xAB, 0x0c, 0x01},
                        {std::string("10.0.0.10"), "255.255.255.0", {"10.0.0.1", "10.0.0.254"}}},
                       {std::nullopt, {}}}},
       "[NETWORK]\nNETWORKING = yes\nHOSTNAME = cp-1\n\n"
       "[NIC-CONFIG]\nNICS = NIC1,NIC2\n\n"
       "[NIC1]\nMACADDR = 00:50:56:ab:0c:01\nONBOOT = yes\nBOOTPROTO = static\nNETMASK = 255.255.255.0\n"
       "IPADDR = 10.0.0.10\nGATEWAY = 10.0.0.1,10.0.0.254\n\n"
       "[NIC2]\nONBOOT = yes\nBOOTPROTO = dhcp\n\n"
       "[DNS]\nDNSFROMDHCP = no\nNAMESERVER|1 = 10.0.0.2\nNAMESERVER|2 = 10.0.0.3\n\n"},
      {"static without gateway, search domains only",
       {.DNSSearchDomains = {"a.example", "b.example"},
        .NICMapping = {{std::nullopt, {std::string("10.0.0.10"), "255.0.0.0", {}}}}},
       "[NETWORK]\nNETWORKING = yes\n\n[NIC-CONFIG]\nNICS = NIC1\n\n"
       "[NIC1]\nONBOOT = yes\nBOOTPROTO = static\nNETMASK = 255.0.0.0\nIPADDR = 10.0.0.10\nGATEWAY = \n\n"
       "[DNS]\nSUFFIX|1 = a.example\nSUFFIX|2 = b.example\nDNSFROMDHCP = yes\n\n"},
      {"script, password, custom data",
       {.RootPasswd = "p w", .CustomScriptPath = "/opt/x/first-boot.sh", .CustomConfigData = {{"k", "v"}}},
       "[NETWORK]\nNETWORKING = yes\n\n[DNS]\nDNSFROMDHCP = yes\n\n[CUSTOM-SCRIPT]\nSCRIPT-NAME = first-boot.sh\n\n"
       "[PASSWORD]\n-PASS = p w\n\n[CUSTOM-CFG-DATA]\nk = v\n\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::Must(CreateGuestCustConfig(c.spec)).String(), c.want) << c.name;
}

TEST(GuestCustConfig, RefusesWhatWouldChangeTheLayout) {
  VMGuestCustomizeSpec cases[] = {
      {.HostName = "cp-1\n[PASSWORD]"},
      {.RootPasswd = "pw\r\n-PASS = other"},
      {.CustomConfigData = {{"a=b", "v"}}},
      {.CustomConfigData = {{"[x]", "v"}}},
      {.CustomConfigData = {{"k", "v\nNETWORKING = no"}}},
      {.DNSSearchDomains = {"a\tb"}},
  };
  for (const VMGuestCustomizeSpec& s : cases) {
    auto r = CreateGuestCustConfig(s);
    ASSERT_FALSE(r);
    // The error never repeats the refused value.
    EXPECT_EQ(r.error().Message().find("PASS ="), std::string::npos);
  }
}

TEST(GuestCustConfig, FileIsPrivateAndNew) {
  test::TempDir dir;
  const std::string path = dir.path().string() + "/cust.cfg";
  IniDocument doc = test::Must(CreateGuestCustConfig({.RootPasswd = "s"}));
  test::MustOk(writeCustCfgFile(Context::Background(), doc, path));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::Must(platform::file::ReadFile(path)), doc.String());
  EXPECT_FALSE(writeCustCfgFile(Context::Background(), doc, path));  // never over an existing file
}

TEST(GuestPkg, TheToolAtItsFixedPath) {
  test::TempDir root;
  const std::string before = constant::PathRoot();
  constant::SetPathRoot(root.path().string());
  test::MustOk(test::stubtools::Install(root.path().string(), constant::kGuestPkgTool, nlohmann::json::object()));
  const std::string pkg = root.path().string() + "/out.cab";
  test::MustOk(runDepPkgCmd(Context::Background(), pkg, {"/t/cust.cfg", ""}));
  test::MustOk(runDepPkgCmd(Context::Background(), pkg, {"/t/cust.cfg", "", "/t/a"}));
  auto calls = test::stubtools::Calls(root.path().string(), constant::kGuestPkgTool);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["args"][1], "/tmp/.brannix/linux/deploy/scripts/Customize.pl /tmp/.brannix/linux/deploy/cust.cfg");
  EXPECT_EQ(calls[0]["args"][3], "/t/cust.cfg,");
  EXPECT_EQ(calls[1]["args"][3], "/t/cust.cfg,,/t/a");
  EXPECT_EQ(calls[0]["env"]["LD_LIBRARY_PATH"],
            constant::AppliancePath(constant::kGuestPkgLibDir) + ":" + constant::AppliancePath(constant::kCorxLibDir));
  EXPECT_EQ(test::Must(platform::file::ReadFile(pkg)), "/t/cust.cfg,,/t/a\n");

  test::MustOk(test::stubtools::Install(root.path().string(), constant::kGuestPkgTool, {{"mode", "fail"}}));
  EXPECT_EQ(test::MustFail(runDepPkgCmd(Context::Background(), pkg, {"x"})), "exit status 1");
  constant::SetPathRoot(before);
}

}  // namespace
}  // namespace guestcust_test
}  // namespace zt::server::crvlib
