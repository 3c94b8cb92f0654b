#pragma once
// The options of one tavro command, parsed by CLI11 and checked so that every mistake has a
// message that names what is wrong: an unknown option or argument, an option given twice, a value
// option without its value (also when another option follows it, which CLI11 would take as the
// value). Values are kept as text; each command converts its numbers with ParseDecimal.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tavrotool {

class CommandOptions {
 public:
  // Adds the command NAME to `tavro`. `summary` is the first line of its help: the synopsis and
  // what it does; `details` follows the option list.
  CommandOptions(CLI::App& tavro, const std::string& name, const std::string& summary, const std::string& details);
  CommandOptions(const CommandOptions&) = delete;
  CommandOptions& operator=(const CommandOptions&) = delete;

  // Registration, before parsing. `positionals` names the words that are not options in the help.
  void AddValue(const std::string& name, const std::string& valueName, const std::string& help);
  // A value option that may be given several times.
  void AddRepeatedValue(const std::string& name, const std::string& valueName, const std::string& help);
  void AddFlag(const std::string& name, const std::string& help);
  void AddPositionals(const std::string& name, const std::string& help);

  // After parsing: whether this command was the one given, and the UsageError checks above.
  bool chosen() const;
  void Check() const;

  std::optional<std::string> Value(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
  bool Flag(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }
  const std::string& name() const { return name_; }

 private:
  CLI::App* command_;
  std::string name_;
  // std::map keeps its elements in place, so CLI11 can hold pointers to them.
  std::map<std::string, std::vector<std::string>> values_;
  std::map<std::string, bool> repeatable_;
  std::map<std::string, bool> flags_;
  std::vector<std::string> positional_;
};

// A number as the help writes it: decimal digits with an optional fraction (3, 2.5, 0.25), finite
// and greater than zero. No sign, exponent, hexadecimal or blanks. UsageError naming `option`.
double ParseDecimal(const std::string& option, const std::string& text);

}  // namespace tavrotool
