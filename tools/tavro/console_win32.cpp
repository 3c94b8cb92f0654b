/*
 * Implements the console functions with the Win32 console API and the C runtime's console calls.
 * Windows runs the control handler on a thread of its own, so the request travels to
 * StopRequested() through an atomic.
 */
#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "console.h"

namespace tavrotool {
namespace {

std::atomic<int> stopRequest{static_cast<int>(StopRequest::None)};

BOOL WINAPI OnConsoleControl(DWORD event) {
  StopRequest request = StopRequest::None;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) request = StopRequest::Interrupt;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) request = StopRequest::Terminate;
  // FALSE hands an event not covered above to the next handler in the chain.
  if (request == StopRequest::None) return FALSE;
  int none = static_cast<int>(StopRequest::None);
  // Only the first request replaces None; later ones leave it as it is.
  stopRequest.compare_exchange_strong(none, static_cast<int>(request));
  return TRUE;
}

}  // namespace

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void SetStandardOutputBinary() { _setmode(_fileno(stdout), _O_BINARY); }

void EnableTerminalEscapes() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails when output is redirected to a file or pipe, which is then left alone.
  // The new bit is added to the current mode so the other settings survive.
  if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
}

TerminalSize TerminalSizeNow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  TerminalSize terminal;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return terminal;
  // The window's edges are inclusive, hence the + 1: Top 0 and Bottom 29 make 30 rows.
  terminal.rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
  terminal.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  return terminal;
}

// No settings are saved or changed, because _getch itself reads without echo or waiting for Enter;
// the destructor therefore has nothing to restore.
KeyboardInput::KeyboardInput(bool enabled) : active_(enabled && _isatty(_fileno(stdin)) != 0) {}

KeyboardInput::~KeyboardInput() = default;

std::string KeyboardInput::Keys() {
  std::string keys;
  while (active_ && _kbhit()) keys.push_back(static_cast<char>(_getch()));
  return keys;
}

void CatchStopRequests() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

StopRequest StopRequested() { return static_cast<StopRequest>(stopRequest.load()); }

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void IgnoreBrokenPipes() {}

}  // namespace tavrotool
