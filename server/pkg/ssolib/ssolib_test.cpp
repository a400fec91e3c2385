#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/constant/paths.h"
#include "server/crypto/certs.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/ssolib/authfwd.h"
#include "server/pkg/ssolib/certmint.h"
#include "server/pkg/ssolib/command.h"
#include "testing/stubtools/stubtools.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::server::pkg::ssolib {
namespace {

namespace fs = std::filesystem;
namespace stubtools = ::zt::test::stubtools;
using test::Must;
using namespace std::chrono_literals;

class SsolibTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    constant::SetPathRoot(root_.path().string());
    ResetAuthfwdCacheForTest();
  }
  void TearDown() override {
    constant::SetPathRoot("");
    ResetAuthfwdCacheForTest();
    StdLogTest::TearDown();
  }

  void Authfwd(const nlohmann::json& settings) {
    test::MustOk(stubtools::Install(root(), constant::kAuthfwdCLI, settings));
  }
  void Certmint(const nlohmann::json& settings) {
    test::MustOk(stubtools::Install(root(), constant::kCertmintCLI, settings));
  }
  std::string root() const { return root_.path().string(); }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }

  test::TempDir root_;
  const Context ctx_ = Context::Background();
};

TEST_F(SsolibTest, RunCommandOutcomes) {
  const std::string tool = constant::AppliancePath(constant::kAuthfwdCLI);
  const std::vector<std::string> args = {"get-dc-name", "--server-name", "localhost"};

  Authfwd({{"answers", {{"get-dc-name", "dc.zeltor.test"}}}});
  EXPECT_EQ(Must(runCommand(ctx_, tool, args)), "dc.zeltor.test\n") << "the whole output, unchanged";

  struct Case {
    std::string name;
    nlohmann::json settings;
    Output output;
    std::string want_error;              // the start of it
    std::vector<std::string> logged;     // in the failure line
    std::vector<std::string> not_logged;
  } cases[] = {
      {"exit status",
       {{"stdout", "partial answer"}, {"stderr", "tool trouble"}, {"exit", 3}, {"answers", {{"get-dc-name", "x"}}}},
       Output::kLogged,
       "exit status 3",
       {"Failed executing shell command; cmd: '" + tool + "', args: [get-dc-name --server-name localhost], "
        "stdout: 'partial answerx\n', stderr: 'tool trouble', err: exit status 3"},
       {}},
      {"hidden outputs",
       {{"stdout", "-----BEGIN RSA PRIVATE KEY-----"}, {"stderr", "s3cr3t"}, {"exit", 1},
        {"answers", {{"get-dc-name", "x"}}}},
       Output::kHidden,
       "exit status 1",
       {"stdout: '<33 bytes not shown>', stderr: '<6 bytes not shown>'"},
       {"PRIVATE KEY", "s3cr3t"}},
      {"unknown command", {{"answers", nlohmann::json::object()}}, Output::kLogged, "exit status 1",
       {"authfwd-cli: unknown command get-dc-name"}, {}},
  };
  for (const auto& c : cases) {
    Authfwd(c.settings);
    sink_->Clear();
    auto got = runCommand(ctx_, tool, args, c.output);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message().rfind(c.want_error, 0), 0u) << c.name << ": " << got.error().Message();
    for (const auto& l : c.logged)
      EXPECT_TRUE(Logged(l)) << c.name << ": " << l << "\n" << sink_->Text();
    for (const auto& l : c.not_logged) {
      EXPECT_FALSE(Logged(l)) << c.name << ": " << l;
      EXPECT_EQ(got.error().Message().find(l), std::string::npos);
    }
  }

  // A program that is not there.
  sink_->Clear();
  auto missing = runCommand(ctx_, root() + "/no/such/tool", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Logged("Failed executing shell command; cmd: '" + root() + "/no/such/tool'")) << sink_->Text();
}

TEST_F(SsolibTest, RunCommandTimeLimitAndCallerContext) {
  const std::string tool = constant::AppliancePath(constant::kAuthfwdCLI);
  Authfwd({{"hang", true}, {"stdout", "started"}});

  {
    auto limit = commandTimeLimit().Override(300ms);
    auto got = runCommand(ctx_, tool, {"get-dc-name", "--server-name", "localhost"});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(tool + " did not finish within 300ms"), std::string::npos)
        << got.error().Message();
    EXPECT_TRUE(Logged("Failed executing shell command; cmd: '" + tool + "'"));
  }

  // The caller's context ends the run: its own error, not the time limit's.
  auto [ctx, cancel] = platform::context::WithCancel(ctx_);
  cancel();
  auto got = runCommand(ctx, tool, {"get-dc-name", "--server-name", "localhost"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().find("did not finish"), std::string::npos) << got.error().Message();
}

