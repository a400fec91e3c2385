#include "server/crypto/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "platform/random/random.h"
#include "server/constant/paths.h"
#include "server/crypto/ossl.h"
#include "server/logger/logger.h"

namespace zt::server::crypto {

namespace errors = ::zt::platform::errors;
namespace encoding = ::zt::platform::encoding;

namespace {

using ossl::Bytes;
using ossl::U;

constexpr std::size_t kNewKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kBlockSize = 16;

// Written only at start-up (before any task runs) and by tests; read-only afterwards.
std::string& Secret() {
  static std::string secret;
  return secret;
}

// The AES block cipher for the key size, as the mode wants it; an error for other sizes.
Result<const EVP_CIPHER*> AesCipher(std::size_t key_size, bool gcm) {
  switch (key_size) {
    case 16:
      return gcm ? EVP_aes_128_gcm() : EVP_aes_128_cbc();
    case 24:
      return gcm ? EVP_aes_192_gcm() : EVP_aes_192_cbc();
    case 32:
      return gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc();
    default:
      return errors::Failf("aes: invalid key size {}", key_size);
  }
}

Error SslError(std::string_view what) {
  return errors::New(std::string(what) + ": " + ossl::LastError("unknown error"));
}

// The block cipher for the key and GCM over it (12-byte nonce), set up for one direction ("encryption"
// or "decryption" in the log lines of its failures).
Result<ossl::Ptr<EVP_CIPHER_CTX>> NewGCM(const pkg::logger::Logger& log, std::string_view key, bool encrypt) {
  const std::string_view dir = encrypt ? "encryption" : "decryption";
  auto cipher = AesCipher(key.size(), true);
  if (!cipher) {
    log.Errorf("Unable to generate new cipher for %s: %v", dir, cipher.error());
    return errors::Fail(cipher.error());
  }
  ossl::Ptr<EVP_CIPHER_CTX> c(EVP_CIPHER_CTX_new());
  if (!c || EVP_CipherInit_ex(c.get(), *cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
    Error err = SslError("gcm");
    log.Errorf("Unable to generate new GCM block for %s: %v", dir, err);
    return errors::Fail(err);
  }
  return c;
}

// One GCM attempt (the current form). Its failures are logged as they occur.
Result<std::string> DecryptGCM(const pkg::logger::Logger& log, std::string_view in, std::string_view key) {
  ZT_TRY(const auto c, NewGCM(log, key, false));
  if (in.size() < kNonceSize) {
    log.Errorf("Unable to decrypt input of length: %d", in.size());
    return errors::Fail(errors::New("Decryption failed"));
  }
  const Error auth_failed = errors::New("message authentication failed");
  if (in.size() < kNonceSize + kTagSize) {
    log.Errorf("Unable to decrypt string: %v", auth_failed);
    return errors::Fail(auth_failed);
  }
  const std::string_view body = in.substr(kNonceSize, in.size() - kNonceSize - kTagSize);
  std::string tag(in.substr(in.size() - kTagSize));
  std::string out(body.size(), '\0');
  int n = 0, fin = 0;
  const bool ok =
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, U(key), U(in.substr(0, kNonceSize))) == 1 &&
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, U(body),
                        static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) == 1;
  ERR_clear_error();
  if (!ok) {
    log.Errorf("Unable to decrypt string: %v", auth_failed);
    return errors::Fail(auth_failed);
  }
  out.resize(static_cast<std::size_t>(n + fin));
  return out;
}

// The legacy CBC attempt: vector, then PKCS#7-padded blocks.
Result<std::string> DecryptCBC(const pkg::logger::Logger& log, std::string_view in, std::string_view key) {
  auto cipher = AesCipher(key.size(), false);
  if (!cipher) {
    log.Errorf("Unable to generate new cipher for decryption: %v", cipher.error());
    return errors::Fail(cipher.error());
  }
  if (in.size() < kBlockSize) return errors::Fail(errors::New("encrypted text is incorrect"));
  const std::string_view body = in.substr(kBlockSize);
  if (body.empty() || body.size() % kBlockSize != 0) {
    return errors::Fail(errors::New("encrypted text is not a whole number of blocks"));
  }
  ossl::Ptr<EVP_CIPHER_CTX> c(EVP_CIPHER_CTX_new());
  std::string out(body.size() + kBlockSize, '\0');
  int n = 0, fin = 0;
  const bool ok = c && EVP_DecryptInit_ex(c.get(), *cipher, nullptr, U(key), U(in.substr(0, kBlockSize))) == 1 &&
                  EVP_CIPHER_CTX_set_padding(c.get(), 0) == 1 &&
                  EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n, U(body),
                                    static_cast<int>(body.size())) == 1 &&
                  EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) == 1;
  if (!ok) return errors::Fail(SslError("cbc"));
  out.resize(static_cast<std::size_t>(n + fin));
  const std::size_t pad = static_cast<unsigned char>(out.back());
  bool padded = pad >= 1 && pad <= kBlockSize && pad <= out.size();
  for (std::size_t i = 0; padded && i < pad; ++i)
    padded = static_cast<unsigned char>(out[out.size() - 1 - i]) == pad;
  if (!padded) return errors::Fail(errors::New("incorrect padding in decrypted text"));
  out.resize(out.size() - pad);
  return out;
}

