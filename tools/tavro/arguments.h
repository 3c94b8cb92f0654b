#pragma once
// The arguments of one subcommand: positional words and --options, the latter either flags or
// options with a value ("--seconds 3" or "--seconds=3"). Every mistake raises UsageError.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrotool {

struct Arguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;  // option name with its value
  std::set<std::string> flags;

  bool Flag(const std::string& name) const { return flags.count(name) != 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

// `words` are the arguments after the subcommand. Raises UsageError for an unknown option, an
// option given twice, a value option without a value, or a flag given a value.
Arguments ParseArguments(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flagOptions);

// A number in decimal notation (such as 3, 2.5 or 1e3) that is finite and greater than zero;
// UsageError naming `option` otherwise.
double ParsePositiveNumber(const std::string& option, const std::string& text);

}  // namespace tavrotool
