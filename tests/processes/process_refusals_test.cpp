// Every refusal of the three streaming processes: its exact text, and that the refused call
// changed nothing and sent nothing.
#include <cmath>
#include <limits>
#include <vector>

#include "process_test_support.h"
#include "streaming/digital_input_streaming.h"
#include "streaming/headstage_acquisition.h"
#include "streaming/panel_analog_input_acquisition.h"

namespace tavrotest {
namespace {

using namespace tavro;

// One row of a refusal table: `call` must fail with exactly `text`, and `what` labels the row in a
// failed expectation. The tests build these rows from lambdas that capture their local channels
// and acquisitions by reference, hand the table to ExpectRefusals, then look at RequestCodes to
// see that no request reached device one. The rows therefore must run while those locals are
// alive.
struct Refusal {
  const char* what;
  std::function<void()> call;
  std::string text;
};

// Runs the rows in order on the same objects, so each row relies on the earlier calls having
// changed nothing. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
void ExpectRefusals(const std::vector<Refusal>& refusals) {
  for (const Refusal& r : refusals) EXPECT_EQ(FailureOf(r.call), r.text) << r.what;
}

// Shared by the headstage, panel and digital tests: all three processes must give this same text
// when another one holds the channel.
constexpr const char* kInUse = "This channel is already in use by a different streaming operation";

class HeadstageRefusals : public ProcessTest {};

TEST_F(HeadstageRefusals, AddingChannelsAndStartingAndStopping) {
  auto first = Open(L"Headstage2", L"ai1");
  // A separate object for the same channel as `first`, so the duplicate row below passes only if
  // channels are compared by what they stand for, not by object address.
  auto again = Open(L"Headstage2", L"ai1");
  auto mcu = Open(L"Headstage1", L"ai1");
  auto elsewhere = Open(L"Headstage3", L"ai1");
  auto panel = Open(L"PanelAnalogInput", L"ai1-ai32");
  auto port = Open(L"PanelDigitalIO", L"port1");
  auto speaker = Open(L"AudioMonitorSpeaker", L"ao1");
  auto otherDevice = Open(DeviceTwo(), L"Headstage1", L"ai1");
  auto otherDevicePort = Open(DeviceTwo(), L"PanelDigitalIO", L"port1");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(first));
  // Never started: holding the slot 3 channel is enough to make it in use for `acquisition`.
  TavroHeadstageAcquisition owner(As<HeadstageChannel>(elsewhere));
  // From here on the record holds only what the calls under test send, which is what makes the
  // empty string below meaningful.
  one.ClearRequests();

  ExpectRefusals({
      {"headstage of another device", [&] { acquisition.AddChannel(*otherDevice); },
       "Channels within an analog acquisition must belong to the same device"},
      {"port of another device: the device is checked first", [&] { acquisition.AddChannel(*otherDevicePort); },
       "Channels within an analog acquisition must belong to the same device"},
      {"panel analog input", [&] { acquisition.AddChannel(*panel); }, "Channels of Headstage type are supported only"},
      {"digital port", [&] { acquisition.AddChannel(*port); }, "Channels of Headstage type are supported only"},
      {"speaker", [&] { acquisition.AddChannel(*speaker); }, "Channels of Headstage type are supported only"},
      {"the same channel through a second object", [&] { acquisition.AddChannel(*again); },
       "This channel has already been added to the acquisition"},
      {"a channel another acquisition owns", [&] { acquisition.AddChannel(*elsewhere); }, kInUse},
      {"a first channel another acquisition owns", [&] { TavroHeadstageAcquisition{As<HeadstageChannel>(elsewhere)}; },
       kInUse},
      {"stop while idle", [&] { acquisition.Stop(); }, "The acquisition is not running"},
  });
  EXPECT_EQ(RequestCodes(one), "");

  // Also shows that the refusals above left the acquisition idle and still open to new channels.
  acquisition.AddChannel(*mcu);  // the kinds mix freely
  acquisition.Start();
  std::vector<RecordedRequest> start = one.Requests();
  // ASSERT, because start[0] is read below and must be the G request.
  ASSERT_EQ(RequestCodes(one), "GR");
  // Only ai1 of slot 1 (identifier 0) and ai1 of slot 2 (identifier 960) were added.
  std::vector<std::uint8_t> expected(800, 0);
  // One bit per identifier, at byte id / 8 and bit id % 8: identifier 0 is bit 0 of byte 0.
  expected[0] = 0x01;
  // 960 / 8 = 120 with remainder 0, so bit 0 of byte 120. The whole payload is compared, so a bit
  // left behind by a refused channel would fail the test.
  expected[120] = 0x01;
  EXPECT_EQ(start[0].payload, expected);
  one.ClearRequests();

