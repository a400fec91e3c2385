#include "platform/encoding/base64.h"

#include <gtest/gtest.h>

namespace zt::platform::encoding {
namespace {

std::vector<std::uint8_t> B(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64Test, EncodesWithFill) {
  EXPECT_EQ(Base64Encode(B("")), "");
  EXPECT_EQ(Base64Encode(B("a")), "YQ==");
  EXPECT_EQ(Base64Encode(B("ab")), "YWI=");
  EXPECT_EQ(Base64Encode(B("abc")), "YWJj");
  EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

struct DecodeCase {
  std::string_view in;
  std::string_view want;  // decoded text, or the error
  bool ok;
};

template <class Decoder>
void ExpectDecodes(Decoder decode, std::initializer_list<DecodeCase> cases) {
  for (const auto& c : cases) {
    auto got = decode(c.in);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(std::string(got->begin(), got->end()), c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().Message(), c.want) << c.in;
    }
  }
}

TEST(Base64Test, DecodesAndRefuses) {
  ExpectDecodes(Base64Decode, {
      {"YWJj", "abc", true},
      {"YWJjZA==", "abcd", true},
      {"YWJj\r\nZGU=", "abcde", true},
      {"", "", true},
      {"YWJjZA", "illegal base64 data at input byte 4", false},
      {"YW=j", "illegal base64 data at input byte 2", false},
      {"YWJj-A==", "illegal base64 data at input byte 4", false},
      {"YQ==YQ==", "illegal base64 data at input byte 2", false},
  });
}

TEST(Base64Test, UrlSafeAlphabet) {
  auto got = Base64URLDecode("-_8=");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::uint8_t>{0xfb, 0xff}));
  auto bad = Base64URLDecode("+/8=");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "illegal base64 data at input byte 0");
}

TEST(Base64Test, WithoutFill) {
  EXPECT_EQ(Base64EncodeNoFill(B("")), "");
  EXPECT_EQ(Base64EncodeNoFill(B("a")), "YQ");
  EXPECT_EQ(Base64EncodeNoFill(B("ab")), "YWI");
  EXPECT_EQ(Base64EncodeNoFill(B("abc")), "YWJj");
  EXPECT_EQ(Base64EncodeNoFill(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8");

  ExpectDecodes(Base64DecodeNoFill, {
      {"", "", true},
      {"YQ", "a", true},
      {"YWI", "ab", true},
      {"YW\r\nJjZA", "abcd", true},
      {"YWJjZA\n", "abcd", true},
      {"YQ==", "illegal base64 data at input byte 2", false},
      {"YWI=", "illegal base64 data at input byte 3", false},
      {"YWJjZ", "illegal base64 data at input byte 4", false},  // one character left over
      {"YW-j", "illegal base64 data at input byte 2", false},
      {"YW J", "illegal base64 data at input byte 2", false},
  });
  ExpectDecodes(Base64URLDecodeNoFill, {
      {"-_8", "\xfb\xff", true},
      {"YWI", "ab", true},
      {"+_8", "illegal base64 data at input byte 0", false},
      {"-/8", "illegal base64 data at input byte 1", false},
      {"YQ==", "illegal base64 data at input byte 2", false},
  });
}

}  // namespace
}  // namespace zt::platform::encoding
