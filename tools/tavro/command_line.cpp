/*
 * Ties one subcommand to CLI11 and reads back what parsing stored. The Add functions run before
 * parsing and give CLI11 references to entries of values_, flags_ and to positional_, which
 * parsing fills in place. Check() and the getters are for afterwards: Check() refuses what CLI11
 * let through, and the getters answer "not given" for a name that was never registered.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "usage_error.h"

namespace tavrotool {

CommandOptions::CommandOptions(CLI::App& tavro, const std::string& name, const std::string& summary,
                               const std::string& details)
    : name_(name) {
  command_ = tavro.add_subcommand(name, summary);
  command_->footer(details);
  // Unknown words are collected and refused by Check() with a message of the tool's own.
  command_->allow_extras();
  command_->positionals_at_end(false);
}

void CommandOptions::AddValue(const std::string& name, const std::string& valueName, const std::string& help) {
  // Each occurrence takes exactly one word, and TakeAll keeps every occurrence, so Check() can see
  // that an option was given twice.
  command_->add_option(name, values_[name], help)
      ->type_name(valueName)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

void CommandOptions::AddRepeatedValue(const std::string& name, const std::string& valueName, const std::string& help) {
  AddValue(name, valueName, help);
  // Check() tests only whether the key is present, so options without this mark need no entry.
  repeatable_[name] = true;
}

void CommandOptions::AddFlag(const std::string& name, const std::string& help) {
  command_->add_flag(name, flags_[name], help);
}

void CommandOptions::AddPositionals(const std::string& name, const std::string& help) {
  command_->add_option(name, positional_, help)->type_name("");
}

bool CommandOptions::chosen() const { return command_->parsed(); }

void CommandOptions::Check() const {
  for (const std::string& extra : command_->remaining()) {
    // A lone "-" is reported as an argument, not an option; "--jsn=1" is reported as "--jsn".
    if (extra.size() > 1 && extra[0] == '-') throw UsageError("unknown option " + extra.substr(0, extra.find('=')));
    throw UsageError(name_ + ": unexpected argument '" + extra + "'");
  }
  for (const auto& [option, values] : values_) {
    if (values.size() > 1 && !repeatable_.count(option)) throw UsageError(option + " is given twice");
    // A value such as "-5" passes here unless the command has an option of that name; judging it
    // is left to the command.
    for (const std::string& value : values) {
      // CLI11 takes the word after a value option as its value even when it is another option.
      if (value.size() > 1 && value[0] == '-' && command_->get_option_no_throw(value.substr(0, value.find('='))) != nullptr)
        throw UsageError(option + " needs a value, but the option " + value + " follows it");
      if (value.empty()) throw UsageError(option + " needs a value");
    }
  }
}

std::optional<std::string> CommandOptions::Value(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  return found->second[0];
}

std::vector<std::string> CommandOptions::Values(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

bool CommandOptions::Flag(const std::string& name) const {
  auto found = flags_.find(name);
  return found != flags_.end() && found->second;
}

// Any character other than a digit or point zeroes the digit count, which makes the value 0 and so
// shares the refusal of a real zero. "2.5" has two digits and one point and gives 2.5; "1e3" stops
// at the "e", and "1.2.3" has two points, so both are refused.
double ParseDecimal(const std::string& option, const std::string& text) {
  std::size_t digits = 0, points = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      digits = 0;
      break;
    }
  }
  double value = digits > 0 && points <= 1 ? std::strtod(text.c_str(), nullptr) : 0;
  // A digit string too long for a double comes back from strtod as infinity and is refused here.
  if (!std::isfinite(value) || value <= 0)
    throw UsageError(option + " needs a decimal number greater than 0 (such as 10 or 2.5), not '" + text + "'");
  return value;
}

}  // namespace tavrotool