// Whether a ciphertext of n bytes can be in the legacy form: the vector and at least one block.
bool FitsLegacyForm(std::size_t n) {
  return n >= 2 * kBlockSize && n % kBlockSize == 0;
}

// "Unable to read key from file <path>. Error: <why>" logged, then the load error.
Error LoadFailure(const pkg::logger::Logger& log, const std::string& path, const Error& why) {
  log.Errorf("Unable to read key from file %s. Error: %v", path, why);
  return errors::Wrap(why, "Cannot load secret key from file");
}

Status CreateSecret(const pkg::logger::Logger& log, const std::string& path) {
  std::string key(kNewKeySize, '\0');
  if (Status st = platform::random::Fill(key.data(), key.size()); !st) {
    return errors::Fail(errors::Wrap(st.error(), "Unable to generate random key for encryption"));
  }
  if (Status st = platform::file::CreateFileExclusive(path, key, 0600); !st) {
    // Making the file (the temporary one, or the link that puts it in place) against writing
    // the key into it.
    const auto* pe = errors::As<errors::PathError>(st.error());
    const bool made = pe != nullptr && (pe->op == "create" || pe->op == "link" || pe->op == "open");
    return errors::Fail(errors::Wrap(st.error(), made ? "Unable to create file for encryption"
                                                      : "Unable to save key in file for encryption"));
  }
  log.Infof("Created a new service secret in %s", path);
  Secret() = std::move(key);
  return {};
}

