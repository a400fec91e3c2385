#include "server/crypto/secret.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "server/constant/paths.h"
#include "server/logger/stdlog_fixture_test.h"
#include "testing/support/support.h"

namespace zt::server::crypto {
namespace {

namespace fs = std::filesystem;
namespace encoding = ::zt::platform::encoding;

// Printable, so that a key that reached a log line in any form would be seen.
const std::string kKey = "K3y-0f-th3-s3rv1c3-F0r-T3sts!!!!";
const std::string kOtherKey = "an0ther-k3y-0f-32-bytes-f0r-test";

std::string Text(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The legacy form made independently of the code under test: vector, then AES-CBC with
// OpenSSL's own PKCS#7 padding (or none, for hand-made blocks).
std::string LegacyCiphertext(std::string_view plain, std::string_view key, bool pad = true) {
  std::string iv = "0123456789abcdef";
  const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 32, '\0');
  int n = 0, fin = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &fin);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + fin));
  return iv + out;
}

class SecretTest : public logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    SetServiceSecretForTest(kKey);
  }
  void TearDown() override {
    constant::SetPathRoot("");
    SetServiceSecretForTest("");
    StdLogTest::TearDown();
  }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }
  // Neither the key nor its base64 forms in any log line.
  void ExpectKeyNotLogged(std::string_view key) const {
    const std::string text = sink_->Text();
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(encoding::Base64EncodeNoFill(Bytes(key))), std::string::npos);
  }

  const Context ctx_ = Context::Background();
};

TEST_F(SecretTest, GCMRoundTripInTheStoredTextForm) {
  for (std::string plain : {std::string(), std::string("p"), std::string("s3cr3t"), std::string(100, 'x')}) {
    auto text = EncryptBytesWithServiceSecret(ctx_, plain);
    ASSERT_TRUE(text) << text.error().Message();
    const std::size_t bytes = plain.size() + 28;
    EXPECT_EQ(text->size(), (8 * bytes + 5) / 6) << plain;  // ceil(8 * bytes / 6), no '=' fill
    EXPECT_EQ(text->find('='), std::string::npos);
    auto raw = encoding::Base64DecodeNoFill(*text);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), bytes);

    auto again = EncryptWithServiceSecret(ctx_, plain);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *text) << "a fresh nonce for every encryption";

    auto back = DecryptWithServiceSecret(ctx_, *text);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, plain);
  }
  // Line breaks inside the text are skipped.
  auto text = test::Must(EncryptBytesWithServiceSecret(ctx_, "wrapped"));
  text.insert(20, "\r\n");
  EXPECT_EQ(test::Must(DecryptBytesWithServiceSecret(ctx_, text)), "wrapped");
  EXPECT_FALSE(Logged("Retrying CBC"));
  ExpectKeyNotLogged(kKey);
}

TEST_F(SecretTest, LegacyCBCIsReadAndLoggedAsLegacy) {
  for (const std::string& key : {kKey, std::string("sixteen-byte-key")}) {
    for (std::string plain : {std::string(), std::string("legacy pass"), std::string(16, 'b')}) {
      sink_->Clear();
      const std::string ct = LegacyCiphertext(plain, key);
      auto got = Decrypt(ctx_, ct, key);
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, plain);
      EXPECT_TRUE(Logged("AES decryption GCM Mode failed due to: <nil>, message authentication failed. Retrying CBC"))
          << sink_->Text();
      EXPECT_TRUE(Logged("legacy AES-CBC form")) << sink_->Text();
      ExpectKeyNotLogged(key);
    }
  }
  SetServiceSecretForTest(kKey);
  const std::string text = encoding::Base64EncodeNoFill(Bytes(LegacyCiphertext("old", kKey)));
  EXPECT_EQ(test::Must(DecryptWithServiceSecret(ctx_, text)), "old");
}

