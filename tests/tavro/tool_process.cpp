/*
 * Starts the tool with fork and execv, sends its output to two files in a scratch directory and
 * polls until it exits or has run too long. RunTool asks for the directory first, which creates it
 * on the first call; the helpers that read or look for a file use the same place. The two output
 * files are truncated by the next run, so runs must follow one another and not overlap.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavrotooltest {
namespace {

constexpr auto kHangLimit = std::chrono::seconds(60);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened puts nothing into `text`, so the result is "" and not an error.
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The scratch directory lives as long as the test program and is removed with everything in it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tavro-tool-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadScratchFile(const std::string& name) { return ReadFile(ScratchDirectory() + "/" + name); }

bool ScratchFileExists(const std::string& name) { return std::filesystem::exists(ScratchDirectory() + "/" + name); }

const std::string& ScratchDirectory() {
  static const Scratch scratch;
  return scratch.path();
}

ToolRun RunTool(const std::vector<std::string>& arguments, std::optional<unsigned> interruptAfterMilliseconds) {
  const std::string& dir = ScratchDirectory();
  const std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
  std::vector<std::string> words{TAVRO_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of `words`, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves with _exit, because exit would run the static destructors and remove the
    // scratch directory under the parent.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false;
  int raw = 0;
  struct rusage usage {};
  while (true) {
    // With WNOHANG this returns 0 while the tool runs, so both time limits are checked about every
    // 10 ms.
    pid_t done = wait4(pid, &raw, WNOHANG, &usage);
    if (done == pid) break;
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (interruptAfterMilliseconds && !interrupted && elapsed >= std::chrono::milliseconds(*interruptAfterMilliseconds)) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (elapsed > kHangLimit) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      // Keeps the status at -1 below, whatever waitpid stored.
      raw = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ToolRun run;
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.peakKilobytes = usage.ru_maxrss;
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

}  // namespace tavrotooltest
