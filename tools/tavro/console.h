#pragma once
// What the tool needs from the console: whether standard output is a terminal (the progress line
// is shown only there) and a stop request from Ctrl-C, kept as a flag that the recording loop
// polls so that it can stop the device and close its files in order.
namespace tavrotool {

bool StandardOutputIsTerminal();
// Standard output carries bytes as they are (no line-end translation), for samples written there.
void SetStandardOutputBinary();

// From now on Ctrl-C (and, on POSIX, SIGTERM) only sets the flag read by InterruptRequested().
void CatchInterrupts();
bool InterruptRequested();

}  // namespace tavrotool
