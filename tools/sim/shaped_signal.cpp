// The signal shapes of signal_function.h as a sample source.
#include <stdexcept>
#include <vector>

#include "sim/sample_function.h"
#include "sim/sample_source.h"
#include "sim/signal_function.h"

namespace tavrosim {
namespace {

// Has to equal SampleSource::HeadstageRate, which ShapedSignal does not override; otherwise sine
// frequencies and spike rates would be off.
constexpr double kHeadstageRate = 25000.0;

enum class Shape { Sine, Noise, Spikes };

// Computes each sample from its stream and index alone and keeps no running state, so the values
// do not depend on how a stream is cut into datagrams.
class ShapedSignal : public SampleSource {
 public:
  ShapedSignal(Shape shape, double first, double second) : shape_(shape), first_(first), second_(second) {}

  void Fill(std::uint32_t stream, std::uint32_t index, std::size_t count, double panelFrameRate,
            std::uint16_t* out) const override {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t n = index + static_cast<std::uint32_t>(i);
      if (stream >= kFirstDigitalStreamId) {
        out[i] = StreamSample(stream, n);  // the digital ports keep the sawtooth
      } else if (stream == kPanelAnalogStreamId) {
        // PanelInputAtWirePosition counts inputs from 0, the keys from 1. Sample 37 is wire
        // position 5 of frame 1, which carries input 9 + 1 = 10, key 6409.
        const std::uint32_t input = PanelInputAtWirePosition(n % kPanelFrameSamples) + 1;
        out[i] = static_cast<std::uint16_t>(Sample(kPanelInputKey + input, n / kPanelFrameSamples, panelFrameRate));
      } else {
        out[i] = static_cast<std::uint16_t>(Sample(stream, n, kHeadstageRate));
      }
    }
  }

  void Onsets(std::uint32_t stream, std::uint32_t index, std::size_t count, double panelFrameRate,
              const OnsetSink& sink) const override {
    // An empty range must leave here, since count - 1 below would wrap around.
    if (shape_ != Shape::Spikes || count == 0 || stream >= kFirstDigitalStreamId) return;
    if (stream != kPanelAnalogStreamId) {
      Report(stream, index, index + static_cast<std::uint32_t>(count - 1), kHeadstageRate, sink);
      return;
    }
    // A frame's spikes are told by the datagram that carries the frame's first sample.
    const std::uint32_t firstFrame = (index + kPanelFrameSamples - 1) / kPanelFrameSamples;
    const std::uint32_t lastFrame = (index + static_cast<std::uint32_t>(count) - 1) / kPanelFrameSamples;
    // True when no frame starts within the samples. Index 40 with 10 samples gives frames 2 to 1,
    // so nothing is reported; with 64 samples it gives frames 2 to 3, which start at 64 and 96.
    if (firstFrame > lastFrame) return;
    for (std::uint32_t input = 1; input <= kPanelFrameSamples; ++input)
      Report(kPanelInputKey + input, firstFrame, lastFrame, panelFrameRate, sink);
  }

 private:
  std::int16_t Sample(std::uint32_t key, std::uint32_t n, double rate) const {
    switch (shape_) {
      case Shape::Sine: return SineSample(key, n, rate, first_, second_);
      case Shape::Noise: return NoiseSample(key, n);
      case Shape::Spikes: return SpikeSample(key, n, SpikePeriod(rate, first_));
    }
    return 0;
  }

  // The onsets of `key` within its indices `from` to `to`.
  void Report(std::uint32_t key, std::uint32_t from, std::uint32_t to, double rate, const OnsetSink& sink) const {
    // The same period as in Sample, so that the reported onsets are those of the spikes actually
    // sent.
    const std::uint32_t period = SpikePeriod(rate, first_);
    // Visits every slot the range touches. At 25000 Hz and 20 spikes per second the period is
    // 1250, so indices 2400 to 2700 touch slots 1 and 2. The onset of an outer slot may lie
    // outside the range, hence the test before the sink is called.
    for (std::uint32_t slot = from / period, last = to / period;; ++slot) {
      const std::uint32_t onset = SpikeOnset(key, slot, period);
      if (onset >= from && onset <= to) sink(key, onset);
      if (slot == last) break;
    }
  }

  Shape shape_;
  double first_;   // sine: F0; spikes: the rate
  double second_;  // sine: STEP
};

double Frequency(const std::string& text, const std::string& shape) {
  std::size_t end = 0;
  // Stays -1 when stod throws. Empty text needs this: end and size are then both 0, and only the
  // negative value gets it refused.
  double value = -1;
  try {
    value = std::stod(text, &end);
  } catch (const std::exception&) {
  }
  // Comparing end with the size refuses trailing characters such as "100x"; the negated comparison
  // also refuses "nan".
  if (end != text.size() || !(value >= 0) || value > 1e6)
    throw std::invalid_argument("--signal " + shape + ": '" + text + "' is not a number of Hz from 0 to 1000000");
  return value;
}

}  // namespace

// Splits the option at its colons and picks the shape by name and number of parts.
std::shared_ptr<const SampleSource> MakeSignal(const std::string& option) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    std::size_t colon = option.find(':', at);
    // Without a further colon the length is huge and substr stops at the end of the text. A
    // trailing colon yields an empty part, which Frequency refuses.
    parts.push_back(option.substr(at, colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  const std::string& shape = parts[0];
  // Null stands for the sawtooth, so callers must check the result before using it.
  if (shape == "sawtooth" && parts.size() == 1) return nullptr;
  if (shape == "noise" && parts.size() == 1) return std::make_shared<ShapedSignal>(Shape::Noise, 0, 0);
  if (shape == "sine" && parts.size() <= 3) {
    return std::make_shared<ShapedSignal>(Shape::Sine, parts.size() > 1 ? Frequency(parts[1], shape) : 100,
                                          parts.size() > 2 ? Frequency(parts[2], shape) : 0);
  }
  if (shape == "spikes" && parts.size() <= 2) {
    const double rate = parts.size() > 1 ? Frequency(parts[1], shape) : 20;
    // Frequency accepts 0, which suits a sine, but SpikePeriod divides by this rate.
    if (rate <= 0) throw std::invalid_argument("--signal spikes: the rate must be greater than 0");
    return std::make_shared<ShapedSignal>(Shape::Spikes, rate, 0);
  }
  // Also reached by a known shape with too many parts, such as "noise:1".
  throw std::invalid_argument("--signal takes sawtooth, sine[:F0[:STEP]], noise or spikes[:RATE], not '" + option + "'");
}

}  // namespace tavrosim
