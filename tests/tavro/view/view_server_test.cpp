// The live view's server against a simulated device: what it answers over HTTP, who may open its
// WebSocket, what a viewer receives (the device's samples, reduced per column) and what a viewer
// may send, and that a viewer too slow for its frames loses frames but no columns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "sim/sample_function.h"
#include "support/test_network.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "view/live_traces.h"
#include "view/view_server.h"
#include "view/viewer_frames.h"

namespace tavrotool {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Every wait of a test for the server ends after this, so that a fault fails rather than hangs.
constexpr auto kPatience = 5s;

void SetReceiveTimeout(tcp::socket& socket) {
  // kPatience has to stay at whole seconds: the cast drops any fraction, so 500 ms would become 0,
  // which this socket option takes as no limit.
  const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// One source's part of a frame. Columns are numbered from row zero of the source, not from the
// edge of the window: column i of a lane starts near row (firstColumn + i) * span. Its minimum is
// values[(lane * columns + i) * 2] and its maximum the value after that.
struct Section {
  std::uint16_t source, lanes, firstLane, columns;
  double firstColumn, rows, span;
  std::vector<std::int16_t> values;  // lane by lane, (min, max) per column
};

// The generation ties a frame to the settings message that announced the same number; frames made
// under earlier settings carry a lower one.
struct Frame {
  std::uint32_t generation, number;
  std::vector<Section> sections;
};

// Copies instead of casting, because the offset need not be aligned for Value. The bytes are taken
// in the host's own order, and the caller must keep at + sizeof(Value) within the string.
template <typename Value>
Value Take(const std::string& bytes, std::size_t at) {
  Value v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The frame header holds the magic at 0, the generation at 4, the number at 8 and the section
// count at 12. The sections follow without gaps, each a header (four 16-bit numbers, then three
// doubles from offset 8) and its values.
Frame ParseFrame(const std::string& bytes) {
  EXPECT_GE(bytes.size(), kFrameHeaderBytes);
  EXPECT_EQ(Take<std::uint32_t>(bytes, 0), kFrameMagic);
  Frame frame{Take<std::uint32_t>(bytes, 4), Take<std::uint32_t>(bytes, 8), {}};
  std::size_t at = kFrameHeaderBytes;
  for (std::uint16_t k = Take<std::uint16_t>(bytes, 12); k > 0; --k) {
    Section s{Take<std::uint16_t>(bytes, at),     Take<std::uint16_t>(bytes, at + 2), Take<std::uint16_t>(bytes, at + 4),
              Take<std::uint16_t>(bytes, at + 6), Take<double>(bytes, at + 8),        Take<double>(bytes, at + 16),
              Take<double>(bytes, at + 24),       {}};
    // Widened first so that the product is not formed in int. 8 lanes of 100 columns give 1600
    // values, which are 3200 bytes.
    const std::size_t count = std::size_t{s.lanes} * s.columns * 2;
    s.values.resize(count);
    std::memcpy(s.values.data(), bytes.data() + at + kSectionHeaderBytes, count * 2);
    at += kSectionHeaderBytes + count * 2;
    frame.sections.push_back(std::move(s));
  }
  // The counts in the headers have to use up the message exactly, with nothing left over.
  EXPECT_EQ(at, bytes.size());
  return frame;
}

// A simulated device's 8 headstage channels, 2 digital ports and the 32 front-panel inputs at
// another rate, read and served on loopback.
class ViewServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tavro::Device device = tavro::Device::Open(tavrotest::TestAddress(62, 10));
    std::vector<tavro::Acquisition> acquisitions;
    // The order of these calls fixes the source numbers the tests use: 0 the headstage, 1 the
    // ports, 2 the front panel.
    acquisitions.emplace_back(device, std::vector<std::string>{"Headstage1/ai1-8"});
    acquisitions.emplace_back(device, std::vector<std::string>{"PanelDigitalIO/port1-2"});
    acquisitions.emplace_back(device, std::vector<std::string>{"PanelAnalogInput"});
    acquisitions.back().SetRate(30007.5);  // 40 MHz / 1333
    traces_ = new LiveTraces(device, std::move(acquisitions));
    traces_->Start();
    // Port 0 lets the system choose a free port, which port() then reports. The last value is the
    // limit of three viewers at once that the 503 test counts on.
    server_ = new ViewServer(*traces_, {address_, 0, 30, 3});
    // A fifth of a second of data before the tests look at it.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // 5000 rows take 0.2 s at 25 kHz and about 0.17 s at the front panel's rate; every source has
    // to get there.
    const auto enough = [] {
      const TracesStatus status = traces_->Status();
      return std::all_of(status.rows.begin(), status.rows.end(), [](std::uint64_t rows) { return rows >= 5000; });
    };
    while (!enough() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  }

  // Viewers of an earlier test have gone (the server notices their end on its own thread).
  void SetUp() override {
    // A viewer still counted from before would hold one of the three places, and a test would get
    // a 503 where it expects to be let in.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (server_->viewers() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation, because the server was built on *traces_.
    delete server_;
    delete traces_;
  }

  // Asked for on each call, since the port is known only once the server exists.
  static std::string Host() { return address_ + ":" + std::to_string(server_->port()); }

  struct Reply {
    unsigned status;
    std::string contentType, body;
  };

  static Reply Request(http::verb method, const std::string& target, const std::string& host) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect({net::ip::make_address(address_), server_->port()});
    SetReceiveTimeout(socket);
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, host);
    if (method == http::verb::post) request.body() = "x=1";
    // Has to follow the body, as Content-Length is taken from it: 3 for the POST.
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), std::string(response[http::field::content_type]), response.body()};
  }

  // A WebSocket client of /live that sends `origin` (none when empty).
  class Viewer {
   public:
    explicit Viewer(const std::string& origin) : ws_(io_) {
      ws_.next_layer().connect({net::ip::make_address(address_), server_->port()});
      SetReceiveTimeout(ws_.next_layer());
      // Beast builds the handshake request itself; the decorator is the place to add a header to
      // it, and it must be set before the handshake.
      ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (!origin.empty()) request.set(http::field::origin, origin);
      }));
      // This overload throws when the server refuses, so the tests that expect a refusal go
      // through Upgrade instead.
      ws_.handshake(Host(), "/live");
    }

    void Send(const std::string& text, bool binary = false) {
      // The stream keeps this option between writes, so it is set for every message; otherwise
      // text sent after a binary message would go out as binary too.
      ws_.binary(binary);
      ws_.write(net::buffer(text));
    }

    // The next message: (text?, payload); none when the connection ended or stayed silent.
    std::optional<std::pair<bool, std::string>> Next() {
      beast::flat_buffer buffer;
      beast::error_code error;
      // With an error code a closed connection becomes an empty result rather than an exception,
      // which lets a test wait for the end.
      ws_.read(buffer, error);
      if (error) return std::nullopt;
      return std::make_pair(ws_.got_text(), beast::buffers_to_string(buffer.data()));
    }

    // The next JSON message of `type`, frames and others passed over.
    nlohmann::json NextText(const std::string& type) {
      // Messages passed over are consumed, not kept: a frame that arrives before the wanted text
      // is gone for a later NextFrame. The order of the calls in a test matters for that reason.
      const auto until = std::chrono::steady_clock::now() + kPatience;
      while (std::chrono::steady_clock::now() < until) {
        auto message = Next();
        if (!message) break;
        if (!message->first) continue;
        nlohmann::json json = nlohmann::json::parse(message->second);
        if (json["type"] == type) return json;
      }
      // Not fatal here: the failure is recorded and the caller gets a null JSON value.
      ADD_FAILURE() << "no " << type << " message";
      return {};
    }

    // The next frame of `generation`.
    std::optional<Frame> NextFrame(std::uint32_t generation) {
      const auto until = std::chrono::steady_clock::now() + kPatience;
      while (std::chrono::steady_clock::now() < until) {
        auto message = Next();
        if (!message) return std::nullopt;
        if (message->first) continue;
        Frame frame = ParseFrame(message->second);
        // Frames made before a change of settings may still be on their way; they are parsed, and
        // so checked, but not returned.
        if (frame.generation == generation) return frame;
      }
      return std::nullopt;
    }

   private:
    // Declared before the stream, which refers to it: it is built first and destroyed last.
    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
  };

  // The status of a WebSocket handshake for /live from `origin` (none when empty).
  static unsigned Upgrade(const std::string& origin) {
    // The handshake is written out by hand so that the status of a refusal can be read. The socket
    // closes on return, so a viewer that was let in leaves again at once.
    net::io_context io;
    tcp::socket socket(io);
    socket.connect({net::ip::make_address(address_), server_->port()});
    SetReceiveTimeout(socket);
    http::request<http::empty_body> request(http::verb::get, "/live", 11);
    request.set(http::field::host, Host());
    // Without the upgrade headers this would be a plain GET of /live, which is answered with 404.
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    if (!origin.empty()) request.set(http::field::origin, origin);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> response;
    response.skip(true);  // a refusal has a body, an upgrade none
    http::read_header(socket, buffer, response);
    return response.get().result_int();
  }

  static std::string PageOrigin() { return "http://" + Host(); }

  static inline const std::string address_ = tavrotest::TestAddress(62, 200);
  static inline LiveTraces* traces_ = nullptr;
  static inline ViewServer* server_ = nullptr;
};

