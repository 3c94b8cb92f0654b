/*
 * Implements the console functions with isatty, ioctl, termios and signals. The signal handler
 * only stores a request in an atomic, which StopRequested() reads from the normal flow of the
 * program. KeyboardInput changes the terminal's settings for its own lifetime and puts the saved
 * ones back.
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

std::atomic<int> stopRequest{static_cast<int>(StopRequest::None)};

extern "C" void OnStopSignal(int signal) {
  int none = static_cast<int>(StopRequest::None);
  const StopRequest request = signal == SIGTERM ? StopRequest::Terminate : StopRequest::Interrupt;
  // The exchange succeeds only while None is stored, so a SIGTERM after Ctrl-C leaves Interrupt in
  // place.
  stopRequest.compare_exchange_strong(none, static_cast<int>(request));
}

}  // namespace

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void SetStandardOutputBinary() {}

void EnableTerminalEscapes() {}

TerminalSize TerminalSizeNow() {
  winsize size{};
  TerminalSize terminal;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return terminal;
  // A terminal may report 0 for a size it does not know; each dimension then keeps its own
  // default.
  if (size.ws_row != 0) terminal.rows = size.ws_row;
  if (size.ws_col != 0) terminal.columns = size.ws_col;
  return terminal;
}

static_assert(sizeof(termios) <= 64, "KeyboardInput keeps the terminal's settings in 64 bytes");

KeyboardInput::KeyboardInput(bool enabled) {
  termios settings{};
  if (!enabled || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &settings) != 0) return;
  std::memcpy(saved_, &settings, sizeof settings);
  // ISIG stays set, so Ctrl-C still raises SIGINT instead of arriving as a key.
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

std::string KeyboardInput::Keys() {
  std::string keys;
  if (!active_) return keys;
  char typed[32];
  // With VMIN at 0, read gives 0 once nothing is waiting, which ends the loop; 40 waiting bytes
  // come as 32 and then 8.
  for (ssize_t got; (got = read(STDIN_FILENO, typed, sizeof typed)) > 0;) keys.append(typed, static_cast<std::size_t>(got));
  return keys;
}

void CatchStopRequests() {
  struct sigaction action {};
  // The flags stay zero, without SA_RESTART, so a blocking call can return early with EINTR when a
  // signal arrives.
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopRequest StopRequested() { return static_cast<StopRequest>(stopRequest.load()); }

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace tavrotool
