#pragma once
// A program the test starts and talks to as a user would: `tavro serve`, or a consumer. Its
// standard output is collected as it comes (its error stream too, after it), so that a test can
// wait for a line; signals reach it as they would from a terminal. A child still running when
// its handle goes is killed and reaped.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrohubtest {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (extra environment entries "NAME=VALUE" added).
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until the output holds `text`; false when `timeout` passed or the child ended first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);
  std::string output();
  void Signal(int signal);
  // The exit status once it ended within `timeout` (-1 when it ended by a signal), else none.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  void Collect(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex lock_;
  std::string output_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace tavrohubtest
