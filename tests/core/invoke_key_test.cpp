/*
 * Compares the Z85 encoder with fixed pairs of input and output, then checks that generated invoke
 * keys keep to its alphabet and differ from call to call.
 */
#include <gtest/gtest.h>

#include <array>

#include "app/invoke_key.hpp"

namespace ovu {
namespace {

TEST(Z85, MatchesReferenceVectors) {
  // The ZeroMQ Z85 reference frame, and the all-zero and all-ones edges.
  const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  const std::array<std::uint8_t, 16> zeros{};
  // Four bytes become five characters, so 16 zero bytes give 20 times the first digit.
  EXPECT_EQ(z85_encode(zeros), std::string(20, '0'));
  std::array<std::uint8_t, 4> ones;
  ones.fill(0xFF);
  EXPECT_EQ(z85_encode(ones), "%nSc0");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  auto first = make_invoke_key();
  auto second = make_invoke_key();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->size(), 20u);
  EXPECT_EQ(first->find_first_not_of(kZ85Alphabet), std::string::npos);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace ovu
