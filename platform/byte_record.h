#pragma once
// Fixed-width values in little-endian bytes, for the state files a run writes
// and reads back (checkpoints): a writer that appends to a string and a reader
// that walks a span and remembers the first read past its end.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct ByteWriter {
  std::string bytes;
};

inline void putU32(ByteWriter& out, uint32_t v) {
  char b[4];
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((v >> (8 * k)) & 0xffu);
  out.bytes.append(b, 4);
}
inline void putU64(ByteWriter& out, uint64_t v) {
  putU32(out, static_cast<uint32_t>(v));
  putU32(out, static_cast<uint32_t>(v >> 32));
}
inline void putI32(ByteWriter& out, int32_t v) { putU32(out, static_cast<uint32_t>(v)); }
inline void putI64(ByteWriter& out, int64_t v) { putU64(out, static_cast<uint64_t>(v)); }
// A float by its bits: read back, it is the very same value (NaN payloads included).
inline void putF32(ByteWriter& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  putU32(out, bits);
}
inline void putText(ByteWriter& out, std::string_view text) {
  putU64(out, text.size());
  out.bytes.append(text.data(), text.size());
}

struct ByteReader {
  std::string_view rest;
  bool overrun = false;  // a read went past the end: every later read gives 0
};

inline uint32_t getU32(ByteReader& in) {
  if (in.overrun || in.rest.size() < 4) {
    in.overrun = true;
    return 0;
  }
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(in.rest[k])) << (8 * k);
  in.rest.remove_prefix(4);
  return v;
}
inline uint64_t getU64(ByteReader& in) {
  const uint64_t low = getU32(in);
  return low | (static_cast<uint64_t>(getU32(in)) << 32);
}
inline int32_t getI32(ByteReader& in) { return static_cast<int32_t>(getU32(in)); }
inline int64_t getI64(ByteReader& in) { return static_cast<int64_t>(getU64(in)); }
inline float getF32(ByteReader& in) {
  const uint32_t bits = getU32(in);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// A length-prefixed text; a length beyond what is left is an overrun.
inline std::string getText(ByteReader& in) {
  const uint64_t size = getU64(in);
  if (in.overrun || size > in.rest.size()) {
    in.overrun = true;
    return {};
  }
  std::string text(in.rest.substr(0, size));
  in.rest.remove_prefix(size);
  return text;
}
// Returns a count that must fit in what is left at `each` bytes an item (a
// damaged count would ask for more memory than the file could describe).
inline uint64_t getCount(ByteReader& in, uint64_t each) {
  const uint64_t count = getU64(in);
  if (in.overrun || (each > 0 && count > in.rest.size() / each)) {
    in.overrun = true;
    return 0;
  }
  return count;
}

// A 64-bit hash of bytes, continuing from h: not for security, for telling
// changed or cut state from whole. Four words side by side (it runs at the
// speed of memory), the tail byte by byte, the length mixed in. The words are
// the bytes read little-endian on every machine, so a hash is the same number
// everywhere and a checkpoint moves between machines of either byte order.
inline uint64_t hashMix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9fb21c651e98df25u;
  return h ^ (h >> 29);
}

constexpr bool bigEndianMachine = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The hash of the little-endian bytes of size bytes held at data in units of
// `unit` bytes (1: bytes; 4: 32-bit values) in the byte order bigEndian says.
// Where that order is little-endian this reads the memory as it is.
template <size_t unit, bool bigEndian>
uint64_t hashLittleEndian(const void* data, size_t size, uint64_t h) {
  static_assert(unit == 1 || unit == 4, "bytes or 32-bit values");
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  uint64_t lanes[4] = {h, h ^ 0x243f6a8885a308d3u, h ^ 0x13198a2e03707344u, h ^ 0xa4093822299f31d0u};
  size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      std::memcpy(&word, bytes + at + 8 * k, sizeof word);
      if constexpr (bigEndian) {
        // Eight bytes, or two values: their little-endian word.
        word = unit == 1 ? __builtin_bswap64(word) : (word << 32 | word >> 32);
      }
      lanes[k] = hashMix(lanes[k], word);
    }
  }
  for (; at < size; ++at) lanes[0] = hashMix(lanes[0], bytes[bigEndian && unit == 4 ? at ^ 3 : at]);
  uint64_t out = hashMix(size, lanes[0]);
  for (int k = 1; k < 4; ++k) out = hashMix(out, lanes[k]);
  return out;
}

inline uint64_t hashBytes64(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325u) {
  return hashLittleEndian<1, bigEndianMachine>(data, size, h);
}
// hashBytes64 of the little-endian bytes of count 32-bit values (floats by their
// bits) as this machine holds them: the same number on every machine.
inline uint64_t hashValues32(const void* values, size_t count, uint64_t h = 0xcbf29ce484222325u) {
  return hashLittleEndian<4, bigEndianMachine>(values, 4 * count, h);
}
