// The live view's rules for what it takes from outside: the address it listens on, the requests
// it answers, the files it serves and the settings a page may send.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "usage_error.h"
#include "view/http_endpoint.h"
#include "view/request_origin.h"
#include "view/view_files.h"
#include "view/view_settings.h"

namespace tavrotool {
namespace {

TEST(HttpEndpoint, TakesAddressLiteralsAndPortsAndKnowsLoopback) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: refused
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:49590", "127.0.0.1", 49590, true}, {"localhost:0", "127.0.0.1", 0, true},
      {"127.8.0.3:80", "127.8.0.3", 80, true},       {"[::1]:8080", "::1", 8080, true},
      {"0.0.0.0:8080", "0.0.0.0", 8080, false},      {"10.0.0.7:1", "10.0.0.7", 1, false},
      {"127.0.0.1", nullptr},                        {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},                  {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:80x", nullptr},                    {"::1:8080", nullptr},
      {"lab-pc:8080", nullptr},                      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Refused rows leave port and loopback at zero and false, so the comparisons below must not
    // see them.
    if (c.address == nullptr) {
      EXPECT_THROW(ParseHttpEndpoint("--http", c.text), UsageError);
      continue;
    }
    const HttpEndpoint e = ParseHttpEndpoint("--http", c.text);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.port, c.port);
    EXPECT_EQ(e.loopback, c.loopback);
  }
  EXPECT_NO_THROW(CheckHttpExposure("--http", ParseHttpEndpoint("--http", "127.0.0.1:1"), false));
  EXPECT_NO_THROW(CheckHttpExposure("--http", ParseHttpEndpoint("--http", "0.0.0.0:1"), true));
  // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to name
  // the option that would allow the address.
  try {
    CheckHttpExposure("--http", ParseHttpEndpoint("--http", "0.0.0.0:1"), false);
    FAIL() << "an address for everyone needs --open";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("--open"), std::string::npos) << e.what();
  }
}

TEST(RequestOrigin, AnswersOnlyToItsOwnNamesAndOnlyItsOwnPageOpensTheLiveSocket) {
  // The server's port and one extra name. The table accepts localhost and numeric addresses
  // although they are not listed here.
  const RequestOrigin rules(49590, {"labpc"});
  struct Case {
    const char* host;
    const char* origin;
    bool hostAccepted;
    bool originAccepted;
  };
  const Case cases[] = {
      {"127.0.0.1:49590", "http://127.0.0.1:49590", true, true},
      {"localhost:49590", "http://localhost:49590", true, true},
      {"LabPC:49590", "http://labpc:49590", true, true},
      {"[::1]:49590", "http://[::1]:49590", true, true},
      {"10.0.0.7:49590", "http://10.0.0.7:49590", true, true},
      {"127.0.0.1:49590", "http://localhost:49590", true, false},  // another origin
      {"127.0.0.1:49590", "https://127.0.0.1:49590", true, false},
      {"127.0.0.1:49590", "http://127.0.0.1:49591", true, false},
      {"127.0.0.1:49590", "http://evil.example", true, false},
      {"127.0.0.1:49590", "null", true, false},
      {"127.0.0.1:49590", "", true, false},                           // no Origin at all
      {"evil.example:49590", "http://evil.example:49590", false, false},  // a name pointed here
      {"127.0.0.1:8080", "http://127.0.0.1:8080", false, false},        // another port
      {"127.0.0.1", "http://127.0.0.1", false, false},
      {"127.0.0.1.evil.example:49590", "http://127.0.0.1.evil.example:49590", false, false},
      {"", "http://", false, false},
      {":49590", "http://:49590", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.origin);
    EXPECT_EQ(rules.HostAccepted(c.host), c.hostAccepted);
    // A refused host refuses the origin as well, even when the two agree, as in the
    // evil.example:49590 row.
    EXPECT_EQ(rules.OriginAccepted(c.origin, c.host), c.originAccepted);
  }
}

TEST(ViewFiles, ServesThePageAndNothingElse) {
  const char* served[] = {"/", "/index.html", "/view.js", "/view.css", "/favicon.svg", "/?page=2"};
  for (const char* target : served) {
    const ViewFile* file = FindViewFile(target);
    ASSERT_NE(file, nullptr) << target;
    EXPECT_FALSE(file->body.empty()) << target;
  }
  EXPECT_EQ(FindViewFile("/")->contentType, "text/html; charset=utf-8");
  EXPECT_EQ(FindViewFile("/view.js")->contentType, "text/javascript; charset=utf-8");
  EXPECT_NE(FindViewFile("/view.js")->body.find("tavroView"), std::string_view::npos);
  // The path has to match exactly once a query is set aside: no case folding, no decoding of %2e,
  // no collapsing of slashes or dots. /live belongs to the WebSocket and is no file.
  const char* refused[] = {"/../view.js", "/%2e%2e/etc/passwd", "//view.js", "/view.js/", "/VIEW.JS", "/live",
                           "index.html", "", "/etc/passwd", "/view.cmake", "/page/view.js"};
  for (const char* target : refused) EXPECT_EQ(FindViewFile(target), nullptr) << target;
}

TEST(ViewSettings, TakesWhatThePageMaySetAndRefusesTheRestWhole) {
  const ViewSettings before{1.0, 1000, 0, false};
  struct Case {
    const char* message;
    bool accepted;
    ViewSettings after;
  };
  // Keys left out keep their value from `before`. The rows bracket the limits: window 0.1 to 10,
  // columns 16 to 2048, page 0 to 9. A whole number may be written 16.0, but 100.5 is no column
  // count.
  const Case cases[] = {
      {R"({"window": 0.1})", true, {0.1, 1000, 0, false}},
      {R"({"window": 10, "columns": 2048, "page": 9, "paused": true})", true, {10, 2048, 9, true}},
      {R"({"columns": 16.0})", true, {1.0, 16, 0, false}},
      {"{}", true, before},
      {R"({"window": 0.09})", false},
      {R"({"window": 11})", false},
      {R"({"window": "1"})", false},
      {R"({"columns": 15})", false},
      {R"({"columns": 2049})", false},
      {R"({"columns": 100.5})", false},
      {R"({"page": 10})", false},
      {R"({"page": -1})", false},
      {R"({"paused": 1})", false},
      {R"({"window": 2, "rate": 30000})", false},  // nothing reaches the device, all or nothing
      {R"({"speakerVolume": 1})", false},
      {"[1, 2]", false},
      {"not json", false},
      {R"({"window": 1e999})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (!c.accepted) {
      // Bad syntax, a wrong type, a value out of range and an unknown key all have to surface as
      // this one exception type.
      EXPECT_THROW(ApplySettingsMessage(before, c.message, 10), std::invalid_argument);
      continue;
    }
    // The 10 is the number of pages, so page 9 is the last one.
    const ViewSettings after = ApplySettingsMessage(before, c.message, 10);
    // Comparing doubles exactly works because 0.1 in the message and 0.1 in the table round to the
    // same value.
    EXPECT_EQ(after.window, c.after.window);
    EXPECT_EQ(after.columns, c.after.columns);
    EXPECT_EQ(after.page, c.after.page);
    EXPECT_EQ(after.paused, c.after.paused);
  }
}

}  // namespace
}  // namespace tavrotool