TEST_F(ViewServerTest, AnswersOnlyForItsOwnFilesAndItsOwnName) {
  struct Case {
    http::verb method;
    std::string target, host;
    unsigned status;
    const char* type;
  };
  // The status tells the reasons apart: 403 for a Host that is not the server's, 405 for a method
  // other than GET on a file that exists, 404 for a target that is no file. Rows with a null type
  // leave the content type unchecked.
  const Case cases[] = {
      {http::verb::get, "/", Host(), 200, "text/html; charset=utf-8"},
      {http::verb::get, "/view.js", Host(), 200, "text/javascript; charset=utf-8"},
      {http::verb::get, "/view.css?v=2", Host(), 200, "text/css; charset=utf-8"},
      {http::verb::get, "/", "localhost:" + std::to_string(server_->port()), 200, "text/html; charset=utf-8"},
      {http::verb::get, "/../../etc/passwd", Host(), 404, nullptr},
      {http::verb::get, "/%2e%2e/%2e%2e/etc/passwd", Host(), 404, nullptr},
      {http::verb::get, "/live", Host(), 404, nullptr},  // without the upgrade
      {http::verb::post, "/", Host(), 405, nullptr},
      {http::verb::put, "/view.js", Host(), 405, nullptr},
      {http::verb::get, "/", "rebound.example:" + std::to_string(server_->port()), 403, nullptr},
      {http::verb::get, "/", "", 403, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " for " + c.host);
    const Reply reply = Request(c.method, c.target, c.host);
    EXPECT_EQ(reply.status, c.status);
    if (c.type) EXPECT_EQ(reply.contentType, c.type);
  }
}

