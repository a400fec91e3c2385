#include "trelkit/trel25/debug/debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "testing/support/support.h"

namespace zt::trelkit::trel25::debug {
namespace {

using ::testing::ElementsAre;
using test::Must;
using test::MustOk;
namespace errors = platform::errors;

TEST(Scrub, MasksSecretsOnly) {
  struct Case {
    std::string in;
    std::string want;
    std::vector<std::string> extra;
  };
  std::vector<Case> cases = {
      {"<Login><userName>root</userName><password>p&lt;w</password></Login>",
       "<Login><userName>root</userName><password>********</password></Login>", {}},
      // Any prefix, any letter case of password; the element spans lines and holds markup.
      {"<wsse:Password Type=\"t>x\">a\nb<i/></wsse:Password>", "<wsse:Password Type=\"t>x\">********</wsse:Password>", {}},
      {"<Header><crvSessionCookie>\"52a1\"</crvSessionCookie><operationID>op</operationID></Header>",
       "<Header><crvSessionCookie>********</crvSessionCookie><operationID>op</operationID></Header>", {}},
      {"<wsse:BinarySecurityToken>MIIC</wsse:BinarySecurityToken><saml2:Assertion ID=\"a\"><x>y</x></saml2:Assertion>",
       "<wsse:BinarySecurityToken>********</wsse:BinarySecurityToken><saml2:Assertion ID=\"a\">********</saml2:Assertion>",
       {}},
      // Elements of secret fields, by exact local name.
      {"<key>52a1</key><Key>kept</Key><userName>u</userName>", "<key>********</key><Key>kept</Key><userName>u</userName>",
       {"key"}},
      // Empty and self-closing elements, and a text cut off inside a secret.
      {"<password></password><password/><password>cut", "<password></password><password/><password>********", {}},
      // JSON members.
      {R"({"user":"a","password" : "x\"y","nested":{"Password":"z"},"n":1})",
       R"({"user":"a","password" : "********","nested":{"Password":"********"},"n":1})", {}},
      {"plain text, no secrets", "plain text, no secrets", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scrub(c.in, c.extra), c.want) << c.in;
}

TEST(SecretHeader, Names) {
  for (const char* n : {"Cookie", "set-cookie", "Authorization", "brannix-api-session-id", "X-Auth-Token"}) {
    EXPECT_TRUE(SecretHeader(n)) << n;
  }
  for (const char* n : {"Content-Type", "SOAPAction", "User-Agent"}) EXPECT_FALSE(SecretHeader(n)) << n;
}

class ProviderTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProvider(nullptr); }
};

TEST_F(ProviderTest, NewFileMasksBeforeTheProviderSeesIt) {
  EXPECT_FALSE(Enabled());
  EXPECT_FALSE(NewFile("1-client.log"));
  auto mem = std::make_shared<MemoryProvider>();
  SetProvider(mem);
  EXPECT_TRUE(Enabled());
  auto f = Must(NewFile("1-0001.req.xml", {"sessionID"}));
  MustOk(f->Write("<a><pass"));
  MustOk(f->Write("word>pw</password><sessionID>s</sessionID></a>"));
  EXPECT_EQ(mem->Content("1-0001.req.xml"), "");
  MustOk(f->Close());
  EXPECT_EQ(mem->Content("1-0001.req.xml"), "<a><password>********</password><sessionID>********</sessionID></a>");
  EXPECT_FALSE(f->Write("more"));
  EXPECT_THAT(mem->Names(), ElementsAre("1-0001.req.xml"));
}

TEST_F(ProviderTest, FileProviderWritesPrivateFiles) {
  test::TempDir dir;
  SetProvider(std::make_shared<FileProvider>(dir.path().string()));
  auto f = Must(NewFile("2-client.log"));
  MustOk(f->Write("line\n"));
  MustOk(f->Close());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "2-client.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ReadFile(dir.path() / "2-client.log"), "line\n");
  EXPECT_FALSE(NewFile("../escape"));
}

class failingSink final : public WriteCloser {
 public:
  Status Write(std::string_view) override { return errors::Fail(errors::New("disk full")); }
  Status Close() override { return {}; }
};

class textReader final : public platform::io::Reader {
 public:
  explicit textReader(std::string s) : s_(std::move(s)) {}
  platform::io::ReadResult Read(std::span<char> buf) override {
    if (pos_ >= s_.size()) return {0, platform::io::EndOfInput()};
    size_t n = std::min(buf.size(), s_.size() - pos_);
    std::memcpy(buf.data(), s_.data() + pos_, n);
    pos_ += n;
    return {n, std::nullopt};
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

TEST(TeeReader, CopiesAndStopsOnSinkErrors) {
  auto mem = std::make_shared<MemoryProvider>();
  auto sink = Must(mem->NewFile("t"));
  textReader src("hello world");
  auto tee = NewTeeReader(src, *sink);
  std::array<char, 4> buf{};
  std::string got;
  for (;;) {
    auto r = tee->Read(buf);
    got.append(buf.data(), r.n);
    if (r.err) {
      EXPECT_TRUE(platform::io::IsEndOfInput(*r.err));
      break;
    }
  }
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(mem->Content("t"), "hello world");

  failingSink bad;
  textReader src2("abc");
  auto tee2 = NewTeeReader(src2, bad);
  auto r = tee2->Read(buf);
  EXPECT_EQ(r.n, 3u);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "disk full");
}

}  // namespace
}  // namespace zt::trelkit::trel25::debug
