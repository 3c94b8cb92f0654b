// The signal shapes the simulator sends in place of the sawtooth: every sample of headstage and
// front-panel datagrams against its formula, what the formulas promise (the sine's amplitude,
// the noise's low-pass, spikes where the truth says), and the truth a detector is checked
// against.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "free_address.h"
#include "raw_client.h"
#include "sim/sample_function.h"
#include "sim/signal_function.h"
#include "sim/simulator.h"

// A namespace of its own: the simulator's tests are built as one unit.
namespace signaltest {
namespace {

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Cat;
using tavrosim::SampleSource;

const std::string kClient = tavrotest::TestAddress(10, 7);
constexpr double kHeadstageRate = 25000;
constexpr std::uint32_t kDatagrams = 40;  // per stream: 1.19 s of samples

std::uint32_t Be32(const Bytes& d, std::size_t at) {
  return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

std::int16_t SampleAt(const Bytes& d, std::size_t i) { return static_cast<std::int16_t>(d[12 + 2 * i] | d[13 + 2 * i] << 8); }

// The samples of each key (a headstage stream, or 6399 + a front-panel input) in index order, as
// a client reorders them, from a simulator sending `shape`; and the spikes it said it sent.
struct Received {
  std::map<std::uint32_t, std::vector<std::int16_t>> samples;
  std::set<std::pair<std::uint32_t, std::uint32_t>> truth;
  double panelFrameRate = 0;
};

Received Receive(const std::string& shape) {
  tavrosim::SimulatorConfig config;
  config.data.source = tavrosim::MakeSignal(shape);
  std::unique_ptr<tavrosim::Simulator> sim = simtest::StartOnFreeAddress(config, 161, 190);
  Received got;
  std::mutex truthLock;
  sim->SetTruthLog([&](const std::string& line) {
    unsigned key = 0, index = 0;
    if (std::sscanf(line.c_str(), "%u %u", &key, &index) != 2) return;  // "# start KIND"
    std::lock_guard<std::mutex> hold(truthLock);
    got.truth.insert({key, index});
  });
  got.panelFrameRate = 40e6 / (tavrosim::DeviceState{}.dividerMinusOne + 1.0);
  simtest::Tcp control{sim->Address()};
  simtest::Udp data{kClient};
  auto command = [&](const Bytes& request) {
    control.Send(request);
    EXPECT_EQ(control.Read(5), (Bytes{'2', '0', 'O', 'K', 0})) << request[0];
  };
  Bytes set(800, 0);
  for (std::uint32_t id : {320u, 383u}) set[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
  command(Cat({'G'}, set));
  command({'R'});
  command({'P'});
  data.SendTo({0x03}, sim->Address());
  data.SendTo({0x01}, sim->Address());
  std::map<std::uint32_t, std::uint32_t> datagrams;
  simtest::Udp::Datagram d;
  while ((datagrams[320] < kDatagrams || datagrams[383] < kDatagrams || datagrams[6400] < kDatagrams) && data.Receive(d, 2s)) {
    const std::uint32_t stream = Be32(d.bytes, 8), first = Be32(d.bytes, 4);
    if (datagrams[stream]++ >= kDatagrams) continue;
    const std::size_t count = (d.bytes.size() - 12) / 2;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t n = first + static_cast<std::uint32_t>(i);
      if (stream != tavrosim::kPanelAnalogStreamId) {
        EXPECT_EQ(got.samples[stream].size(), n) << "in order, none lost";
        got.samples[stream].push_back(SampleAt(d.bytes, i));
        continue;
      }
      // Wire position p of a frame carries input PanelInputAtWirePosition(p) + 1.
      const std::uint32_t input = tavrosim::PanelInputAtWirePosition(n % 32) + 1;
      got.samples[tavrosim::kPanelInputKey + input].push_back(SampleAt(d.bytes, i));
    }
  }
  return got;
}

TEST(Signals, EverySampleOfEveryShapeIsItsFormula) {
  struct Case {
    const char* shape;
    std::function<std::int16_t(std::uint32_t key, std::uint32_t n, double rate)> formula;
  };
  const Case cases[] = {
      {"sine:250:10", [](std::uint32_t key, std::uint32_t n, double rate) { return tavrosim::SineSample(key, n, rate, 250, 10); }},
      {"noise", [](std::uint32_t key, std::uint32_t n, double) { return tavrosim::NoiseSample(key, n); }},
      {"spikes:40", [](std::uint32_t key, std::uint32_t n, double rate) {
         return tavrosim::SpikeSample(key, n, tavrosim::SpikePeriod(rate, 40));
       }},
  };
  for (const Case& c : cases) {
    Received got = Receive(c.shape);
    ASSERT_EQ(got.samples.size(), 2u + 32) << c.shape << ": two headstage streams and 32 front-panel inputs";
    for (const auto& [key, samples] : got.samples) {
      const double rate = key > tavrosim::kPanelInputKey ? got.panelFrameRate : kHeadstageRate;
      ASSERT_GE(samples.size(), 700u) << c.shape << " " << key;
      for (std::uint32_t n = 0; n < samples.size(); ++n)
        ASSERT_EQ(samples[n], c.formula(key, n, rate)) << c.shape << ", key " << key << ", index " << n;
    }
  }
}

TEST(Signals, TheFormulasAreWhatTheirNamesPromise) {
  // A sine of F0 + STEP (key mod 64): key 320 is 320 mod 64 = 0, key 383 is 63.
  for (auto [key, hz] : {std::pair{320u, 250.0}, std::pair{383u, 250.0 + 63 * 10}}) {
    std::int16_t top = 0;
    std::uint32_t crossings = 0;
    for (std::uint32_t n = 0; n < 25000; ++n) {
      top = std::max(top, tavrosim::SineSample(key, n, kHeadstageRate, 250, 10));
      crossings += tavrosim::SineSample(key, n, kHeadstageRate, 250, 10) < 0 && tavrosim::SineSample(key, n + 1, kHeadstageRate, 250, 10) >= 0;
    }
    EXPECT_EQ(top, 16384) << key;
    EXPECT_NEAR(crossings, hz, 1) << key << ": one upward crossing per cycle in a second";
  }
  // Noise: zero mean, and low-pass: neighbouring samples share 7 of their 8 white values.
  double sum = 0, square = 0, lagged = 0;
  for (std::uint32_t n = 8; n < 100008; ++n) {
    const double x = tavrosim::NoiseSample(320, n), next = tavrosim::NoiseSample(320, n + 1);
    sum += x, square += x * x, lagged += x * next;
  }
  EXPECT_NEAR(sum / 100000, 0, 100) << "three standard errors";
  EXPECT_NEAR(lagged / square, 7.0 / 8, 0.02);
  EXPECT_NE(tavrosim::NoiseSample(320, 1000), tavrosim::NoiseSample(322, 1000)) << "each key its own noise";
  // Spikes: one per slot, the waveform's trough at onset + 8 well below the noise floor.
  EXPECT_EQ(tavrosim::SpikeWaveform(8), -8000 + std::lround(2500 * std::exp(-64.0 / 25)));
  const std::uint32_t period = tavrosim::SpikePeriod(kHeadstageRate, 40);
  EXPECT_EQ(period, 625u);
  for (std::uint32_t slot = 0; slot < 100; ++slot) {
    const std::uint32_t onset = tavrosim::SpikeOnset(320, slot, period);
    EXPECT_GE(onset, slot * period);
    EXPECT_LE(onset + tavrosim::kSpikeLength, (slot + 1) * period) << "a spike never crosses into the next slot";
    EXPECT_LT(tavrosim::SpikeSample(320, onset + 8, period), -5000) << "-7807 and at most 2047 of noise";
  }
}

TEST(Signals, TheTruthListsEverySpikeSentWhereADetectorFindsIt) {
  Received got = Receive("spikes:40");
  for (const auto& [key, samples] : got.samples) {
    // A plain threshold detector: the first sample of each excursion below -4000 lies a few
    // samples before the trough, which is 8 after the onset the truth gives. Every spike found
    // is in the truth, and every spike of the truth that was received whole is found.
    std::set<std::uint32_t> truth, found;
    for (const auto& [k, index] : got.truth) {
      if (k == key) truth.insert(index);
    }
    for (std::uint32_t n = 1; n < samples.size(); ++n) {
      if (samples[n] < -4000 && samples[n - 1] >= -4000) found.insert(n);
    }
    auto near = [](const std::set<std::uint32_t>& set, std::uint32_t from, std::uint32_t to) {
      auto at = set.lower_bound(from);
      return at != set.end() && *at <= to;
    };
    for (std::uint32_t n : found) EXPECT_TRUE(near(truth, n - 12, n)) << "key " << key << ": a spike at " << n << " the truth does not list";
    std::size_t whole = 0;
    for (std::uint32_t onset : truth) {
      if (onset + tavrosim::kSpikeLength > samples.size()) continue;
      ++whole;
      EXPECT_TRUE(near(found, onset, onset + 12)) << "key " << key << ": the spike at " << onset << " was not found";
    }
    const double rate = key > tavrosim::kPanelInputKey ? got.panelFrameRate : kHeadstageRate;
    EXPECT_NEAR(whole, samples.size() / rate * 40, 2) << "key " << key << ": 40 spikes a second";
  }
}

}  // namespace
}  // namespace signaltest
