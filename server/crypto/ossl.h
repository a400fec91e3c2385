// OpenSSL pieces shared by the sources of this package (not for other packages): the owning handles
// of platform/x509 and the text of the thread's last library error.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/x509/x509.h"

namespace zt::server::crypto::ossl {

// The owning handles of platform/x509.
using Free = platform::x509::Free;
template <class T>
using Ptr = platform::x509::Ptr<T>;

inline const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

inline std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {U(s), s.size()};
}

// The reason of the oldest error in the thread's queue ("header too long"), or fallback when the
// queue is empty; the queue is cleared.
inline std::string LastError(std::string_view fallback) {
  return platform::x509::LastError(fallback);
}

// A read-only memory BIO over text (which must outlive it).
inline Ptr<BIO> MemIn(std::string_view text) {
  return platform::x509::MemReader(text);
}

// The bytes written into a memory BIO.
inline std::string MemText(BIO* bio) {
  return platform::x509::MemText(bio);
}

}  // namespace zt::server::crypto::ossl
