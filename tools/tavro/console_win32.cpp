/*
 * Implements the console functions with the Windows console API and the C runtime. The control
 * handler sets an atomic flag for InterruptRequested to read, and keys are polled without changing
 * any console settings, so KeyboardInput has nothing to restore.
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

std::atomic<bool> interrupted{false};

// Windows runs this on a thread of its own, hence the atomic flag. FALSE passes other events to
// the next handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    interrupted.store(true);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

void SetStandardOutputBinary() { _setmode(_fileno(stdout), _O_BINARY); }

void EnableTerminalEscapes() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
}

std::size_t TerminalRows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 24;
  // Both edges are inclusive: Top 0 and Bottom 29 make 30 rows.
  return static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
}

KeyboardInput::KeyboardInput(bool enabled) : active_(enabled && _isatty(_fileno(stdin)) != 0) {}

KeyboardInput::~KeyboardInput() = default;

bool KeyboardInput::QuitPressed() {
  // _getch waits for a key, so _kbhit must confirm one first.
  while (active_ && _kbhit()) {
    int key = _getch();
    if (key == 'q' || key == 'Q') return true;
  }
  return false;
}

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return interrupted.load(); }

}  // namespace tavrotool
