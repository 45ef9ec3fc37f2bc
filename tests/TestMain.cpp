#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // When the suite is meant to run under a decimal-comma locale, make sure it really does.
  if (char const* expect = std::getenv("QEL_EXPECT_COMMA_LOCALE"); expect && std::strcmp(expect, "1") == 0) {
    if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
      std::fprintf(stderr, "the locale from LC_ALL has no decimal comma (is it generated?)\n");
      return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
