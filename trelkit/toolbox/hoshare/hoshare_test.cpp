#include "trelkit/toolbox/hoshare/hoshare.h"

#include <vector>

#include <gtest/gtest.h>

namespace zt::trelkit::toolbox::hoshare {
namespace {

std::vector<std::byte> Bytes(size_t n) {
  std::vector<std::byte> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = std::byte(static_cast<uint8_t>(i));
  return b;
}

TEST(Hoshare, DecodesThePackedLittleEndianHeader) {
  std::vector<std::byte> b = Bytes(60);  // bytes after the 52nd are ignored
  b[4] = std::byte{0xff};
  b[5] = b[6] = b[7] = std::byte{0};
  Header h;
  ASSERT_TRUE(h.UnmarshalBinary(b));
  EXPECT_EQ(h.Version, 0);
  EXPECT_EQ(h.Reserved1, (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(h.Dummy, 255);
  EXPECT_EQ(h.PacketSize, 0x0b0a0908u);
  EXPECT_EQ(h.HeaderSize, 0x0f0e0d0cu);
  EXPECT_EQ(h.RequestID, 0x13121110u);
  EXPECT_EQ(h.Op, 0x17161514);
  EXPECT_EQ(h.Status, 0x1b1a1918u);
  EXPECT_EQ(h.Flags, 0x1f1e1d1cu);
  EXPECT_EQ(h.Information, 0x23222120u);
  EXPECT_EQ(h.SessionID, 0x2b2a292827262524u);
  EXPECT_EQ(h.Reserved, 0x333231302f2e2d2cu);
  EXPECT_EQ(headerSize, 52u);
}

TEST(Hoshare, ErrorTexts) {
  struct Case {
    std::vector<std::byte> data;
    std::string error;
  };
  std::vector<std::byte> one = Bytes(52);
  one[4] = std::byte{1};
  one[5] = one[6] = one[7] = std::byte{0};
  const Case cases[] = {
      {{}, "reading hoshare header: EOF"},
      {Bytes(51), "reading hoshare header: unexpected EOF"},
      {one, "expected hoshare header with OpNewHeader (0xff), got: 0x1"},
  };
  for (const Case& c : cases) {
    Header h;
    h.Version = 9;
    auto st = h.UnmarshalBinary(c.data);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().Message(), c.error);
    // A short header stores nothing; a wrong op code keeps what was decoded.
    EXPECT_EQ(h.Version, c.data.size() < 52 ? 9 : 0);
  }
}

}  // namespace
}  // namespace zt::trelkit::toolbox::hoshare
