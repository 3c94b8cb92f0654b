#include "foundation/name_resolution.h"

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "foundation/system_error_text.h"
#include "foundation/winsock_startup.h"
#include "foundation_test_support.h"

// Only names that the resolver settles without asking a name server: dotted addresses and
// names it refuses by their form. No query ever leaves the machine.
namespace tavro {
namespace {


class NameResolutionTest : public ::testing::Test {
 protected:
  WinsockStartup startup_;
};

TEST_F(NameResolutionTest, ADottedAddressResolvesToItself) {
  for (bool stream : {true, false}) {
    Ipv4SocketAddress address = ResolveIPv4(L"127.0.1.5", stream);
    EXPECT_EQ(address, Ipv4SocketAddress::From(127, 0, 1, 5, 0));
    EXPECT_EQ(address.Dotted(), L"127.0.1.5");
  }
}

TEST_F(NameResolutionTest, UnresolvableNamesRaiseTheResolverTextWithoutFunctionName) {
  for (const wchar_t* name : {L"host:1234", L"no such host"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    try {
      ResolveIPv4(name, true);
      ADD_FAILURE() << "resolved";
    } catch (const LastError& e) {
      EXPECT_EQ(e.function(), nullptr);
      std::optional<std::string> description = DescribeSystemError(e.code());
      ASSERT_TRUE(description.has_value()) << e.code();
      EXPECT_EQ(e.message(), Trimmed(*description));
      EXPECT_FALSE(e.message().empty());
    }
  }
}

}  // namespace
}  // namespace tavro
