/*
 * Checks that the accepted spellings of one id all come out in the same lower-case hyphenated
 * form, that near misses are refused, and that random ids carry the version 4 marks.
 */
#include "shared/uuid.hpp"

#include <gtest/gtest.h>

namespace moonwake {
namespace {

TEST(Uuid, ParsesCommonFormsAndWritesLowerHyphenated) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* form : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form;
    EXPECT_EQ(u->to_string(), canonical) << form;
  }
  for (const char* bad : {"", "not-a-uuid", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1_426f_9247_bb680e5fe0c8",
                          "67e55044-10b1-426f-9247-bb680e5fe0cg", "67e5504410b1-426f-9247-bb680e5fe0c8x"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RandomIsVersionFourAndFresh) {
  auto a = Uuid::random_v4();
  auto b = Uuid::random_v4();
  EXPECT_NE(a, b);
  std::string s = a.to_string();
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the top
  // bits 10 leave only 8, 9, a or b.
  EXPECT_EQ(s[14], '4');
  EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
}

}  // namespace
}  // namespace moonwake
