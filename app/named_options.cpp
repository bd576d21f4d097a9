#include "app/named_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<std::string> readNamedOptions(int argc, const char* const* argv, int first,
                                            const std::vector<NamedOption>& options, GivenOptions& given) {
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      given.help = true;
      continue;
    }
    if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
      return "unexpected argument '" + argument + "' (every setting is a named option)";
    }
    std::string name = argument.substr(2);
    std::optional<std::string> inlineValue;
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    const NamedOption* option = nullptr;
    for (const NamedOption& o : options) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) return "unknown option --" + name;
    if (option->value.empty()) {
      if (inlineValue) return "--" + name + " takes no value";
      given.values[name] = "";
      continue;
    }
    if (inlineValue) {
      given.values[name] = *inlineValue;
    } else if (i + 1 < argc) {
      given.values[name] = argv[++i];
    } else {
      return "--" + name + " needs a value (" + option->value + ")";
    }
  }
  return std::nullopt;
}

std::string namedOptionsHelp(const std::string& usage, const std::string& about,
                             const std::vector<NamedOption>& options) {
  std::string text = "usage: " + usage + "\n\n" + about + "\n\noptions:\n";
  size_t width = 0;
  auto left = [](const NamedOption& o) { return "--" + o.name + (o.value.empty() ? "" : " " + o.value); };
  for (const NamedOption& o : options) width = std::max(width, left(o).size());
  for (const NamedOption& o : options) {
    std::string line = "  " + left(o);
    line.append(width + 4 - left(o).size(), ' ');
    line += o.help;
    if (!o.defaultValue.empty()) line += " (default: " + o.defaultValue + ")";
    text += line + "\n";
  }
  std::string help = "  -h, --help";
  help.append(width + 6 - help.size(), ' ');
  return text + help + "this text\n";
}

bool readWholeInt(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long read = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || end == text.c_str() || read < INT32_MIN || read > INT32_MAX) return false;
  value = static_cast<int32_t>(read);
  return true;
}

bool readWholeDecimal(const std::string& text, float& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || end == text.c_str() || !std::isfinite(read)) return false;
  const float narrowed = static_cast<float>(read);
  if (!std::isfinite(narrowed)) return false;
  value = narrowed;
  return true;
}
