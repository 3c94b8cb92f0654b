#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console.h"

namespace tavrotool {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnStopSignal(int) { interrupted.store(true); }

}  // namespace

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void SetStandardOutputBinary() {}

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return interrupted.load(); }

}  // namespace tavrotool
