/*
 * Checks how the exceptions word their messages and which base classes catch them. Some LastError
 * tests compare the message with what DescribeSystemError or the run-time library says on the
 * machine at hand, so that no system text is written into the test. Others feed Compose a fixed
 * description, or use codes the system does not know, and check the exact result. The
 * ExceptionFamily tests throw the kinds and look at which handler receives them.
 */
#include "foundation/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "foundation/system_error_text.h"

#ifndef _WIN32
#include <netdb.h>

#include "foundation/posix_error_codes.h"
#endif

#include "foundation_test_support.h"

namespace tavro {
namespace {



TEST(LastErrorText, WithoutFunctionIsTheSystemDescriptionTrimmed) {
  std::optional<std::string> description = DescribeSystemError(kRefused);
  // Dereferencing an empty optional is undefined, so the test stops here when the system has no
  // description.
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(LastError(kRefused).message(), Trimmed(*description));
  EXPECT_FALSE(LastError(kRefused).message().empty());
}

TEST(LastErrorText, WithFunctionNamesItInQuotes) {
  std::string expected = "Function \"send\" failed: " + Trimmed(*DescribeSystemError(kRefused));
  EXPECT_EQ(LastError(kRefused, "send").message(), expected);
}

TEST(LastErrorText, UnknownCodeGivesTheFallbackInUnsignedDigits) {
  // Both codes lie above 2^31 - 1: they must read as unsigned numbers, never with a minus sign.
  EXPECT_EQ(LastError(0xDEADBEEF).message(), "Error code 3735928559, failed to get error message");
  EXPECT_EQ(LastError(0xDEADBEEF, "recv").message(), "Error code 3735928559, failed to get error message");
  // 0xFFFFFFF0 is 2^32 - 16, so a signed conversion would print -16 instead of 4294967280.
  EXPECT_EQ(LastError(0xFFFFFFF0, "send").message(), "Error code 4294967280, failed to get error message");
}

TEST(LastErrorText, IsComposedFromTheDescriptionAlone) {
  struct Case {
    const char* name;
    const char* function;
    std::optional<std::string> description;
    std::string expected;
  };
  // An empty description and a missing one are different cases: the first still gives the function
  // prefix with nothing after the colon, the second gives the fallback text. The code, 5, shows up
  // in the fallback alone.
  const Case cases[] = {
      {"trailing line break removed", nullptr, "Access is denied.\r\n", "Access is denied."},
      {"trailing blanks and breaks removed", "send", "Broken pipe \n \r\n",
       "Function \"send\" failed: Broken pipe"},
      {"inner breaks kept", nullptr, "two\r\nlines\r\n", "two\r\nlines"},
      {"only blanks and breaks: empty after the colon", "connect", " \r\n \n", "Function \"connect\" failed: "},
      {"only blanks and breaks, no function: empty", nullptr, "\r\n", ""},
      {"no description, no function", nullptr, std::nullopt, "Error code 5, failed to get error message"},
      {"no description: the function is not named", "recv", std::nullopt,
       "Error code 5, failed to get error message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastError::Compose(5, c.function, c.description), c.expected);
  }
}

TEST(LastErrorText, CanBeComposedAgainLater) {
  LastError error(kRefused, "connect");
  EXPECT_EQ(error.message(), error.message());
  EXPECT_EQ(error.code(), kRefused);
  EXPECT_STREQ(error.function(), "connect");
}

#ifndef _WIN32
// Resolver failures and errno values are two code spaces: neither is described as the other.
TEST(LastErrorText, ResolverCodesAreDescribedByTheResolver) {
  const std::uint32_t resolverNoName = posix::ResolverErrorCode(EAI_NONAME);
  EXPECT_GE(resolverNoName, posix::kResolverErrorBase);
  EXPECT_EQ(LastError(resolverNoName).message(), gai_strerror(EAI_NONAME));
  EXPECT_EQ(LastError(ENOENT).message(), std::strerror(ENOENT));
  // The same number as ENOENT, moved up into the resolver's range, must not get the errno text.
  EXPECT_NE(LastError(posix::kResolverErrorBase + ENOENT).message(), std::strerror(ENOENT));
}
#endif

TEST(ErrnoErrorText, IsTheRunTimeLibraryDescription) {
  EXPECT_EQ(ErrnoError(EINVAL).message(), std::strerror(EINVAL));
  EXPECT_EQ(ErrnoError(EAGAIN).message(), std::strerror(EAGAIN));
  EXPECT_EQ(ErrnoError(EINVAL).number(), EINVAL);
}

TEST(ExceptionFamily, EveryKindIsCaughtAsMzException) {
  // Catching by reference to the base keeps the thrown object whole, so message() gives the text
  // of the derived kind. An exception outside the family would escape the lambda and fail the
  // test; "not caught" is returned when nothing is thrown.
  auto textCaughtAsMz = [](auto raise) -> std::string {
    try {
      raise();
    } catch (const MzException& e) {
      return e.message();
    }
    return "not caught";
  };
  EXPECT_EQ(textCaughtAsMz([] { throw MessageError("Invalid channel name"); }), "Invalid channel name");
  EXPECT_EQ(textCaughtAsMz([] { throw InternalError("Invalid first channel"); }), "Invalid first channel");
  EXPECT_EQ(textCaughtAsMz([] { throw InterThreadQueueException("InterThreadQueue overflow"); }),
            "InterThreadQueue overflow");
  EXPECT_EQ(textCaughtAsMz([] { throw LastError(0xDEADBEEF); }), "Error code 3735928559, failed to get error message");
  EXPECT_EQ(textCaughtAsMz([] { throw ErrnoError(EINVAL); }), std::strerror(EINVAL));
}

TEST(ExceptionFamily, QueueOverflowIsAnInternalError) {
  try {
    // No handler for other types is needed: if the overflow were not an InternalError it would
    // leave the test body, which GoogleTest reports as a failure.
    throw InterThreadQueueException("InterThreadQueue overflow");
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message(), "InterThreadQueue overflow");
  }
}

TEST(ExceptionFamily, AMessageErrorIsNotAnInternalError) {
  try {
    // A matching handler of the inner try would win over the outer one, so reaching the outer
    // handler proves that the MessageError passed InternalError by.
    try {
      throw MessageError("Invalid channel name");
    } catch (const InternalError&) {
      FAIL() << "caught as InternalError";
    }
  } catch (const MessageError& e) {
    EXPECT_EQ(e.message(), "Invalid channel name");
  }
}

TEST(ExceptionFamily, MessageIsStableAcrossCalls) {
  MessageError error("Invalid channel name");
  EXPECT_EQ(error.message(), error.message());
  EXPECT_EQ(error.message(), "Invalid channel name");
  MessageError copy = error;
  EXPECT_EQ(copy.message(), "Invalid channel name");
}

}  // namespace
}  // namespace tavro
