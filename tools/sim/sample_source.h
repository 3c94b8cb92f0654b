#pragma once
// Where the samples of the simulated streams come from, when not from the sawtooth of
// sample_function.h: a signal shape of signal_function.h (--signal), or a recording played back
// (--play). A source is made once, before the simulator starts, and only read afterwards, so the
// streaming thread may use it without a lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrosim {

class SampleSource {
 public:
  // A spike that a datagram carries: its key and onset index (see signal_function.h).
  using OnsetSink = std::function<void(std::uint32_t key, std::uint32_t index)>;

  virtual ~SampleSource() = default;
  // `count` samples of `stream` from its sample index `first` on, as they stand on the wire (the
  // front panel's frames interleaved). `panelFrameRate`: the front panel's frames per second.
  virtual void Fill(std::uint32_t stream, std::uint32_t first, std::size_t count, double panelFrameRate,
                    std::uint16_t* out) const = 0;
  // The spikes whose onset lies within those samples; nothing for sources without spikes.
  virtual void Onsets(std::uint32_t stream, std::uint32_t first, std::size_t count, double panelFrameRate,
                      const OnsetSink& sink) const {
    (void)stream, (void)first, (void)count, (void)panelFrameRate, (void)sink;
  }
  // Samples per second of each headstage stream.
  virtual double HeadstageRate() const { return 25000.0; }
};

// --signal SHAPE: "sawtooth" (none: the default path), "sine[:F0[:STEP]]" (Hz, default 100 and
// 0), "noise", "spikes[:RATE]" (spikes per second and channel, default 20). Throws
// std::invalid_argument naming what is wrong.
std::shared_ptr<const SampleSource> MakeSignal(const std::string& shape);

}  // namespace tavrosim
