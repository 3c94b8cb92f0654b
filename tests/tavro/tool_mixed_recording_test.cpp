// One run of tavro record with headstage, digital and front-panel channels: one file of each
// kind, each verified sample for sample, each sidecar with the device's metadata and a time map
// that puts the rows on the host's time line, checked against the times at which the simulator
// says each datagram left.
//   .60.16 of the test network  a 64-channel headstage in slot 1 (serial 0a01); every datagram's
//          departure is written to TAVRO_DEPARTURES
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "recording_description.h"
#include "support/test_network.h"
#include "tool_process.h"

namespace tavrotooltest {
namespace {

using tavrotool::RecordingDescription;

const std::string kDevice = tavrotest::TestAddress(60, 16);
// How far a row's mapped host time may lie from the moment its datagram left, loosely, so that it
// holds under the sanitizers on a loaded machine too: a map at a wrong rate, or off by seconds,
// fails (a heavily loaded machine was seen to reach 0.113 s). The accuracy itself is measured by
// bench/run-time-map-bench (a fraction of a millisecond).
constexpr double kAccuracySeconds = 0.5;

RecordingDescription Sidecar(const std::string& name) {
  return tavrotool::DescriptionFromJson(ReadScratchFile(name + ".json"));
}

// "2026-12-18T20:01:02.123456Z" as microseconds since the epoch.
std::int64_t Microseconds(const std::string& iso) {
  std::tm t{};
  long fraction = 0;
  EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%6ldZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                        &t.tm_sec, &fraction),
            7)
      << iso;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&t)) * 1000000 + fraction;
}

struct Departure {
  std::uint32_t stream;
  std::uint32_t timestamp;
  std::int64_t departed;
};

std::vector<Departure> Departures() {
  std::vector<Departure> all;
  std::ifstream in(TAVRO_DEPARTURES);
  for (Departure d; in >> d.stream >> d.timestamp >> d.departed;) all.push_back(d);
  return all;
}

// Mapped host time minus departure for every datagram of the recording's streams, in seconds.
std::vector<double> MapErrors(const RecordingDescription& d, const std::vector<Departure>& departures) {
  std::vector<double> errors;
  const std::int64_t start = Microseconds(*d.startTime);
  for (const Departure& x : departures) {
    bool ours = false;
    for (const tavrotool::StreamRecord& s : d.streams) ours = ours || s.stream == x.stream;
    if (!ours) continue;
    const auto offset = static_cast<std::int32_t>(x.timestamp - *d.firstTimestamp);
    if (offset < 0) continue;
    const double row = static_cast<double>(offset) / d.ticksPerSample;
    if (row >= static_cast<double>(d.samplesWritten)) continue;
    const double mapped = static_cast<double>(start) / 1e6 + d.timeMap->offsetSeconds +
                          row / d.RateHz() * (1 + d.timeMap->driftPpm * 1e-6);
    errors.push_back(mapped - static_cast<double>(x.departed) / 1e6);
  }
  return errors;
}

TEST(ToolMixedRecording, OneRunWritesOneVerifiedFilePerKindOnOneTimeLine) {
  ToolRun run = RunTool({"record", kDevice, "Headstage1/ai1-8", "PanelDigitalIO/port1-6", "PanelAnalogInput", "--rate",
                         "10000", "--seconds", "2", "--out", "take"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Departure> departures = Departures();
  ASSERT_FALSE(departures.empty());

  struct Expected {
    const char* file;
    std::size_t channels;
    const char* kind;
    const char* sampleType;
    std::uint32_t rate;
    std::uint64_t rows;
  };
  const Expected files[] = {{"take.headstage.bin", 8, "headstage", "int16", 25000, 50000},
                            {"take.digital.bin", 6, "panel-digital-io", "uint16", 25000, 50000},
                            {"take.panel.bin", 32, "panel-analog-input", "int16", 10000, 20000}};
  double worst = 0;
  for (const Expected& e : files) {
    SCOPED_TRACE(e.file);
    ToolRun verify = RunTool({"verify", e.file});
    EXPECT_EQ(verify.status, 0) << verify.err;
    RecordingDescription d = Sidecar(e.file);
    EXPECT_EQ(d.version, 2);
    EXPECT_FALSE(d.toolVersion.empty());
    EXPECT_EQ(d.dataFile, e.file);
    EXPECT_EQ(d.deviceSerial, "1234");
    EXPECT_EQ(d.protocolVersion, 0u);
    EXPECT_EQ(d.headstages, (std::vector<tavrotool::HeadstageRecord>{{"Headstage1", "64-channel headstage", "0a01"}}));
    EXPECT_EQ(d.kind, e.kind);
    EXPECT_EQ(d.sampleType, e.sampleType);
    EXPECT_EQ(d.rateNumerator, e.rate);
    EXPECT_EQ(d.rateDenominator, 1u);
    EXPECT_EQ(d.channels.size(), e.channels);
    EXPECT_EQ(d.samplesWritten, e.rows);
    EXPECT_EQ(d.stoppedBy, "duration");
    EXPECT_TRUE(d.complete);
    ASSERT_TRUE(d.startTime);
    EXPECT_TRUE(std::regex_match(*d.startTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"))) << *d.startTime;
    ASSERT_TRUE(d.timeMap);
    EXPECT_LT(std::abs(d.timeMap->driftPpm), 1000) << "one machine's clock against itself";

    std::vector<double> errors = MapErrors(d, departures);
    ASSERT_GT(errors.size(), 10u);
    double fileWorst = 0;
    for (double error : errors) fileWorst = std::max(fileWorst, std::abs(error));
    std::printf("%s: %zu datagrams, mapped host times within %.3f ms of their departure\n", e.file, errors.size(), fileWorst * 1e3);
    worst = std::max(worst, fileWorst);
  }
  EXPECT_LT(worst, kAccuracySeconds) << "rows sent at one moment lie within twice this of each other";

  // The headstage channels in file order, with their streams.
  RecordingDescription headstage = Sidecar("take.headstage.bin");
  EXPECT_EQ(headstage.channels[1].name, "Headstage1/ai2");
  EXPECT_EQ(headstage.channels[1].stream, 322);
  EXPECT_EQ(headstage.streams[1].stream, 322);
}

TEST(ToolMixedRecording, RefusesWhatOneRunCannotRecord) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"Headstage3/ai1", "PanelDigitalIO/port1", "--seconds", "1", "--out", "lacking"}, 1, "no headstage in slot 3"},
      {{"Headstage1/ai1", "PanelDigitalIO/port1", "--seconds", "1", "--out", "-", "--sidecar", "s.json"}, 2,
       "--out - takes one kind of channels"},
      {{"Headstage1/ai1", "PanelDigitalIO/port1", "--seconds", "1", "--out", "x", "--sidecar", "s.json"}, 2,
       "--sidecar names one sidecar"},
      {{"Headstage1/ai1", "PanelDigitalIO/port1", "--rate", "1000", "--seconds", "1", "--out", "x"}, 2, "fixed at 25000 Hz"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"record", kDevice};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
  EXPECT_FALSE(ScratchFileExists("lacking.headstage.bin")) << "a refused recording leaves no file behind";
}

}  // namespace
}  // namespace tavrotooltest
