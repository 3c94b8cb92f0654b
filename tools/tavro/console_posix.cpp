/*
 * Implements the console functions with POSIX terminal and signal calls. Signals only set an
 * atomic flag that is polled through InterruptRequested. KeyboardInput changes the terminal's
 * settings for its lifetime and restores the saved ones when destroyed.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include <atomic>

#include "console.h"

namespace tavrotool {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnStopSignal(int) { interrupted.store(true); }

}  // namespace

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void SetStandardOutputBinary() {}

void EnableTerminalEscapes() {}

std::size_t TerminalRows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 24;
  return size.ws_row;
}

static_assert(sizeof(termios) <= 64, "KeyboardInput keeps the terminal's settings in 64 bytes");

KeyboardInput::KeyboardInput(bool enabled) {
  termios settings{};
  if (!enabled || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &settings) != 0) return;
  std::memcpy(saved_, &settings, sizeof settings);
  // Without ICANON keys arrive before Enter is pressed. ISIG is left as it was, so Ctrl-C can
  // still raise SIGINT.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 0;  // a read returns at once, with what was typed
  settings.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

KeyboardInput::~KeyboardInput() {
  if (!active_) return;
  termios settings{};
  std::memcpy(&settings, saved_, sizeof settings);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

bool KeyboardInput::QuitPressed() {
  if (!active_) return false;
  char keys[32];
  ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
  // read gives 0 when no key waits and -1 on failure, and the loop is then skipped.
  for (ssize_t i = 0; i < got; ++i) {
    if (keys[i] == 'q' || keys[i] == 'Q') return true;
  }
  return false;
}

void CatchInterrupts() {
  // The empty initializer leaves sa_flags at 0; without SA_RESTART, a blocking call can return
  // with EINTR when a signal arrives.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return interrupted.load(); }

}  // namespace tavrotool