  // A free channel of the right kind and device, which leaves the running state as the only reason
  // to refuse it.
  auto late = Open(L"Headstage2", L"ai2");
  ExpectRefusals({
      {"start while running", [&] { acquisition.Start(); }, "The acquisition is already running"},
      {"add while running", [&] { acquisition.AddChannel(*late); },
       "Channels can not be added to an acquisition that is running"},
  });
  EXPECT_EQ(RequestCodes(one), "");
  acquisition.Stop();
  // The first stop took effect, so this one is refused before anything is sent: the record below
  // holds a single S.
  EXPECT_EQ(FailureOf([&] { acquisition.Stop(); }), "The acquisition is not running");
  EXPECT_EQ(RequestCodes(one), "S");
}

// The rows isolate the checks where they can: the speaker row has a valid destination, the
// headstage destination row a valid source. The source from device two is also not part of the
// acquisition, so its text shows that the device check comes before the membership check.
TEST_F(HeadstageRefusals, AudioMonitorRouting) {
  auto first = Open(L"Headstage2", L"ai1");
  auto notAdded = Open(L"Headstage2", L"ai2");
  auto speaker = Open(L"AudioMonitorSpeaker", L"ao1");
  auto otherSpeaker = Open(DeviceTwo(), L"AudioMonitorSpeaker", L"ao1");
  auto otherHeadstage = Open(DeviceTwo(), L"Headstage1", L"ai1");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(first));
  one.ClearRequests();

  ExpectRefusals({
      {"destination of another device", [&] { acquisition.ConnectAudioMonitor(*first, *otherSpeaker); },
       "Source and destination channels must belong to the same device"},
      {"source of another device", [&] { acquisition.ConnectAudioMonitor(*otherHeadstage, *speaker); },
       "Source and destination channels must belong to the same device"},
      {"speaker as source", [&] { acquisition.ConnectAudioMonitor(*speaker, *speaker); },
       "Source channel must be a Headstage channel"},
      {"headstage as destination", [&] { acquisition.ConnectAudioMonitor(*first, *notAdded); },
       "Destination channel must be an audio monitor channel"},
      {"source not acquired", [&] { acquisition.ConnectAudioMonitor(*notAdded, *speaker); },
       "Source channel does not belong to this acquisition"},
  });
  EXPECT_EQ(RequestCodes(one), "");
}

// A command the device refuses fails the call with the device's text and leaves the state as it
// was, so the call can simply be made again.
TEST_F(HeadstageRefusals, DeviceRefusalsLeaveTheStateForARetry) {
  auto first = Open(L"Headstage2", L"ai1");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(first));
  one.ClearRequests();
  // G still succeeds, so the start fails halfway, after the channel set was already sent.
  one.FailNext('R', '4', "Headstage not ready");
  EXPECT_EQ(FailureOf([&] { acquisition.Start(); }), "Headstage not ready");
  acquisition.Start();  // not running after the refusal: the whole start again
  // A refused request is recorded too: GR from the failed start, then GR again, because the retry
  // resends the channel set instead of going on from R.
  EXPECT_EQ(RequestCodes(one), "GRGR");
  one.ClearRequests();
  one.FailNext('S', '5', "Busy");
  EXPECT_EQ(FailureOf([&] { acquisition.Stop(); }), "Busy");
  acquisition.Stop();  // still running after the refusal
  EXPECT_EQ(RequestCodes(one), "SS");
}

