// The speaker volume: validated, sent as a whole percentage, remembered by the session.
#include <cmath>
#include <limits>

#include "module_test_support.h"
#include "modules/tavro_speaker.h"

namespace tavrotest {
namespace {

class SpeakerTest : public ModuleTest {
 protected:
  // The cast yields a second pointer to the same object, so release() drops the first owner before
  // the new one takes over.
  std::unique_ptr<tavro::TavroSpeaker> OpenSpeaker() {
    auto module = device->OpenModule(L"AudioMonitorSpeaker");
    auto* speaker = dynamic_cast<tavro::TavroSpeaker*>(module.get());
    EXPECT_NE(speaker, nullptr);
    module.release();
    return std::unique_ptr<tavro::TavroSpeaker>(speaker);
  }
};

TEST_F(SpeakerTest, StoresTheRoundedLevelAndSharesIt) {
  struct Case {
    double volume;
    unsigned level;
    double readBack;
  };
  auto first = OpenSpeaker();
  auto second = OpenSpeaker();
  // Written through one object and read through the other and the device, so the value must be
  // held by the session. The level is 100 times the volume, rounded: 0.555 gives 56 and reads back
  // as 0.56, 0.004 gives 0.
  for (const Case& c : {Case{0.5, 50, 0.5}, Case{0.555, 56, 0.56}, Case{0.004, 0, 0.0}, Case{1.0, 100, 1.0},
                        Case{0.0, 0, 0.0}}) {
    SCOPED_TRACE(c.volume);
    first->SetVolume(c.volume);
    EXPECT_EQ(sim.State().speakerLevel, c.level);
    EXPECT_DOUBLE_EQ(second->Volume(), c.readBack);
    EXPECT_DOUBLE_EQ(device->speakerVolume(), c.readBack);
  }
}

TEST_F(SpeakerTest, RefusesVolumesOutOfRangeWithoutSending) {
  auto speaker = OpenSpeaker();
  speaker->SetVolume(0.3);
  sim.ClearRequests();
  // 1.0000001 and -0.0000001 would round to valid levels, so the range is checked before rounding.
  // NaN makes every ordered comparison false, so a test for below 0 or above 1 would let it
  // through.
  for (double volume : {1.0000001, -0.1, -0.0000001, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(volume);
    EXPECT_EQ(FailureOf([&] { speaker->SetVolume(volume); }), "Invalid speaker volume (must be between 0.0 and 1.0)");
  }
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_DOUBLE_EQ(speaker->Volume(), 0.3);
}

TEST_F(SpeakerTest, AFailedSetKeepsThePreviousVolume) {
  auto speaker = OpenSpeaker();
  speaker->SetVolume(0.4);
  sim.FailNext('W', '4', "Speaker fault");
  EXPECT_EQ(FailureOf([&] { speaker->SetVolume(0.9); }), "Speaker fault");
  EXPECT_DOUBLE_EQ(speaker->Volume(), 0.4);
  // No reply arrives here, so the session keeps the last confirmed volume.
  sim.CloseConnectionBeforeReply('W');
  EXPECT_EQ(FailureOf([&] { speaker->SetVolume(0.9); }), "TCP connection was closed unexpectedly by Tavro");
  EXPECT_DOUBLE_EQ(speaker->Volume(), 0.4);
}

// The session reports only what it has set itself, whatever level the device has.
TEST_F(SpeakerTest, AFreshSessionReportsZero) {
  device->SetSpeakerVolume(0.7);
  // Ends the old session first; the assignment alone would build the new one while it was still
  // open.
  device.reset();
  device = std::make_unique<tavro::TavroDevice>(kModuleDevice.c_str(), tavro::kDevicePort, tavro::kDevicePort);
  EXPECT_EQ(sim.State().speakerLevel, 70u);
  EXPECT_EQ(OpenSpeaker()->Volume(), 0.0);
}

}  // namespace
}  // namespace tavrotest