TEST_F(ViewServerTest, OpensTheLiveSocketOnlyFromItsOwnPage) {
  const std::string port = std::to_string(server_->port());
  const struct {
    std::string origin;
    bool opens;
  } cases[] = {
      {PageOrigin(), true},
      {"http://evil.example", false},
      {"http://evil.example:" + port, false},
      {"http://localhost:" + port, false},  // the page was loaded from another name
      {"https://" + Host(), false},
      {"null", false},
      {"", false},
  };
  // 101 is the switch to the WebSocket protocol, 403 the refusal. Upgrade sends Host() as the Host
  // each time, so only the origin varies.
  for (const auto& c : cases) EXPECT_EQ(Upgrade(c.origin), c.opens ? 101u : 403u) << "Origin: " << c.origin;
}

TEST_F(ViewServerTest, AViewerSeesTheDevicesSamplesPerColumnAndChangesNothingElse) {
  Viewer viewer(PageOrigin());
  const nlohmann::json hello = viewer.NextText("hello");
  EXPECT_EQ(hello["serial"], "1234");
  EXPECT_EQ(hello["sources"][0]["channels"][7], "Headstage1/ai8");
  EXPECT_EQ(hello["sources"][1]["channels"], nlohmann::json({"PanelDigitalIO/port1", "PanelDigitalIO/port2"}));
  EXPECT_EQ(hello["sources"][1]["unsigned"], true);

  // 100 columns over 0.1 s: 25 rows each, taken from buckets of 8.
  viewer.Send(R"({"window": 0.1, "columns": 100})");
  nlohmann::json settings = viewer.NextText("settings");
  if (settings["columns"] != 100) settings = viewer.NextText("settings");  // the first is the default's
  ASSERT_EQ(settings["columns"], 100);
  // Frames carry this number too, which tells those with 100 columns from those of the default
  // settings.
  const std::uint32_t generation = settings["generation"];
  std::this_thread::sleep_for(300ms);
  // The frame is fetched before the figures because NextText discards the frames it passes over.
  std::optional<Frame> frame = viewer.NextFrame(generation);
  const nlohmann::json figures = viewer.NextText("figures");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->sections.size(), 3u);
  // Each kind at its own rate: the headstage's and the ports' at 25 kHz, the front panel's at
  // 30007.5 Hz; unsigned ports.
  const std::uint16_t lanes[3] = {8, 2, 32}, firstLanes[3] = {0, 8, 10};
  // Rows per column: 0.1 s * 25000 / 100 = 25, and 0.1 s * 30007.5 / 100 = 30.0075 for the front
  // panel, so there the columns do not start at even steps of rows.
  const double spans[3] = {25.0, 25.0, 0.1 * 40e6 / 1333 / 100};
  // Recomputes from the simulator's own functions what the device sent for a row. The result is 32
  // bits wide so that signed samples and the ports' unsigned ones up to 65535 both fit.
  const auto sample = [](std::uint16_t source, std::uint16_t stream, std::uint16_t lane, std::uint32_t rowZero,
                         std::uint64_t row) -> std::int32_t {
    // Cut to 32 bits so that the sum with rowZero wraps as a 32-bit timestamp does.
    const auto r = static_cast<std::uint32_t>(row);
    if (source == 0) return static_cast<std::int16_t>(tavrosim::StreamSample(stream, rowZero + r));
    if (source == 1) return tavrosim::StreamSample(stream, rowZero + r);
    // PanelSample goes by frame, while rowZero counts samples; hence the division before the row
    // is added.
    return static_cast<std::int16_t>(tavrosim::PanelSample(rowZero / tavrosim::kPanelFrameSamples + r, lane));
  };
  std::size_t checked = 0;
  for (const Section& s : frame->sections) {
    ASSERT_TRUE(figures["sources"][s.source].contains("rowZeroTimestamp"));
    const std::uint32_t rowZero = figures["sources"][s.source]["rowZeroTimestamp"];
    EXPECT_DOUBLE_EQ(s.span, spans[s.source]);
    EXPECT_EQ(s.lanes, lanes[s.source]);
    EXPECT_EQ(s.firstLane, firstLanes[s.source]);
    const tavro::StreamLayout& stream = traces_->sources()[s.source].streams[0];
    for (std::uint16_t lane = 0; lane < s.lanes; ++lane) {
      // Where a stream has one column, each lane is a stream of its own with its own id; otherwise
      // the lanes are columns of the first stream and share its id.
      const std::uint16_t id = traces_->sources()[s.source].streams[stream.columns == 1 ? lane : 0].id;
      // Every complete column: the rows of the buckets (8 rows at these spans) that start in it.
      for (std::uint16_t i = 0; i + 1 < s.columns; ++i) {
        const double c = s.firstColumn + i;
        // Both ends are rounded down to a bucket's start. With 25 rows per column, column 1 runs
        // from 25 / 8 * 8 = 24 up to 50 / 8 * 8 = 48, three buckets, while column 7 runs from 168
        // to 200, four.
        const auto from = static_cast<std::uint64_t>(std::floor(c * s.span)) / 8 * 8;
        const auto to = static_cast<std::uint64_t>(std::floor((c + 1) * s.span)) / 8 * 8;
        // Columns that reach past the rows the frame covers are not finished yet and cannot be
        // compared.
        if (from == to || to > s.rows) continue;
        // Both start outside the range of 16-bit samples, so the first row replaces them.
        std::int32_t min = 1 << 20, max = -(1 << 20);
        for (std::uint64_t r = from; r < to; ++r) {
          min = std::min(min, sample(s.source, id, lane, rowZero, r));
          max = std::max(max, sample(s.source, id, lane, rowZero, r));
        }
        const std::int16_t* got = &s.values[(std::size_t{lane} * s.columns + i) * 2];
        const bool isUnsigned = s.source == 1;
        // The frame stores every value as signed 16 bits; for the ports the same bits are read as
        // unsigned, so that -1 stands for 65535.
        ASSERT_EQ(isUnsigned ? static_cast<std::uint16_t>(got[0]) : got[0], min)
            << "source " << s.source << " lane " << lane << " column " << c;
        ASSERT_EQ(isUnsigned ? static_cast<std::uint16_t>(got[1]) : got[1], max)
            << "source " << s.source << " lane " << lane << " column " << c;
        ++checked;
      }
    }
  }
  // Guards against passing with nearly everything skipped above; 42 lanes of 99 columns would give
  // 4158.
  EXPECT_GT(checked, 500u);
  EXPECT_EQ(figures["lost"], 0);
  // 8 + 2 + 32 lanes, one entry for each.
  EXPECT_EQ(figures["lanes"].size(), 42u);

  // Refused settings are answered and change nothing; the frames go on.
  for (const char* bad : {R"({"page": 1})", R"({"rate": 1000})", "{", R"({"window": 0})"}) {
    // None of these may yield a new settings message: page 1 does not exist with these lanes, rate
    // is no setting of a viewer, the third is broken JSON and a window of 0 is too short.
    viewer.Send(bad);
    EXPECT_EQ(viewer.NextText("error").contains("error"), true) << bad;
  }
  // As text this message would be accepted, so the refusal can only come from its being binary.
  viewer.Send("{}", true);
  EXPECT_NE(viewer.NextText("error")["error"].get<std::string>().find("not binary"), std::string::npos);
  // Still the old generation, which shows that the refusals did not change the settings.
  EXPECT_TRUE(viewer.NextFrame(generation)) << "still viewing";

  // Paused: the picture holds, no frames come.
  viewer.Send(R"({"paused": true})");
  // The refused messages were answered with errors, so the next settings message is the one for
  // the pause.
  const std::uint32_t paused = viewer.NextText("settings")["generation"];
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    auto message = viewer.Next();
    // Other messages have to keep coming during the pause, so the connection is still alive.
    ASSERT_TRUE(message);
    // Frames made before the pause may still arrive, and their lower generation tells them apart.
    if (!message->first) EXPECT_LT(ParseFrame(message->second).generation, paused) << "a frame while paused";
  }

  // A message larger than any settings ends that viewer.
  viewer.Send(std::string(5000, ' '));
  bool ended = false;
  // Messages sent before the connection closed are read off first, until Next has nothing more to
  // give.
  for (const auto until = std::chrono::steady_clock::now() + kPatience; !ended && std::chrono::steady_clock::now() < until;)
    ended = !viewer.Next();
  EXPECT_TRUE(ended);
}

