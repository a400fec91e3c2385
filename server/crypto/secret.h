// The service secret and the one stored form of every encrypted credential.
//
// The service keeps one AES key of its own, the service secret, in the key file of the path table
// (constant::kServiceSecretFile: exactly the raw key bytes, mode 0600). Every value stored
// encrypted with it has one text form:
//
//   base64 (standard alphabet, no '=' fill) of   nonce (12 bytes) | AES-GCM ciphertext | tag (16 bytes)
//
// with no additional authenticated data. Reading also accepts the legacy form, the 16-byte CBC
// vector followed by AES-CBC blocks of the PKCS#7-padded plaintext; it is tried only when the
// input's length fits that form exactly, and is never written: a value read in the legacy form is
// stored in the GCM form on its next write (every write encrypts afresh).
//
//   crypto::InitializeCryptography();                                 // once, at start-up
//   ZT_TRY(std::string text, crypto::EncryptBytesWithServiceSecret(ctx, secret));
//   ZT_TRY(std::string plain, crypto::DecryptWithServiceSecret(ctx, text));
//
// Failures are logged at error level through the context's logger (logger::CtxLog) and returned;
// neither the key nor a plaintext ever reaches a log line or an error text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::server::crypto {

// Loads the service secret from the key file, or creates it when the file does not exist; ends
// the process (fatal "Cannot load secret key from file: %v", or one of the creation messages of
// LoadOrCreateServiceSecret) on any failure. Called once from main after logging is set up,
// before any task uses the secret.
void InitializeCryptography();

// The work of InitializeCryptography, returning its failure instead of ending the process:
// - no key file: 32 fresh random bytes become the secret and are written to a temporary file
//   beside it (0600), flushed and linked into place, which fails when the file appeared meanwhile;
// - otherwise the file must be a regular file (a symbolic link is refused), owned by the
//   process's user, with no permission bits for group or others, and hold 16, 24 or 32 bytes
//   (an AES-128, -192 or -256 key); its content becomes the secret.
// The error's text names the step ("Unable to create file for encryption: ...", "Unable to save
// key in file for encryption: ...", "Unable to generate random key for encryption: ..." or
// "Cannot load secret key from file: ..."); a refused or unreadable file is also logged as
// "Unable to read key from file <path>. Error: <why>". On failure the secret is left as it was.
Status LoadOrCreateServiceSecret(const Context& ctx);

// Tests only: makes key the service secret.
void SetServiceSecretForTest(std::string key);

// Encrypt with the service secret, in the text form.
Result<std::string> EncryptBytesWithServiceSecret(const Context& ctx, std::string_view plain);
Result<std::string> EncryptWithServiceSecret(const Context& ctx, std::string_view plain);
// The text form decoded (line breaks skipped; '=' or any other character outside the alphabet is
// an error), then Decrypt with the service secret.
Result<std::string> DecryptBytesWithServiceSecret(const Context& ctx, std::string_view text);
Result<std::string> DecryptWithServiceSecret(const Context& ctx, std::string_view text);

// The binary GCM form of plaintext under key (16, 24 or 32 bytes) with a fresh random nonce:
// plaintext length + 28 bytes.
Result<std::string> Encrypt(const Context& ctx, std::string_view plaintext, std::string_view key);
// The plaintext of a binary ciphertext under key: the GCM form first; when that fails and the
// length fits the legacy CBC form (16 + 16k bytes, k >= 1), the legacy form, whose outcome is then
// the result (logged "AES decryption GCM Mode failed due to: ..., Retrying CBC" first, and a
// warning that a legacy value was read on success). Otherwise the GCM attempt's error
// ("Decryption failed" for fewer than 12 bytes, "message authentication failed").
Result<std::string> Decrypt(const Context& ctx, std::string_view ciphertext, std::string_view key);

// A password kept in a stored record. The plain text lives in memory; only the JSON form is
// encrypted: a JSON string holding the text form of its encryption with the service secret, or
// the empty JSON string for the empty password (no password), which is read back without the key.
class Password {
 public:
  Password() = default;
  explicit Password(std::string plain_text) : plainText(std::move(plain_text)) {}

  const std::string& String() const { return plainText; }
  bool Empty() const { return plainText.empty(); }

  // The JSON form; an encryption failure is returned and nothing is written.
  Result<std::string> MarshalJSON() const;
  // Reads the JSON form. A value that is not a JSON string or does not decrypt fails and leaves
  // the password as it was.
  Status UnmarshalJSON(std::string_view json);

  bool operator==(const Password&) const = default;

 private:
  std::string plainText;
};

// The JSON form for records converted with nlohmann::json: a failure throws std::runtime_error
// (from_json leaves the password unchanged then).
void to_json(nlohmann::json& j, const Password& p);
void from_json(const nlohmann::json& j, Password& p);

}  // namespace zt::server::crypto
