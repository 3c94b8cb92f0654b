// tavro keys DIR NAME: makes a CURVE key pair for a hub's consumer, DIR/NAME.public and
// DIR/NAME.secret (docs/hub.md).
#include <iostream>

#include "tavro/hub.h"

#include "commands.h"
#include "tool_failure.h"
#include "usage_error.h"

namespace tavrotool {
namespace {

void DefineKeys(CommandOptions& options) {
  options.AddPositionals("DIR NAME", "the directory, then the name of the pair");
}

// Both words are checked before MakeHubKeyPair runs, so a bad command line ends in a UsageError
// (status 2 in main) with no key made.
int RunKeys(const CommandOptions& arguments, std::ostream& out) {
  const std::vector<std::string>& words = arguments.positional();
  if (words.size() != 2) throw UsageError("keys needs a DIR and a NAME");
  // NAME becomes part of two file names inside DIR, so either slash is refused, and so is a
  // leading dot, which also rules out `..`. For example `lab1` passes, `a/b` and `.lab` do not.
  if (words[1].empty() || words[1].find_first_of("/\\") != std::string::npos || words[1][0] == '.')
    throw UsageError("keys: NAME is a file name without a directory, not '" + words[1] + "'");
  const std::string publicKey = Attempt("cannot make the keys", [&] { return tavro::MakeHubKeyPair(words[0], words[1]); });
  out << "wrote " << words[0] << "/" << words[1] << ".public and " << words[1] << ".secret\n"
      << "public key " << publicKey << "\n";
  return 0;
}

}  // namespace

// linux_only_commands_win32.cpp defines kKeysCommand too, so one build can link only one of the
// two files.
const CommandDefinition kKeysCommand{
    "keys",
    "tavro keys DIR NAME\n"
    "Makes a CURVE key pair, DIR/NAME.public and DIR/NAME.secret (readable by you only), for a\n"
    "consumer of a hub served with --keys.",
    "On the hub's machine, put NAME.public into the hub's DIR/clients. On the consumer's, put\n"
    "NAME.public and NAME.secret as client.public and client.secret into a directory together with\n"
    "the hub's hub.public, and name that directory in TAVRO_HUB_KEYS.\n",
    DefineKeys, RunKeys};

}  // namespace tavrotool
