/*
 * Turns a named command's arguments into text values keyed by option name, and converts such text
 * to numbers. readNamedOptions walks argv once, checks each name against the caller's table and
 * stops at the first refusal, so given may then be partly filled. The two number readers leave
 * value untouched when they return false.
 */
#include "app/named_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<std::string> readNamedOptions(int argc, const char* const* argv, int first,
                                            const std::vector<OptionText>& options, GivenOptions& given) {
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    // Help does not end the scan, so a bad argument after it is still refused.
    if (argument == "-h" || argument == "--help") {
      given.help = true;
      continue;
    }
    if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
      return optionRefusalText(OptionFault::unexpected, argument);
    }
    std::string name = argument.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first '=' splits: "--x=a=b" gives name x and value a=b.
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionText* option = nullptr;
    for (const OptionText& o : options) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) return optionRefusalText(OptionFault::unknown, name);
    if (option->value.empty()) {
      if (inlineValue) return optionRefusalText(OptionFault::takesNoValue, name);
      given.values[name] = "";
      continue;
    }
    if (inlineValue) {
      given.values[name] = *inlineValue;
      given.all[name].push_back(*inlineValue);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even "--help"; advancing i keeps the
      // loop from reading it again.
      given.values[name] = argv[++i];
      given.all[name].push_back(given.values[name]);
    } else {
      return optionRefusalText(OptionFault::needsValue, name, option->value);
    }
  }
  return std::nullopt;
}

// Blanks before a number are no part of it here (strtoll and strtod skip them).
bool readWholeInt(const std::string& text, int32_t& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  // strtoll sets errno only on failure, so an older error must be cleared first.
  errno = 0;
  char* end = nullptr;
  const long long read = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || end == text.c_str() || read < INT32_MIN || read > INT32_MAX) return false;
  value = static_cast<int32_t>(read);
  return true;
}

bool readWholeDecimal(const std::string& text, float& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || end == text.c_str() || !std::isfinite(read)) return false;
  const float narrowed = static_cast<float>(read);
  // "1e39" is finite as a double but not as a float, hence the second check.
  if (!std::isfinite(narrowed)) return false;
  value = narrowed;
  return true;
}
