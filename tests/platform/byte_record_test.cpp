// The hash of state files: the same number on every machine, whatever its byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/byte_record.h"

namespace {

std::string pattern(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  return bytes;
}

// What this machine must hold for a plain read of it to find what a big-endian
// machine finds in bytes held there in units of `unit` bytes: each unit reversed
// (its bytes in that order), then each word of the 32-byte blocks reversed (the
// word a big-endian load makes of them, as this machine's load makes it).
std::string asBigEndianMachineHolds(const std::string& bytes, size_t unit) {
  std::string held = bytes;
  for (size_t at = 0; at + unit <= held.size(); at += unit) std::reverse(held.begin() + at, held.begin() + at + unit);
  for (size_t at = 0; at < held.size() / 32 * 32; at += 8) std::reverse(held.begin() + at, held.begin() + at + 8);
  return held;
}

}  // namespace

TEST(ByteRecord, HashIsTheSameNumberOnEveryMachine) {
  // Every checkpoint's end record holds this hash: other numbers here are another
  // checkpoint format (raise its version).
  const std::string bytes = pattern(100);
  const struct {
    size_t size;
    uint64_t hash;
  } known[] = {{0, 0xebed47d1e81bade8u},  {1, 0x37cf340998b65bc4u},  {7, 0x29e4b77e3086e100u},
               {8, 0x3cbf6b53217ed32eu},  {31, 0xf696e780b8010774u}, {32, 0x53d5c2d55c4a6e56u},
               {33, 0x13040f304a1ae42bu}, {100, 0x0859eed0fcad646cu}};
  for (const auto& k : known) EXPECT_EQ(hashBytes64(bytes.data(), k.size), k.hash) << k.size;
  // A big-endian machine's reading of the same bytes, and of the same 32-bit values
  // (played here on a little-endian one; a big-endian one checks the figures above).
  for (size_t size : {0, 4, 28, 32, 36, 64, 100}) {
    if (bigEndianMachine) break;
    const std::string part = bytes.substr(0, size);
    EXPECT_EQ((hashLittleEndian<1, true>(asBigEndianMachineHolds(part, 1).data(), size, 7)),
              hashBytes64(part.data(), size, 7))
        << size;
    EXPECT_EQ((hashLittleEndian<4, true>(asBigEndianMachineHolds(part, 4).data(), size, 7)),
              hashBytes64(part.data(), size, 7))
        << size;
  }
}

TEST(ByteRecord, ValuesHashAsTheirLittleEndianBytes) {
  const std::vector<float> values{1.5f, -2.25f, 3e-8f, 1e30f, 0.0f, -0.0f, 7.0f, 8.0f, 9.5f};
  ByteWriter file;
  for (float v : values) putF32(file, v);
  for (size_t count : {1, 8, 9}) {
    EXPECT_EQ(hashValues32(values.data(), count, 42), hashBytes64(file.bytes.data(), 4 * count, 42)) << count;
  }
}
