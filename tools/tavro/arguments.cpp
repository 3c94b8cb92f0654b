/*
 * Sorts a subcommand's words into positionals, valued options and flags in one pass from left to
 * right, and converts the text of a numeric option separately. The two name sets passed in decide
 * how an option is read. The first mistake throws, so a caller never receives partly filled
 * arguments.
 */
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "usage_error.h"

namespace tavrotool {

std::optional<std::string> Arguments::Value(const std::string& name) const {
  for (const auto& [option, value] : values) {
    if (option == name) return value;
  }
  return std::nullopt;
}

Arguments ParseArguments(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flagOptions) {
  Arguments arguments;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" is shorter than two characters and so counts as positional, as does every word
    // after "--".
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      arguments.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = word;
    std::optional<std::string> inlineValue;
    if (std::size_t equals = word.find('='); equals != std::string::npos) {
      name = word.substr(0, equals);
      inlineValue = word.substr(equals + 1);
    }
    if (valueOptions.count(name)) {
      if (arguments.Value(name)) throw UsageError(name + " is given twice");
      std::string value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < words.size()) {
        // The increment consumes the value word, so the loop does not read it again as a
        // positional or an option.
        value = words[++i];
      } else {
        throw UsageError(name + " needs a value");
      }
      // Catches "--seconds=" as well as an empty word after the option.
      if (value.empty()) throw UsageError(name + " needs a value");
      arguments.values.emplace_back(name, value);
    } else if (flagOptions.count(name)) {
      if (inlineValue) throw UsageError(name + " takes no value");
      if (!arguments.flags.insert(name).second) throw UsageError(name + " is given twice");
    } else {
      throw UsageError("unknown option " + name);
    }
  }
  return arguments;
}

double ParsePositiveNumber(const std::string& option, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  // strtod would skip leading blanks and accept a sign, "inf" or "nan"; demanding a digit or point
  // first keeps these out.
  bool plain = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.');
  if (!plain || end != begin + text.size() || errno == ERANGE || !std::isfinite(value) || value <= 0)
    throw UsageError(option + " needs a number greater than 0, not '" + text + "'");
  return value;
}

}  // namespace tavrotool