// The device runs one headstage channel set: a second headstage acquisition of the session that
// started would replace the first one's set (G) and, stopping, stop both (S). It is refused while
// another runs, until that one stops or goes, even when its stop failed.
TEST_F(HeadstageRefusals, OneHeadstageAcquisitionOfTheDeviceRunsAtATime) {
  auto mcu = Open(L"Headstage1", L"ai1");
  auto slot2 = Open(L"Headstage2", L"ai1");
  auto slot3 = Open(L"Headstage3", L"ai1");
  auto otherDevice = Open(DeviceTwo(), L"Headstage1", L"ai1");
  TavroHeadstageAcquisition first(As<HeadstageChannel>(mcu));
  TavroHeadstageAcquisition second(As<HeadstageChannel>(slot2));
  // Held by pointer so that it can be destroyed in the middle of the test, while it still counts
  // as running.
  auto third = std::make_unique<TavroHeadstageAcquisition>(As<HeadstageChannel>(slot3));
  TavroHeadstageAcquisition elsewhere(As<HeadstageChannel>(otherDevice));
  first.Start();
  one.ClearRequests();

  ExpectRefusals({{"another of the device while the first runs", [&] { second.Start(); }, kOtherHeadstageAcquisitionRuns}});
  EXPECT_EQ(RequestCodes(one), "");
  elsewhere.Start();  // another device's headstages are its own
  elsewhere.Stop();

  first.Stop();
  second.Start();
  // S from `first`, then G and R from `second`. The start and stop of `elsewhere` went to device
  // two and do not show here.
  EXPECT_EQ(RequestCodes(one), "SGR");
  second.Stop();

  // One whose stop the device refused still runs; destroyed, even with its S refused again, it
  // holds the headstages no longer.
  third->Start();
  one.FailNext('S', '4', "Busy");
  EXPECT_EQ(FailureOf([&] { third->Stop(); }), "Busy");
  ExpectRefusals({{"while one whose stop was refused runs", [&] { first.Start(); }, kOtherHeadstageAcquisitionRuns}});
  // Armed again because the first refusal was used up by Stop(); this one meets the S that the
  // destructor sends.
  one.FailNext('S', '4', "Busy");
  third.reset();
  // Throws, and so fails the test, if the destroyed acquisition still held the headstages.
  first.Start();
  first.Stop();
}

TEST_F(HeadstageRefusals, FixedRateIgnoresAnyValue) {
  auto first = Open(L"Headstage2", L"ai1");
  TavroHeadstageAcquisition acquisition(As<HeadstageChannel>(first));
  // Zero, negative and not-a-number rates are accepted silently here, while the panel acquisition
  // refuses the same values.
  for (double rate : {1000.0, 0.0, -1.0, std::nan("")}) acquisition.SetSampleRate(rate);
  EXPECT_EQ(acquisition.SampleRate(), 25000.0);
  EXPECT_EQ(acquisition.SampleRateNum(), 25000u);
  EXPECT_EQ(acquisition.SampleRateDen(), 1u);
}

class PanelRefusals : public ProcessTest {};

TEST_F(PanelRefusals, EveryRefusalLeavesRateAndDeviceAlone) {
  auto channel = Open(L"PanelAnalogInput", L"ai1-ai32");
  auto second = Open(L"PanelAnalogInput", L"ai1-ai32");
  auto speaker = Open(L"AudioMonitorSpeaker", L"ao1");
  PanelAnalogInputAcquisition acquisition(As<PanelAnalogInputChannel>(channel));
  // Not exactly reachable: the rate is 40,000,000 divided by a whole number, and 40,000,000 /
  // 44,100 is about 907.03, so the divider becomes 907.
  acquisition.SetSampleRate(44100);
  one.ClearRequests();

  const std::string badRate = "Sample rate must be a finite number of hertz greater than zero";
  // The speaker gets the same text as the panel's own channel: a second channel is refused
  // whatever its kind.
  ExpectRefusals({
      {"its own channel again", [&] { acquisition.AddChannel(*channel); }, "Only one channel is supported on this device"},
      {"the speaker", [&] { acquisition.AddChannel(*speaker); }, "Only one channel is supported on this device"},
      {"audio monitor", [&] { acquisition.ConnectAudioMonitor(*channel, *speaker); },
       "Audio monitoring is not supported for front panel analog input"},
      {"a second acquisition", [&] { PanelAnalogInputAcquisition{As<PanelAnalogInputChannel>(second)}; }, kInUse},
      {"stop while idle", [&] { acquisition.Stop(); }, "The acquisition is not running"},
      {"rate 0", [&] { acquisition.SetSampleRate(0.0); }, badRate},
      {"negative rate", [&] { acquisition.SetSampleRate(-25000.0); }, badRate},
      {"infinite rate", [&] { acquisition.SetSampleRate(std::numeric_limits<double>::infinity()); }, badRate},
      {"rate not a number", [&] { acquisition.SetSampleRate(std::nan("")); }, badRate},
  });
  EXPECT_EQ(RequestCodes(one), "");
  // Still the fraction set by the 44100 call, so none of the bad rates was stored before being
  // refused.
  EXPECT_EQ(acquisition.SampleRateNum(), 40000000u);
  EXPECT_EQ(acquisition.SampleRateDen(), 907u);

  acquisition.Start();
  one.ClearRequests();
  // 25000 is a valid rate (40,000,000 / 1600), so only the running state can refuse it; had it
  // been taken, the denominator below would be 1600.
  ExpectRefusals({
      {"start while running", [&] { acquisition.Start(); }, "The acquisition is already running"},
      {"rate while running", [&] { acquisition.SetSampleRate(25000); },
       "Sample rate cannot be updated while acquisition is running"},
  });
  EXPECT_EQ(RequestCodes(one), "");
  EXPECT_EQ(acquisition.SampleRateDen(), 907u);
  // 40,000,000 / 907: the getter reports the rate really used, not the 44100 asked for.
  EXPECT_DOUBLE_EQ(acquisition.SampleRate(), 44101.43329658214);
}

