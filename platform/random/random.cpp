#include "platform/random/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <random>

#include "platform/verify/verify.h"

namespace zt::platform::random {

namespace {

Error GeneratorError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return errors::New(std::string("random: ") + (reason != nullptr ? reason : "the generator failed"));
}

}  // namespace

Status Fill(std::span<unsigned char> out) {
  // RAND_bytes takes an int count: large requests go in pieces.
  while (!out.empty()) {
    const std::size_t n = out.size() < INT_MAX ? out.size() : INT_MAX;
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) return errors::Fail(GeneratorError());
    out = out.subspan(n);
  }
  return {};
}

Status Fill(void* data, std::size_t n) {
  return Fill(std::span<unsigned char>(static_cast<unsigned char*>(data), n));
}

Result<std::string> Bytes(std::size_t n) {
  std::string out(n, '\0');
  ZT_CHECK(Fill(out.data(), out.size()));
  return out;
}

namespace pseudo {

namespace {

std::mt19937_64& Engine() {
  static std::atomic<std::uint64_t> threads{0};
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seq{static_cast<std::uint64_t>(device()), static_cast<std::uint64_t>(device()),
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                      threads.fetch_add(1)};
    return std::mt19937_64(seq);
  }();
  return engine;
}

}  // namespace

std::uint64_t Uint64() { return Engine()(); }

std::uint32_t Uint32() { return static_cast<std::uint32_t>(Uint64() >> 32); }

std::int32_t Int31() { return static_cast<std::int32_t>(Uint64() >> 33); }

std::size_t Index(std::size_t n) {
  verify::Cond(n > 0, "random::pseudo::Index of an empty range");
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(Engine());
}

// The top 53 bits as the fraction: exact, and never 1.
double Float64() { return static_cast<double>(Uint64() >> 11) * 0x1.0p-53; }

double Normal() { return std::normal_distribution<double>(0.0, 1.0)(Engine()); }

}  // namespace pseudo

}  // namespace zt::platform::random