TEST_F(SsolibTest, AuthfwdAnswersAndTheKeptIdentifiers) {
  Authfwd({{"answers",
            {{"get-ls-location", "  https://sso.zeltor.test:443/lookupservice/sdk \n"},
             {"get-dc-name", "dc.zeltor.test"},
             {"get-machine-id", "machine-7"},
             {"get-dirunit", "unit-9"}}}});
  EXPECT_EQ(Must(getFromAuthfwd(ctx_, kAuthfwdGetLsLocation)), "https://sso.zeltor.test:443/lookupservice/sdk");
  EXPECT_EQ(Must(getFromAuthfwd(ctx_, kAuthfwdGetDcName)), "dc.zeltor.test");
  auto calls = stubtools::Calls(root(), constant::kAuthfwdCLI);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["args"], nlohmann::json({"get-dc-name", "--server-name", "localhost"}));

  EXPECT_EQ(Must(GetMachineID(ctx_)), "machine-7");
  EXPECT_EQ(Must(GetMachineID(ctx_)), "machine-7");
  EXPECT_EQ(Must(GetDirunitID(ctx_)), "unit-9");
  EXPECT_EQ(Must(GetDirunitID(ctx_)), "unit-9");
  EXPECT_EQ(stubtools::Calls(root(), constant::kAuthfwdCLI).size(), 4u) << "each identifier asked once";
  EXPECT_TRUE(Logged("Cache machine ID: machine-7"));
  EXPECT_TRUE(Logged("Got cached dirunit ID: unit-9"));

  // A failure is not kept: the next call asks again.
  ResetAuthfwdCacheForTest();
  Authfwd({{"exit", 1}});
  EXPECT_FALSE(GetMachineID(ctx_));
  Authfwd({{"answers", {{"get-machine-id", "machine-8"}}}});
  EXPECT_EQ(Must(GetMachineID(ctx_)), "machine-8");
}

class CertmintTest : public SsolibTest {
 protected:
  void SetUp() override {
    SsolibTest::SetUp();
    fs::create_directories(tmp_);
    tmp_override_.emplace(tempDirVar().Override(tmp_.string()));
    ca_cert_ = Must(root_.Write("ca/cert.pem", ca_.CertPem()));
    ca_key_ = Must(root_.Write("ca/key.pem", ca_.KeyPem()));
    Authfwd({{"answers", {{"get-dc-name", "dc.zeltor.test"}}}});
  }
  void TearDown() override {
    tmp_override_.reset();
    SsolibTest::TearDown();
  }
  bool TempEmpty() const { return fs::is_empty(tmp_); }
  nlohmann::json Signing() const { return {{"mode", "sign"}, {"ca_cert", ca_cert_}, {"ca_key", ca_key_}}; }

  test::tls::TestCA ca_ = Must(test::tls::TestCA::Create("Appliance CA"));
  test::tls::KeyPair req_ = Must(test::tls::NewRequest("api.supervisor.test"));
  fs::path tmp_ = root_.path() / "tmp";
  std::optional<platform::sync::Setting<std::string>::Scoped> tmp_override_;
  std::string ca_cert_, ca_key_;
};