Status LoadSecret(const pkg::logger::Logger& log, const std::string& path) {
  // Never through a symbolic link, and without waiting on a FIFO put in its place.
  platform::file::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP) return errors::Fail(LoadFailure(log, path, errors::Errorf("{} is not a regular file", path)));
    return errors::Fail(LoadFailure(log, path, errors::NewPathError("open", path, err)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return errors::Fail(LoadFailure(log, path, errors::NewPathError("stat", path, errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return errors::Fail(LoadFailure(log, path, errors::Errorf("{} is not a regular file", path)));
  }
  if (st.st_uid != ::geteuid()) {
    return errors::Fail(LoadFailure(
        log, path, errors::Errorf("{} is owned by user {}, not by the service's user {}", path, st.st_uid, ::geteuid())));
  }
  if ((st.st_mode & 077) != 0) {
    return errors::Fail(LoadFailure(
        log, path, errors::Errorf("{} is open to group or others (mode {:04o}); it must be 0600", path, st.st_mode & 07777)));
  }
  auto content = platform::file::ReadAll(fd, path);
  if (!content) return errors::Fail(LoadFailure(log, path, content.error()));
  if (content->size() != 16 && content->size() != 24 && content->size() != 32) {
    return errors::Fail(LoadFailure(
        log, path, errors::Errorf("{} holds {} bytes; a key has 16, 24 or 32 bytes", path, content->size())));
  }
  Secret() = *std::move(content);
  return {};
}

}  // namespace

Status LoadOrCreateServiceSecret(const Context& ctx) {
  const auto log = logger::CtxLog(ctx);
  const std::string path = constant::AppliancePath(constant::kServiceSecretFile);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return CreateSecret(log, path);
  return LoadSecret(log, path);
}

void InitializeCryptography() {
  const Context ctx = Context::Background();
  if (Status st = LoadOrCreateServiceSecret(ctx); !st) logger::CtxLog(ctx).Fatalf("%v", st.error());
}

void SetServiceSecretForTest(std::string key) {
  Secret() = std::move(key);
}

Result<std::string> Encrypt(const Context& ctx, std::string_view plaintext, std::string_view key) {
  const auto log = logger::CtxLog(ctx);
  ZT_TRY(const auto c, NewGCM(log, key, true));
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (Status st = platform::random::Fill(o, kNonceSize); !st) {
    const Error& err = st.error();
    log.Errorf("Unable to generate nonce for encryption: %v", err);
    return errors::Fail(err);
  }
  int n = 0, fin = 0;
  if (EVP_EncryptInit_ex(c.get(), nullptr, nullptr, U(key), o) != 1 ||
      EVP_EncryptUpdate(c.get(), o + kNonceSize, &n, U(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), o + kNonceSize + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          o + kNonceSize + plaintext.size()) != 1) {
    Error err = SslError("gcm seal");
    log.Errorf("Unable to generate new GCM block for encryption: %v", err);
    return errors::Fail(err);
  }
  return out;
}

Result<std::string> Decrypt(const Context& ctx, std::string_view ciphertext, std::string_view key) {
  const auto log = logger::CtxLog(ctx);
  auto gcm = DecryptGCM(log, ciphertext, key);
  if (gcm) return gcm;
  // The legacy form only where its length fits: any other input is no legacy value, and the GCM
  // failure is the answer.
  if (!FitsLegacyForm(ciphertext.size())) return gcm;
  log.Errorf("AES decryption GCM Mode failed due to: %v, %v. Retrying CBC", "<nil>", gcm.error());
  auto cbc = DecryptCBC(log, ciphertext, key);
  if (!cbc) {
    log.Errorf("AES decryption CBC Mode failed due to: %v", cbc.error());
    return cbc;
  }
  log.Warningf("Decrypted a value stored in the legacy AES-CBC form; it is stored in the AES-GCM form on its next write");
  return cbc;
}

Result<std::string> EncryptBytesWithServiceSecret(const Context& ctx, std::string_view plain) {
  auto sealed = Encrypt(ctx, plain, Secret());
  if (!sealed) {
    logger::CtxLog(ctx).Errorf("Cannot encrypt input: %v", sealed.error());
    return errors::Fail(sealed.error());
  }
  return encoding::Base64EncodeNoFill(Bytes(*sealed));
}

Result<std::string> EncryptWithServiceSecret(const Context& ctx, std::string_view plain) {
  return EncryptBytesWithServiceSecret(ctx, plain);
}

Result<std::string> DecryptBytesWithServiceSecret(const Context& ctx, std::string_view text) {
  auto raw = encoding::Base64DecodeNoFill(text);
  if (!raw) {
    logger::CtxLog(ctx).Errorf("Unable to decode base64 for decryption: %v", raw.error());
    return errors::Fail(raw.error());
  }
  auto plain = Decrypt(ctx, std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()), Secret());
  if (!plain) {
    logger::CtxLog(ctx).Errorf("Cannot decrypt input: %v", plain.error());
    return errors::Fail(plain.error());
  }
  return plain;
}

Result<std::string> DecryptWithServiceSecret(const Context& ctx, std::string_view text) {
  return DecryptBytesWithServiceSecret(ctx, text);
}

Result<std::string> Password::MarshalJSON() const {
  if (plainText.empty()) return std::string("\"\"");
  ZT_TRY(std::string text, EncryptBytesWithServiceSecret(Context::Background(), plainText));
  return nlohmann::json(text).dump();
}

Status Password::UnmarshalJSON(std::string_view json) {
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return errors::Fail(errors::New("invalid JSON for a password"));
  if (!j.is_string()) return errors::Fail(errors::Errorf("cannot read a JSON {} as a password", j.type_name()));
  const auto& text = j.get_ref<const std::string&>();
  if (text.empty()) {
    plainText.clear();
    return {};
  }
  ZT_TRY(plainText, DecryptWithServiceSecret(Context::Background(), text));
  return {};
}

void to_json(nlohmann::json& j, const Password& p) {
  auto text = p.MarshalJSON();
  if (!text) throw std::runtime_error(text.error().Message());
  j = nlohmann::json::parse(*text);
}

void from_json(const nlohmann::json& j, Password& p) {
  if (Status st = p.UnmarshalJSON(j.dump()); !st) throw std::runtime_error(st.error().Message());
}

}  // namespace zt::server::crypto
