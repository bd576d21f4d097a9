/*
 * Takes numbers off the front of a text through a cursor that moves past a number only once one is
 * found. Reals take two steps: realEnd marks how far the number reaches, then scanReal converts
 * just that stretch. scanInt builds integers digit by digit, and the lenient readers wrap a scan
 * and turn its failure into 0.
 */
#include "data/number_scan.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(const char* p, const char* end) { return p < end && *p >= '0' && *p <= '9'; }

void skipSpace(TextCursor& cursor) {
  while (cursor.pos < cursor.end && isSpace(*cursor.pos)) ++cursor.pos;
}

const char* skipSign(const char* p, const char* end) { return (p < end && (*p == '+' || *p == '-')) ? p + 1 : p; }

// Returns the end of the real number starting at p, or p when there is none.
const char* realEnd(const char* p, const char* end) {
  const char* q = skipSign(p, end);
  const char* digits = q;
  while (isDigit(q, end)) ++q;
  bool whole = q > digits;
  bool fraction = false;
  if (q < end && *q == '.') {
    const char* f = q + 1;
    while (isDigit(f, end)) ++f;
    fraction = f > q + 1;
    // "5." is taken with its point and ".5" counts as well, but for a lone "." q stays put and the
    // next test finds no number.
    if (whole || fraction) q = f;
  }
  if (!whole && !fraction) return p;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* e = skipSign(q + 1, end);
    // In "2e+" no digit follows, so q stays after the 2 and "e+" is left unread.
    if (isDigit(e, end)) {
      while (isDigit(e, end)) ++e;
      q = e;
    }
  }
  return q;
}

// Because realEnd sets the bounds, the converter never sees a hexadecimal or "inf" form: "0x10"
// gives 0 and leaves the cursor at the x.
template <typename T, typename Convert>
bool scanReal(TextCursor& cursor, T& out, Convert convert) {
  skipSpace(cursor);
  const char* stop = realEnd(cursor.pos, cursor.end);
  if (stop == cursor.pos) return false;
  std::string token(cursor.pos, stop);  // the converters need a terminated copy
  out = convert(token.c_str());
  cursor.pos = stop;
  return true;
}

bool isAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the end of "inf" or "nan" at p (after an optional sign), or p when neither
// stands there as a whole word. Sets value to what the word names.
const char* nonFiniteEnd(const char* p, const char* end, float& value) {
  const char* q = skipSign(p, end);
  if (end - q < 3) return p;
  float magnitude = 0.0f;
  if (q[0] == 'i' && q[1] == 'n' && q[2] == 'f') {
    magnitude = std::numeric_limits<float>::infinity();
  } else if (q[0] == 'n' && q[1] == 'a' && q[2] == 'n') {
    magnitude = std::numeric_limits<float>::quiet_NaN();
  } else {
    return p;
  }
  // Keeps longer words such as "info" or "nan1" from being read as numbers.
  if (q + 3 < end && isAlphanumeric(q[3])) return p;
  value = std::copysign(magnitude, (p < end && *p == '-') ? -1.0f : 1.0f);
  return q + 3;
}

}  // namespace

TextCursor cursorOver(const std::string& text) { return TextCursor{text.data(), text.data() + text.size()}; }

bool scanInt(TextCursor& cursor, int32_t& out) {
  skipSpace(cursor);
  const char* p = cursor.pos;
  bool negative = p < cursor.end && *p == '-';
  p = skipSign(p, cursor.end);
  if (!isDigit(p, cursor.end)) return false;
  int64_t value = 0;
  // The negative limit is one larger, 2147483648, so that -value can reach the smallest int32_t.
  const int64_t limit =
      negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
  for (; isDigit(p, cursor.end); ++p) {
    // Clamping at each step keeps value * 10 well inside 64 bits, while the loop still consumes
    // the remaining digits. "2147483650" reaches 214748365, then 2147483650, and is cut to
    // 2147483647.
    if (value < limit) value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  out = static_cast<int32_t>(negative ? -value : value);
  cursor.pos = p;
  return true;
}

bool scanFloat(TextCursor& cursor, float& out) {
  return scanReal(cursor, out, [](const char* s) { return std::strtof(s, nullptr); });
}

bool scanFloatOrNonFinite(TextCursor& cursor, float& out) {
  skipSpace(cursor);
  float value = 0.0f;
  const char* stop = nonFiniteEnd(cursor.pos, cursor.end, value);
  if (stop == cursor.pos) return scanFloat(cursor, out);
  out = value;
  cursor.pos = stop;
  return true;
}

bool scanDouble(TextCursor& cursor, double& out) {
  return scanReal(cursor, out, [](const char* s) { return std::strtod(s, nullptr); });
}

int32_t readLenientInt(const char* text) {
  std::string copy(text);
  TextCursor cursor = cursorOver(copy);
  int32_t value = 0;
  return scanInt(cursor, value) ? value : 0;
}

float readLenientDecimal(const char* text) {
  std::string copy(text);
  TextCursor cursor = cursorOver(copy);
  double value = 0.0;
  // Going through double rounds twice, so the last bit can differ from what scanFloat gives for
  // the same text.
  return scanDouble(cursor, value) ? static_cast<float>(value) : 0.0f;
}
