/*
 * Runs child processes with fork and execv and turns their fate into values a test can check. A
 * tool run sends its output to files in the scratch directory, which are read back once the
 * process has ended, so a large output cannot block it on a full pipe. The file names are the same
 * for each run, so a later run overwrites them and two runs must not overlap. The simulator
 * instead reports through a pipe, and its constructor returns only after the ready line has
 * arrived.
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
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The scratch directory lives as long as the test program and is removed with everything in it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tavro-tool-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    // With an error code remove_all reports file system errors without throwing, which a
    // destructor must not do.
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

ToolRun RunTool(const std::vector<std::string>& arguments, const RunOptions& options) {
  const std::string& dir = ScratchDirectory();
  const std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
  std::vector<std::string> words{TAVRO_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must not grow or change from here until execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int closedPipe[2] = {-1, -1};
  if (options.closedStandardOutput && pipe(closedPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = options.closedStandardOutput ? closedPipe[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.closedStandardOutput) close(closedPipe[0]);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 127 stands for a failed setup or execv. _exit skips static destructors; a plain exit
    // here would let the child remove the scratch directory its parent still uses.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The test program's own handling of SIGPIPE must not reach the tool.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The pipe counts as broken only when no process holds its read end, so the parent drops its
  // copy as the child does.
  if (options.closedStandardOutput) {
    close(closedPipe[0]);
    close(closedPipe[1]);
  }
  const auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  int raw = 0;
  struct rusage usage {};
  while (true) {
    // Polling without blocking leaves room for the signal, the callback and the time limit; wait4
    // also yields this child's own resource usage.
    pid_t done = wait4(pid, &raw, WNOHANG, &usage);
    if (done == pid) break;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (options.signalAfterMilliseconds && !signalled && elapsed >= std::chrono::milliseconds(*options.signalAfterMilliseconds)) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (options.whileRunning) options.whileRunning(elapsed);
    if (elapsed > kHangLimit) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      // Marks a run that hung: both tests below skip it, so status stays -1 and signal stays 0.
      raw = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ToolRun run;
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  if (raw != -1 && WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
  run.peakKilobytes = usage.ru_maxrss;
  run.out = options.closedStandardOutput ? "" : ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{TAVRO_SIM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.insert(words.end(), {"--log", "/dev/null", "--exit-with-parent"});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(ready[1], 1);
    close(ready[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, a simulator that died early would leave the read below
  // waiting forever.
  close(ready[1]);
  // The simulator prints "ready ADDR" once it listens; nothing before it.
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && read(ready[0], &c, 1) == 1) line += c;
  close(ready[0]);
  if (line.rfind("ready", 0) != 0) throw std::runtime_error("tavro-sim did not get ready: " + line);
}

SimulatorProcess::~SimulatorProcess() {
  // A stopped process acts on SIGTERM only once continued.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  // 50 tries 100 ms apart give it about 5 s before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void SimulatorProcess::Pause() { kill(pid_, SIGSTOP); }
void SimulatorProcess::Resume() { kill(pid_, SIGCONT); }

}  // namespace tavrotooltest
