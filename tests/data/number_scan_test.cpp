/*
 * Pins down how text becomes numbers. The lenient readers take a whole string and give a value
 * even for text that holds no number. The scanners work on a TextCursor, tell by their result
 * whether they read anything, and leave the cursor at the first character not taken. Calls on one
 * cursor therefore depend on the calls before them.
 */
#include "data/number_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The longest number at the front decides, after white space. A sign must touch its digits, so "-
// 5" gives 0, and integers out of range stop at the int32_t limits.
TEST(LenientReading, IntegersAndDecimals) {
  struct IntCase {
    const char* text;
    int32_t value;
  } ints[] = {
      {"3", 3},
      {"mse", 0},
      {"  42", 42},
      {"-7", -7},
      {"+8x", 8},
      {"12abc", 12},
      {"", 0},
      {"- 5", 0},
      {"3.9", 3},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const IntCase& c : ints) EXPECT_EQ(readLenientInt(c.text), c.value) << c.text;

  // An exponent counts only with digits behind it: "1e" and "1e+x" both give 1. Hexadecimal is not
  // read, so "0x10" stops after its 0.
  struct RealCase {
    const char* text;
    float value;
  } reals[] = {
      {"0.5", 0.5f},  {" 0.25", 0.25f}, {"-1.5e1", -15.0f}, {"2E-1x", 0.2f},  {"1e", 1.0f},
      {".5", 0.5f},   {"5.", 5.0f},     {"text", 0.0f},     {"inf", 0.0f},    {"nan", 0.0f},
      {"0x10", 0.0f}, {"+.", 0.0f},     {"1e+x", 1.0f},     {"1.e2", 100.0f},
  };
  for (const RealCase& c : reals) EXPECT_EQ(readLenientDecimal(c.text), c.value) << c.text;
}

TEST(NumberScan, FailedReadConsumesOnlyWhiteSpace) {
  struct Case {
    const char* text;
    bool read;
    float value;
    const char* rest;
  } cases[] = {
      {"  1e x", true, 1.0f, "e x"}, {"nancy 3", false, 0.0f, "nancy 3"}, {" \n-x", false, 0.0f, "-x"},
      {"\t.x", false, 0.0f, ".x"},   {"0.000000 1", true, 0.0f, " 1"},    {"-2.5e-1rest", true, -0.25f, "rest"},
      {"   ", false, 0.0f, ""},
  };
  // A failed read gives back the sign but not the white space: " \n-x" leaves "-x".
  for (const Case& c : cases) {
    std::string text = c.text;
    TextCursor cursor = cursorOver(text);
    float value = 0.0f;
    EXPECT_EQ(scanFloat(cursor, value), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(std::string(cursor.pos, cursor.end), c.rest) << c.text;
  }
}

// Only the network file reader takes the words "%f" writes for infinities and NaNs.
TEST(NumberScan, NonFiniteWordsOnlyWhereAsked) {
  struct Case {
    const char* text;
    bool read;
    const char* rest;
  } cases[] = {
      {" inf x", true, " x"},
      {"-nan\n", true, "\n"},
      {"+inf,", true, ","},
      {"nan", true, ""},
      {"inf.5", true, ".5"},
      // Not the words "%f" writes: upper case, longer words, a doubled sign.
      {"Inf", false, "Inf"},
      {"NAN", false, "NAN"},
      {"infinity", false, "infinity"},
      {"nancy", false, "nancy"},
      {"nan1", false, "nan1"},
      {"in", false, "in"},
      {"--nan", false, "--nan"},
      {"+-inf", false, "+-inf"},
      {" - inf", false, "- inf"},
  };
  // A letter or digit right after the word spoils it, as in "nan1"; a full stop does not, so
  // "inf.5" reads and leaves ".5".
  for (const Case& c : cases) {
    std::string text = c.text;
    TextCursor cursor = cursorOver(text);
    float value = 0.0f;
    EXPECT_EQ(scanFloatOrNonFinite(cursor, value), c.read) << c.text;
    EXPECT_EQ(std::string(cursor.pos, cursor.end), c.rest) << c.text;

    // The decimal reader of lists and sample files takes none of them.
    TextCursor plain = cursorOver(text);
    EXPECT_FALSE(scanFloat(plain, value)) << c.text;
  }
  // Decimals read as the decimal reader reads them.
  std::string text = "-2.5e-1rest";
  TextCursor cursor = cursorOver(text);
  float value = 0.0f;
  ASSERT_TRUE(scanFloatOrNonFinite(cursor, value));
  EXPECT_EQ(value, -0.25f);
  EXPECT_EQ(std::string(cursor.pos, cursor.end), "rest");
}

TEST(NumberScan, IntegerStopsAtThePoint) {
  std::string text = "0.000000 1.000000";
  TextCursor cursor = cursorOver(text);
  int32_t a = -1, b = -1;
  ASSERT_TRUE(scanInt(cursor, a));
  EXPECT_EQ(a, 0);
  // The cursor now stands on the point, which starts no integer, so this read fails and moves
  // nothing.
  EXPECT_FALSE(scanInt(cursor, b));
  EXPECT_EQ(std::string(cursor.pos, cursor.end), ".000000 1.000000");
}

TEST(NumberScan, FloatIsRoundedOnceAndOverflowGivesInfinity) {
  // 16777217 lies halfway between two floats; one rounding gives the even one.
  std::string text = "16777217 1e39 -1e39 1e-50";
  TextCursor cursor = cursorOver(text);
  float v = 0.0f;
  ASSERT_TRUE(scanFloat(cursor, v));
  EXPECT_EQ(v, 16777216.0f);
  // 1e39 is beyond the largest float, about 3.4e38, yet the read still succeeds and the cursor
  // moves on to the next number.
  ASSERT_TRUE(scanFloat(cursor, v));
  EXPECT_TRUE(std::isinf(v) && v > 0);
  ASSERT_TRUE(scanFloat(cursor, v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  ASSERT_TRUE(scanFloat(cursor, v));
  EXPECT_EQ(v, 0.0f);
}

}  // namespace