TEST_F(SecretTest, DecryptionFailures) {
  const std::string five = test::Must(Encrypt(ctx_, "12345", kKey));  // 33 bytes
  std::string flipped = five;
  flipped[14] ^= 0x01;
  // A fixed input that fits the legacy length and whose CBC padding is wrong under kKey.
  const std::string fits(48, '\x5a');
  ASSERT_FALSE(Decrypt(ctx_, fits, kKey).has_value());

  struct Case {
    std::string name;
    std::string ciphertext;
    std::string key;
    std::string want_error;
    std::vector<std::string> want_logs;
    bool retried;  // the legacy form was tried
  } cases[] = {
      {"wrong key", five, kOtherKey, "message authentication failed", {"Unable to decrypt string: message authentication failed"}, false},
      {"tampered", flipped, kKey, "message authentication failed", {"Unable to decrypt string: "}, false},
      {"ten bytes", std::string(10, 'a'), kKey, "Decryption failed", {"Unable to decrypt input of length: 10"}, false},
      {"sixteen bytes", std::string(16, 'a'), kKey, "message authentication failed", {}, false},
      {"16 + 20 bytes", std::string(36, 'a'), kKey, "message authentication failed", {}, false},
      {"legacy length, bad padding", fits, kKey, "incorrect padding in decrypted text",
       {"Retrying CBC", "AES decryption CBC Mode failed due to: incorrect padding in decrypted text"}, true},
      {"legacy, zero pad byte", LegacyCiphertext(std::string(16, '\0'), kKey, false), kKey,
       "incorrect padding in decrypted text", {"Retrying CBC"}, true},
      {"legacy under the wrong key", LegacyCiphertext("abc", kKey), kOtherKey, "", {"Retrying CBC"}, true},
      {"key of 7 bytes", five, "7 bytes", "aes: invalid key size 7",
       {"Unable to generate new cipher for decryption: aes: invalid key size 7"}, false},
  };
  for (const auto& c : cases) {
    sink_->Clear();
    auto got = Decrypt(ctx_, c.ciphertext, c.key);
    ASSERT_FALSE(got) << c.name;
    if (!c.want_error.empty()) {
      EXPECT_EQ(got.error().Message(), c.want_error) << c.name;
    }
    for (const auto& l : c.want_logs)
      EXPECT_TRUE(Logged(l)) << c.name << ": " << l << "\n" << sink_->Text();
    EXPECT_EQ(Logged("Retrying CBC"), c.retried) << c.name;
    ExpectKeyNotLogged(c.key);
  }
}

TEST_F(SecretTest, TextFormErrors) {
  const std::string text = test::Must(EncryptBytesWithServiceSecret(ctx_, "abcd"));  // 32 bytes: 43 characters
  ASSERT_EQ(text.size(), 43u);
  struct Case {
    std::string name, text, want_error, want_log;
  } cases[] = {
      {"with fill", text + "=", "illegal base64 data at input byte 43",
       "Unable to decode base64 for decryption: illegal base64 data at input byte 43"},
      {"url alphabet", "-_" + text.substr(2), "illegal base64 data at input byte 0", "Unable to decode base64"},
      {"one character over", text + "AB", "illegal base64 data at input byte 44", "Unable to decode base64"},
      {"other key", test::Must(EncryptBytesWithServiceSecret(ctx_, "other")), "message authentication failed",
       "Cannot decrypt input: message authentication failed"},
  };
  for (const auto& c : cases) {
    sink_->Clear();
    if (c.name == "other key") SetServiceSecretForTest(kOtherKey);
    auto got = DecryptBytesWithServiceSecret(ctx_, c.text);
    SetServiceSecretForTest(kKey);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want_error) << c.name;
    EXPECT_TRUE(Logged(c.want_log)) << c.name << "\n" << sink_->Text();
  }

  SetServiceSecretForTest("7 bytes");
  auto enc = EncryptBytesWithServiceSecret(ctx_, "x");
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().Message(), "aes: invalid key size 7");
  EXPECT_TRUE(Logged("Unable to generate new cipher for encryption: aes: invalid key size 7"));
  EXPECT_TRUE(Logged("Cannot encrypt input: aes: invalid key size 7"));
}

TEST_F(SecretTest, PasswordJSON) {
  // The empty password needs no key.
  SetServiceSecretForTest("7 bytes");
  EXPECT_EQ(test::Must(Password().MarshalJSON()), "\"\"");
  Password p("old");
  ASSERT_TRUE(p.UnmarshalJSON("\"\""));
  EXPECT_TRUE(p.Empty());
  EXPECT_FALSE(Password("x").MarshalJSON()) << "an encryption error fails the write";

  SetServiceSecretForTest(kKey);
  const std::string json = test::Must(Password("hunter2").MarshalJSON());
  EXPECT_EQ(json.find("hunter2"), std::string::npos);
  const std::string text = nlohmann::json::parse(json).get<std::string>();
  EXPECT_EQ(test::Must(DecryptWithServiceSecret(ctx_, text)), "hunter2");
  Password read;
  ASSERT_TRUE(read.UnmarshalJSON(json));
  EXPECT_EQ(read.String(), "hunter2");

  // Failures keep the old plain text.
  Password kept("kept");
  for (std::string bad : {std::string("42"), std::string("\"not base64!\""), std::string("\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\""),
                          std::string("{")}) {
    EXPECT_FALSE(kept.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(kept.String(), "kept") << bad;
  }

  // Through nlohmann, inside a record.
  nlohmann::json rec = {{"password", Password("in a record")}};
  EXPECT_EQ(rec["password"].get<Password>().String(), "in a record");
  SetServiceSecretForTest(kOtherKey);
  EXPECT_THROW((void)rec["password"].get<Password>(), std::runtime_error);
}

TEST_F(SecretTest, LegacyValueIsWrittenInTheGCMFormNextTime) {
  const std::string legacy = encoding::Base64EncodeNoFill(Bytes(LegacyCiphertext("from long ago", kKey)));
  Password p;
  ASSERT_TRUE(p.UnmarshalJSON(nlohmann::json(legacy).dump()));
  EXPECT_EQ(p.String(), "from long ago");
  ASSERT_TRUE(Logged("Retrying CBC"));

  sink_->Clear();
  const std::string rewritten = nlohmann::json::parse(test::Must(p.MarshalJSON())).get<std::string>();
  auto raw = test::Must(encoding::Base64DecodeNoFill(rewritten));
  EXPECT_EQ(raw.size(), std::string("from long ago").size() + 28);  // the GCM form
  EXPECT_EQ(test::Must(DecryptWithServiceSecret(ctx_, rewritten)), "from long ago");
  EXPECT_FALSE(Logged("Retrying CBC")) << sink_->Text();
}

// ---- The key file ----

class SecretFileTest : public SecretTest {
 protected:
  void SetUp() override {
    SecretTest::SetUp();
    constant::SetPathRoot(root_.path().string());
    fs::create_directories(dir_);
  }
  void Put(std::string_view content, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path_, std::ios::binary) << content;
    fs::permissions(path_, mode);
  }

  test::TempDir root_;
  const fs::path dir_ = root_.path() / "etc/brannix/zeltor";
  const fs::path path_ = dir_ / "keyForCryptography.dat";
};

