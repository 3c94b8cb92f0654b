#include "foundation/exceptions.h"

#include <gtest/gtest.h>

#include "foundation/system_error_text.h"

namespace tavro {
namespace {

// A code every platform describes: "connection refused".
#ifdef _WIN32
constexpr std::uint32_t kRefused = 10061;  // WSAECONNREFUSED
#else
constexpr std::uint32_t kRefused = 111;    // ECONNREFUSED
#endif

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

TEST(LastErrorText, WithoutFunctionIsTheSystemDescriptionTrimmed) {
  std::optional<std::string> description = DescribeSystemError(kRefused);
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(LastError(kRefused).message(), Trimmed(*description));
  EXPECT_FALSE(LastError(kRefused).message().empty());
}

TEST(LastErrorText, WithFunctionNamesItInQuotes) {
  std::string expected = "Function \"send\" failed: " + Trimmed(*DescribeSystemError(kRefused));
  EXPECT_EQ(LastError(kRefused, "send").message(), expected);
}

TEST(LastErrorText, UnknownCodeGivesTheFallbackInUnsignedDigits) {
  EXPECT_EQ(LastError(0xDEADBEEF).message(), "Error code 3735928559, failed to get error message");
  EXPECT_EQ(LastError(0xDEADBEEF, "recv").message(), "Error code 3735928559, failed to get error message");
}

TEST(ExceptionFamily, QueueOverflowIsAnInternalErrorAndAnMzException) {
  try {
    throw InterThreadQueueException("InterThreadQueue overflow");
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message(), "InterThreadQueue overflow");
  }
  try {
    throw InterThreadQueueException("InterThreadQueue overflow");
  } catch (const MzException& e) {
    EXPECT_EQ(e.message(), "InterThreadQueue overflow");
  }
}

TEST(ExceptionFamily, MessageIsStableAcrossCalls) {
  MessageError error("Invalid channel name");
  EXPECT_EQ(error.message(), error.message());
  EXPECT_EQ(error.message(), "Invalid channel name");
}

}  // namespace
}  // namespace tavro