TEST_F(PanelRefusals, DeviceRefusalsLeaveTheStateForARetry) {
  auto channel = Open(L"PanelAnalogInput", L"ai1-ai32");
  PanelAnalogInputAcquisition acquisition(As<PanelAnalogInputChannel>(channel));
  one.ClearRequests();
  one.FailNext('P', '4', "Panel busy");
  EXPECT_EQ(FailureOf([&] { acquisition.Start(); }), "Panel busy");
  acquisition.Start();
  one.FailNext('Q', '4', "Panel busy");
  EXPECT_EQ(FailureOf([&] { acquisition.Stop(); }), "Panel busy");
  acquisition.Stop();
  // Each refused request and its retry are both recorded. A start here is the single request P,
  // with no channel set before it as for headstages.
  EXPECT_EQ(RequestCodes(one), "PPQQ");
}

class DigitalRefusals : public ProcessTest {};

TEST_F(DigitalRefusals, AddingPortsAndStartingAndStopping) {
  auto port3 = Open(L"PanelDigitalIO", L"port3");
  auto port3Again = Open(L"PanelDigitalIO", L"port3");
  auto port5 = Open(L"PanelDigitalIO", L"port5");
  auto headstage = Open(L"Headstage2", L"ai1");
  auto panel = Open(L"PanelAnalogInput", L"ai1-ai32");
  auto otherDevicePort = Open(DeviceTwo(), L"PanelDigitalIO", L"port1");
  DigitalInputStreamingPanelDIO streaming(As<PanelDigitalIOChannel>(port3));
  // Held by pointer so that port 5 can be released later by destroying its owner.
  auto owner = std::make_unique<DigitalInputStreamingPanelDIO>(As<PanelDigitalIOChannel>(port5));
  one.ClearRequests();

  ExpectRefusals({
      {"port of another device", [&] { streaming.AddChannel(*otherDevicePort); },
       "Channels within a digital input streaming must belong to the same device"},
      {"headstage channel", [&] { streaming.AddChannel(*headstage); }, "Channels of PanelDigitalIO are supported only"},
      {"panel analog input", [&] { streaming.AddChannel(*panel); }, "Channels of PanelDigitalIO are supported only"},
      {"the same port through a second object", [&] { streaming.AddChannel(*port3Again); },
       "This channel has already been added to the streaming"},
      {"a port another streaming owns", [&] { streaming.AddChannel(*port5); }, kInUse},
      {"stop while idle", [&] { streaming.Stop(); }, "The streaming is not running"},
  });
  EXPECT_EQ(RequestCodes(one), "");
  // The refused port was not marked: once its owner is gone it can be added.
  owner.reset();
  // Throws if the refused attempt had left a mark on the port or if the destroyed owner had not
  // released it.
  streaming.AddChannel(*port5);

  streaming.Start();
  // One T starts the streaming although two ports were added.
  EXPECT_EQ(RequestCodes(one), "T");
  one.ClearRequests();
  // Nobody owns port 1, so the refusal below can only come from the streaming being active.
  auto port1 = Open(L"PanelDigitalIO", L"port1");
  ExpectRefusals({
      {"start while running", [&] { streaming.Start(); }, "The streaming is already running"},
      {"add while running", [&] { streaming.AddChannel(*port1); },
       "Channels can not be added to a streaming that is running"},
  });
  streaming.Stop();
  EXPECT_EQ(FailureOf([&] { streaming.Stop(); }), "The streaming is not running");
  // Only the successful stop reached the device; the refused start, add and second stop sent
  // nothing.
  EXPECT_EQ(RequestCodes(one), "U");
}

}  // namespace
}  // namespace tavrotest