TEST_F(SecretFileTest, FirstStartCreatesTheKeyAndTheNextReadsIt) {
  const mode_t old_mask = ::umask(0);
  Status st = LoadOrCreateServiceSecret(ctx_);
  ::umask(old_mask);
  ASSERT_TRUE(st) << st.error().Message();
  const std::string key = test::ReadFile(path_);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
  const std::string text = test::Must(EncryptBytesWithServiceSecret(ctx_, "survives a restart"));

  SetServiceSecretForTest(kOtherKey);  // the next start
  ASSERT_TRUE(LoadOrCreateServiceSecret(ctx_));
  EXPECT_EQ(test::ReadFile(path_), key);
  EXPECT_EQ(test::Must(DecryptWithServiceSecret(ctx_, text)), "survives a restart");
  ExpectKeyNotLogged(key);

  // AES-128 and AES-192 keys load as well.
  for (std::size_t n : {16u, 24u}) {
    Put(std::string(n, 'k'));
    ASSERT_TRUE(LoadOrCreateServiceSecret(ctx_)) << n;
    const std::string t = test::Must(EncryptBytesWithServiceSecret(ctx_, "x"));
    EXPECT_EQ(test::Must(Decrypt(ctx_, Text(test::Must(encoding::Base64DecodeNoFill(t))), std::string(n, 'k'))), "x");
  }
}

TEST_F(SecretFileTest, RefusesUnsafeOrWrongFiles) {
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;  // in the error
  } cases[] = {
      {"7 bytes", [&] { Put("7 bytes"); }, "holds 7 bytes; a key has 16, 24 or 32 bytes"},
      {"33 bytes", [&] { Put(std::string(33, 'k')); }, "holds 33 bytes"},
      {"empty", [&] { Put(""); }, "holds 0 bytes"},
      {"mode 0644", [&] { Put(kOtherKey, rw | fs::perms::group_read | fs::perms::others_read); },
       "is open to group or others (mode 0644)"},
      {"mode 0620", [&] { Put(kOtherKey, rw | fs::perms::group_write); }, "(mode 0620)"},
      {"directory", [&] { fs::create_directory(path_); }, "is not a regular file"},
      {"symbolic link", [&] {
         std::ofstream(dir_ / "real", std::ios::binary) << kOtherKey;
         fs::permissions(dir_ / "real", rw);
         fs::create_symlink(dir_ / "real", path_);
       }, "is not a regular file"},
      {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere", path_); }, "is not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, "is not a regular file"},
      {"other owner", [&] {
         Put(kOtherKey);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(path_.c_str(), 4242, 4242), 0);
         }
       }, ::geteuid() == 0 ? "is owned by user 4242" : ""},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) continue;  // needs root
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make();
    sink_->Clear();
    SetServiceSecretForTest(kKey);
    Status st = LoadOrCreateServiceSecret(ctx_);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Message().rfind("Cannot load secret key from file: ", 0), 0u) << st.error().Message();
    EXPECT_NE(st.error().Message().find(c.want), std::string::npos) << c.name << ": " << st.error().Message();
    EXPECT_TRUE(Logged("Unable to read key from file " + path_.string() + ". Error: ")) << c.name << sink_->Text();
    EXPECT_EQ(test::Must(Decrypt(ctx_, test::Must(Encrypt(ctx_, "k", kKey)), kKey)), "k");
    // The secret was left as it was.
    const std::string t = test::Must(EncryptBytesWithServiceSecret(ctx_, "same"));
    EXPECT_EQ(test::Must(Decrypt(ctx_, Text(test::Must(encoding::Base64DecodeNoFill(t))), kKey)), "same") << c.name;
    ExpectKeyNotLogged(kOtherKey);
  }

  // No folder to create the key in.
  fs::remove_all(dir_);
  Status st = LoadOrCreateServiceSecret(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("Unable to create file for encryption: create ", 0), 0u) << st.error().Message();
}

TEST_F(SecretFileTest, StartUpEndsOnARefusedFile) {
  Put("short");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InitializeCryptography(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace zt::server::crypto
