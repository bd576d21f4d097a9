#pragma once
// Named options for the named commands ("vostek train", "vostek classify"):
// "--name VALUE" or "--name=VALUE", flags without a value, each described once
// in a table of the text room that also makes the command's --help. Numbers are read strictly:
// the whole value must be the number, in range, or the option is refused.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "text/console_text.h"

struct GivenOptions {
  std::map<std::string, std::string> values;  // by name (the last given); a flag's value is empty
  std::map<std::string, std::vector<std::string>> all;  // every value given, in order (repeatable options)
  bool help = false;                           // -h or --help was given
};

// Reads argv[first ...] against options. Returns the refusal's text (an
// unknown option, a value missing, an argument that is no option), or nothing.
std::optional<std::string> readNamedOptions(int argc, const char* const* argv, int first,
                                            const std::vector<OptionText>& options, GivenOptions& given);

// Read the whole text as a decimal integer of 32 bits / a finite decimal number
// (narrowed to float); false for anything else ("abc", "12x", "", out of range).
bool readWholeInt(const std::string& text, int32_t& value);
bool readWholeDecimal(const std::string& text, float& value);