TEST_F(CertmintTest, SignsThroughTheTool) {
  Certmint(Signing());
  const std::string pem = Must(GetSignedCertificateFromCSR(ctx_, "", req_.cert_pem));
  ASSERT_FALSE(pem.empty());
  EXPECT_NE(pem.back(), '\n') << "surrounding white space removed";
  auto cert = Must(crypto::PemToCertificate(pem));
  EXPECT_EQ(cert.Subject(), "CN=api.supervisor.test,O=Zeltor Tests");
  EXPECT_TRUE(cert.CheckSignatureFrom(Must(crypto::PemToCertificate(ca_.CertPem()))));
  EXPECT_GT(cert.NotAfter(), std::chrono::system_clock::now() + 24h * 364);

  auto calls = stubtools::Calls(root(), constant::kCertmintCLI);
  ASSERT_EQ(calls.size(), 1u);
  const auto args = calls[0]["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 11u);
  const std::vector<std::string> fixed = {args[0], args[1], args[3], args[5], args[7], args[8], args[9], args[10]};
  EXPECT_EQ(fixed, (std::vector<std::string>{"--gencertfromcsr", "--config", "--csrfile", "--cert", "--validity", "365",
                                             "--server", "dc.zeltor.test"}));
  EXPECT_EQ(fs::path(args[2]).parent_path(), tmp_);
  EXPECT_EQ(fs::path(args[2]).filename().string().rfind("gen.cfg", 0), 0u);
  EXPECT_EQ(fs::path(args[4]).filename().string().rfind("gen.csr", 0), 0u);
  EXPECT_EQ(fs::path(args[6]).filename().string().rfind("gen.cert", 0), 0u);
  EXPECT_TRUE(calls[0]["config_exists"].get<bool>()) << "the empty configuration file exists";
  EXPECT_EQ(calls[0]["config"], "");
  EXPECT_EQ(calls[0]["csr"], req_.cert_pem);
  EXPECT_TRUE(TempEmpty());

  // A tool that leaves the certificate file empty: an empty result, no error.
  Certmint({{"mode", "empty"}});
  EXPECT_EQ(Must(GetSignedCertificateFromCSR(ctx_, "", req_.cert_pem)), "");
  EXPECT_TRUE(TempEmpty());
}

TEST_F(CertmintTest, FailuresRemoveTheFiles) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string want_log;
    int tool_runs;  // -1: may be killed before it records its run
  } cases[] = {
      {"tool fails",
       [&] { Certmint({{"exit", 1}, {"stdout", "-----BEGIN RSA PRIVATE KEY-----MIIEow"}, {"stderr", "MIIEpAIB"}}); },
       "Failed executing shell command; cmd: '" + constant::AppliancePath(constant::kCertmintCLI) + "'", 1},
      {"tool hangs", [&] { Certmint({{"hang", true}}); }, "did not finish within 300ms", -1},
      {"no directory server", [&] {
         Certmint(Signing());
         Authfwd({{"exit", 2}});
       }, "Failed executing shell command; cmd: '" + constant::AppliancePath(constant::kAuthfwdCLI) + "'", 0},
      {"no temporary folder", [&] {
         Certmint(Signing());
         tmp_override_.reset();
         tmp_override_.emplace(tempDirVar().Override((tmp_ / "gone").string()));
       }, "Failed to create temp file; patern: 'gen.cfg', err: create " + (tmp_ / "gone").string(), 0},
  };
  auto limit = commandTimeLimit().Override(300ms);
  for (const auto& c : cases) {
    Authfwd({{"answers", {{"get-dc-name", "dc.zeltor.test"}}}});
    tmp_override_.reset();
    tmp_override_.emplace(tempDirVar().Override(tmp_.string()));
    c.setup();
    sink_->Clear();
    auto got = GetSignedCertificateFromCSR(ctx_, "", req_.cert_pem);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(Logged(c.want_log)) << c.name << "\n" << sink_->Text();
    EXPECT_FALSE(Logged("PRIVATE KEY")) << c.name;
    EXPECT_FALSE(Logged("MIIE")) << c.name;
    if (c.tool_runs >= 0) {
      EXPECT_EQ(stubtools::Calls(root(), constant::kCertmintCLI).size(), static_cast<std::size_t>(c.tool_runs)) << c.name;
    }
    EXPECT_TRUE(TempEmpty()) << c.name;
  }
}

TEST_F(CertmintTest, ARequestThatCannotBeWrittenLeavesNoFiles) {
  Certmint(Signing());
  // The file size limit stops the write of the request (the empty configuration still fits).
  auto got = [&] {
    test::FileSizeLimit limit(4096);
    return GetSignedCertificateFromCSR(ctx_, "", std::string(64 * 1024, 'r'));
  }();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Logged("Failed to write CSR to temp file; file: '" + tmp_.string() + "/gen.csr")) << sink_->Text();
  EXPECT_TRUE(TempEmpty());
  EXPECT_TRUE(stubtools::Calls(root(), constant::kCertmintCLI).empty());
}

}  // namespace
}  // namespace zt::server::pkg::ssolib