TEST_F(ViewServerTest, ServesAFewViewersAtOnceAndRefusesMore) {
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int i = 0; i < 3; ++i) {
    viewers.push_back(std::make_unique<Viewer>(PageOrigin()));
    // Waiting for the greeting makes sure each viewer has been let in before the next one, and the
    // fourth, tries.
    viewers.back()->NextText("hello");
  }
  EXPECT_EQ(Upgrade(PageOrigin()), 503u);
  // Generation 1 is that of the default settings, as these viewers sent none of their own.
  for (auto& v : viewers) EXPECT_TRUE(v->NextFrame(1)) << "each gets its frames";
}

TEST_F(ViewServerTest, AViewerTooSlowForItsFramesLosesFramesButNoColumnsOfItsPicture) {
  constexpr std::uint32_t kColumns = 200;
  // Used directly, without a server or socket, so that the test decides when a frame is taken. At
  // most 2 frames may wait.
  ViewerFrames frames(*traces_, 2);
  // 0.2 s over 200 columns is 1 ms each, or 25 rows of source 0.
  frames.Apply({0.2, kColumns, 0, false});
  std::map<std::uint64_t, int> shown;  // column of source 0 -> times sent
  std::size_t taken = 0;
  // After each frame the viewer takes, the window it shows is whole.
  const auto take = [&] {
    std::optional<std::string> bytes = frames.TakeFrame();
    if (!bytes) return false;
    ++taken;
    std::uint64_t head = 0;
    for (const Section& s : ParseFrame(*bytes).sections) {
      if (s.source != 0) continue;
      for (std::uint16_t i = 0; i < s.columns; ++i) ++shown[static_cast<std::uint64_t>(s.firstColumn) + i];
      head = static_cast<std::uint64_t>(s.firstColumn) + s.columns - 1;
    }
    // The picture is the last 200 columns up to head, so with head at 499 it is 300 to 499, but
    // nothing before the first column ever sent. The columns of a dropped frame therefore have to
    // arrive in a later one.
    for (std::uint64_t c = std::max(shown.begin()->first, head + 1 - kColumns); c <= head; ++c)
      EXPECT_TRUE(shown.count(c)) << "column " << c << " of the picture after frame " << taken << " never came";
    return true;
  };
  // Frames made at 30 a second and taken at 3.
  for (int i = 0; i < 30; ++i) {
    frames.MakeFrame();
    EXPECT_LE(frames.framesWaiting(), 2u);
    // Takes after the 10th, 20th and 30th frame, so most frames find the queue full.
    if (i % 10 == 9) take();
    std::this_thread::sleep_for(33ms);
  }
  // Empties the queue, so that every frame made has by now been either taken or dropped.
  while (take()) {
  }
  EXPECT_EQ(frames.framesMade(), 30u);
  EXPECT_EQ(frames.framesDropped(), 30u - taken);
  // Three frames are taken in the loop and at most one is left after it, so at least 26 are
  // dropped; the bound leaves some room.
  EXPECT_GE(frames.framesDropped(), 20u);
}

}  // namespace
}  // namespace tavrotool
