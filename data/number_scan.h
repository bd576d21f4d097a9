#pragma once
// Decimal number reading for every text the tool reads: network files, list
// files, text sample files, headers and the command line.
//
// A read skips white space, then takes the longest prefix that is a decimal
// number. Integers: an optional sign and digits. Reals: an optional sign, then
// digits with an optional fraction, or a point followed by digits, then an
// optional exponent that counts only when digits follow it. No "inf", "nan" or
// hexadecimal, except in the network file reader's own entry point below.
// A failed read consumes only the white space.
#include <cstdint>
#include <string>

struct TextCursor {
  const char* pos;
  const char* end;
};

// Returns a cursor at the start of text (text must outlive the cursor).
TextCursor cursorOver(const std::string& text);

// Returns true and advances past the integer; beyond the 32-bit range it saturates.
bool scanInt(TextCursor& cursor, int32_t& out);
// Returns true and advances past the real, rounded once to float32 (as "%f" does).
bool scanFloat(TextCursor& cursor, float& out);
// The network file's reals: the decimal rule above, and also the words "%f"
// writes for values that are not finite: "inf" and "nan" with an optional sign,
// in lower case, not followed by a letter or digit ("-nan" is a NaN with the
// sign bit set). Returns false, consuming only the white space, for anything else.
bool scanFloatOrNonFinite(TextCursor& cursor, float& out);
// Returns true and advances past the real, in double precision.
bool scanDouble(TextCursor& cursor, double& out);

// Command-line integer: 0 when the text does not begin with a number.
int32_t readLenientInt(const char* text);
// Command-line decimal: read in double precision, then narrowed to float32; 0 when no number.
float readLenientDecimal(const char* text);
