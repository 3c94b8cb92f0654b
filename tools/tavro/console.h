#pragma once
// What the tool needs from the console: whether standard output is a terminal (the progress line
// is shown only there) and its size, keys typed at it, and a stop request (Ctrl-C, SIGTERM), kept
// as a flag that the reading loops poll so that they can stop the device and close their files in
// order.
#include <cstddef>
#include <string>

namespace tavrotool {

bool StandardOutputIsTerminal();
// Standard output carries bytes as they are (no line-end translation), for samples written there.
void SetStandardOutputBinary();

// Standard output's terminal takes ANSI escape sequences (Windows consoles need to be told).
void EnableTerminalEscapes();

// The size of the terminal standard output shows (24 x 80 when it cannot be told).
struct TerminalSize {
  std::size_t rows = 24;
  std::size_t columns = 80;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};
TerminalSize TerminalSizeNow();

// While it exists (and `enabled`, and standard input is a terminal), keys reach the program one
// by one without being echoed; Keys() gives what was typed since the last call (nothing when
// inactive), never waiting.
class KeyboardInput {
 public:
  explicit KeyboardInput(bool enabled);
  ~KeyboardInput();
  KeyboardInput(const KeyboardInput&) = delete;
  KeyboardInput& operator=(const KeyboardInput&) = delete;
  std::string Keys();

 private:
  bool active_ = false;
  unsigned char saved_[64] = {};  // the terminal's settings before, restored at the end
};

// What asked the tool to stop: Ctrl-C (SIGINT, or Ctrl-Break on Windows) or a request to end
// (SIGTERM; on Windows the console being closed or the session ending).
enum class StopRequest { None, Interrupt, Terminate };

// From now on those only set the flag read by StopRequested(), the first one kept.
void CatchStopRequests();
StopRequest StopRequested();
inline bool InterruptRequested() { return StopRequested() != StopRequest::None; }

// A write to a pipe whose reader has gone fails with an error (EPIPE) instead of ending the
// process, so that a recording into `| head` still ends in order with its final sidecar.
void IgnoreBrokenPipes();

}  // namespace tavrotool
