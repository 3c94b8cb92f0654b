#pragma once
// Keeps the platform's socket library started for the guard's lifetime (WSAStartup 2.2 and
// WSACleanup on Windows; nothing to do on POSIX).
namespace tavro {

class WinsockStartup {
 public:
  // Raises LastError "WSAStartup" with the start-up result when the library cannot be started.
  WinsockStartup();
  ~WinsockStartup();
  WinsockStartup(const WinsockStartup&) = delete;
  WinsockStartup& operator=(const WinsockStartup&) = delete;
};

}  // namespace tavro
