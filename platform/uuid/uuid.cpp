#include "platform/uuid/uuid.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zt::platform::uuid {
namespace {

// Sets the version nibble and the RFC 4122 variant bits.
Bytes Stamp(Bytes b, std::uint8_t version) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | (version << 4));
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return b;
}

}  // namespace

std::string Format(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

std::string New() {
  Bytes b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("uuid: the random source failed");
  return Format(Stamp(b, 4));
}

std::string NewSHA1(const Bytes& space, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(space.data()), space.size());
  input.append(name);
  unsigned char h[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(input.data(), input.size(), h, &n, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("uuid: SHA-1 failed");
  }
  Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = h[i];
  return Format(Stamp(b, 5));
}

}  // namespace zt::platform::uuid
