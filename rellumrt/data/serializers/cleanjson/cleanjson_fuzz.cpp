// libFuzzer target of the clean JSON decoder and encoder: decode the input, encode the value,
// decode that text again and check that both values encode to the same text.
//
// One difference is allowed: a double -0 (from "-0.0") is written "-0", which decodes to the
// integer 0 and is written "0"; the two texts must then still be equal as JSON with numbers
// compared by value, and the second text must be a fixed point of decode and encode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/reader.h"
#include "rellumrt/data/serializers/cleanjson/decoder.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/log/log.h"

namespace {

namespace cleanjson = ::zt::rellumrt::data::serializers::cleanjson;
namespace json = ::zt::platform::json;
namespace log = ::zt::rellumrt::log;

// Runtime errors log a line each; the fuzzer makes millions of them.
class NullLogger final : public log::Logger {
 public:
  void Write(log::Level, std::string_view) override {}
};

[[noreturn]] void Fail(std::string_view what, std::string_view a, std::string_view b = {}) {
  std::fprintf(stderr, "cleanjson_fuzz: %.*s\n  first:  %.*s\n  second: %.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

// JSON equality with numbers compared by value (so -0 equals 0).
bool SameJson(const json::Value& a, const json::Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    auto x = a.GetNumber()->Double();
    auto y = b.GetNumber()->Double();
    return x && y && *x == *y;
  }
  if (a.kind() != b.kind()) return false;
  if (const auto* xa = a.GetArray()) {
    const auto& ya = *b.GetArray();
    if (xa->size() != ya.size()) return false;
    for (std::size_t i = 0; i < xa->size(); ++i) {
      if (!SameJson((*xa)[i], ya[i])) return false;
    }
    return true;
  }
  if (const auto* xo = a.GetObject()) {
    const auto& yo = *b.GetObject();
    if (xo->size() != yo.size()) return false;
    for (std::size_t i = 0; i < xo->size(); ++i) {
      if ((*xo)[i].first != yo[i].first || !SameJson((*xo)[i].second, yo[i].second)) return false;
    }
    return true;
  }
  return a == b;
}

std::string RoundTrip(const cleanjson::JsonToDataValueDecoder& decoder,
                      const cleanjson::DataValueToJsonEncoder& encoder, const std::string& text) {
  auto value = decoder.DecodeText(text);
  if (!value) Fail("encoder output does not decode: " + value.error().Message(), text);
  auto again = encoder.Encode(*value);
  if (!again) Fail("decoded value does not encode: " + again.error().Message(), text);
  return *again;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::SetLogger(std::make_shared<NullLogger>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const cleanjson::JsonToDataValueDecoder decoder;
  const cleanjson::DataValueToJsonEncoder encoder;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto value = decoder.DecodeText(input);
  if (!value) return 0;  // not JSON, too deep, or a number beyond the double range
  auto first = encoder.Encode(*value);
  if (!first) Fail("decoded value does not encode: " + first.error().Message(), input);

  const std::string second = RoundTrip(decoder, encoder, *first);
  if (second != *first) {
    auto a = json::Parse(*first);
    auto b = json::Parse(second);
    if (!a || !b || !SameJson(*a, *b)) Fail("texts differ", *first, second);
  }
  const std::string third = RoundTrip(decoder, encoder, second);
  if (third != second) Fail("second text is not a fixed point", second, third);
  return 0;
}
