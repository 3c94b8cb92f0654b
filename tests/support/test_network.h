#pragma once
// The loopback network of one test run: 127.N.0.0/16, N from the environment variable
// TAVRO_TEST_NET (0 when it is not set). scripts/test claims an N no other run on the machine holds,
// so that work trees and CI running the suite at the same moment never meet. Test programs name
// their addresses by the last two octets; the simulators around them get theirs from
// cmake/run-with-simulators, which writes "127.N" for "@NET@" in their arguments and the test's.
//
// Header only, without the core, so that every test program can use it.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tavrotest {

// N of this run's network 127.N.0.0/16.
inline std::uint8_t TestNetwork() {
  static const std::uint8_t network = [] {
    const char* text = std::getenv("TAVRO_TEST_NET");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || n > 255) throw std::invalid_argument("TAVRO_TEST_NET is not a number from 0 to 255");
    return static_cast<int>(n);
  }();
  return network;
}

// "127.N.c.d" of this run.
inline std::string TestAddress(int c, int d) {
  return "127." + std::to_string(TestNetwork()) + "." + std::to_string(c) + "." + std::to_string(d);
}

inline std::wstring WideTestAddress(int c, int d) {
  const std::string narrow = TestAddress(c, d);
  return std::wstring(narrow.begin(), narrow.end());
}

}  // namespace tavrotest
