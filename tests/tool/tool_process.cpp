/*
 * Builds one shell command that changes to the scratch directory and runs the tool with its output
 * sent to two files there, then reads both back. The directory is made on the first call and
 * shared by later ones, so each run replaces the output of the last.
 */
#include "tool_process.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrotooltest {
namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written as close, escaped quote, reopen: it's becomes 'it'\''s'. An empty word becomes '' and
// still counts as an argument.
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const std::string& ScratchDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/tavro-tool-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::string(pattern);
  }();
  return directory;
}

ToolRun RunTool(const std::vector<std::string>& arguments) {
  const std::string& dir = ScratchDirectory();
  std::string command = "cd " + Quote(dir) + " && " + Quote(TAVRO_TOOL);
  for (const std::string& a : arguments) command += " " + Quote(a);
  command += " >" + Quote(dir + "/stdout") + " 2>" + Quote(dir + "/stderr") + " </dev/null";
  int raw = std::system(command.c_str());
  ToolRun run;
  // -1 from system means that no shell could be started, so there is no exit status to decode.
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.out = ReadFile(dir + "/stdout");
  run.err = ReadFile(dir + "/stderr");
  return run;
}

}  // namespace tavrotooltest
