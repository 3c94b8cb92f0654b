#pragma once
// What the tool needs from the console: whether standard output is a terminal (the progress line
// is shown only there) and a stop request from Ctrl-C, kept as a flag that the recording loop
// polls so that it can stop the device and close its files in order.
#include <cstddef>

namespace tavrotool {

bool StandardOutputIsTerminal();
// Standard output carries bytes as they are (no line-end translation), for samples written there.
void SetStandardOutputBinary();

// Standard output's terminal takes ANSI escape sequences (Windows consoles need to be told).
void EnableTerminalEscapes();

// The rows of the terminal standard output shows (24 when it cannot be told).
std::size_t TerminalRows();

// While it exists (and `enabled`, and standard input is a terminal), keys reach the program one
// by one without being echoed; QuitPressed() says whether q was typed since the last call.
class KeyboardInput {
 public:
  explicit KeyboardInput(bool enabled);
  ~KeyboardInput();
  KeyboardInput(const KeyboardInput&) = delete;
  KeyboardInput& operator=(const KeyboardInput&) = delete;
  bool QuitPressed();

 private:
  bool active_ = false;
  unsigned char saved_[64] = {};  // the terminal's settings before, restored at the end
};

// From now on Ctrl-C (and, on POSIX, SIGTERM) only sets the flag read by InterruptRequested().
void CatchInterrupts();
bool InterruptRequested();

}  // namespace tavrotool
