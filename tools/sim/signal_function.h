#pragma once
// The signal shapes tavro-sim can send in place of the sawtooth of sample_function.h (which stays
// the default, since it lets a client check every sample): sines, band-limited noise and spike
// trains of a known waveform at known times on a noise floor. Each is a function of a key and a
// sample index, so that a client (a filter, a spike detector, a test) can compute exactly what
// was sent. Header only, no dependencies.
//
// Keys and indices: a headstage stream's key is its stream identifier and its index n the
// stream's sample index (the time stamp of a datagram plus the sample's position in it). Input j
// (1 to 32) of the front panel has the key 6399 + j, and its index is the frame number f (the
// stream index / 32). The digital ports keep the sawtooth.
//
//   sine:   round(16384 sin(2 pi phase)), phase = fractional part of n (F0 + STEP (key mod 64)) / R
//   noise:  the sum of the white values w(key, n - k) for k = 0 to 7 (a moving sum of 8: a
//           low-pass whose first null is at R / 8), w(key, m) = the top 12 bits of
//           Mix(key << 32 | m) minus 2048, in -2048 to 2047; m is taken modulo 2^32
//   spikes: a spike of SpikeWaveform() at every onset, plus the noise divided by 8 (rounded
//           toward 0); in each slot s of P = round(R / RATE) samples one onset, at
//           s P + Mix(key << 32 | s) mod (P - 32)
// R is the stream's rate in samples (headstages) or frames (front panel) per second.
#include <cmath>
#include <cstdint>

namespace tavrosim {

constexpr double kSineAmplitude = 16384;
constexpr std::uint32_t kNoiseTaps = 8;
constexpr std::uint32_t kSpikeLength = 32;
constexpr std::uint32_t kPanelInputKey = 6399;  // + input 1 to 32

// SplitMix64's finaliser: a well-mixed 64-bit value of a 64-bit one.
constexpr std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline std::int16_t SineSample(std::uint32_t key, std::uint32_t n, double rate, double f0, double step) {
  const double cycles = static_cast<double>(n) * (f0 + step * (key % 64)) / rate;
  return static_cast<std::int16_t>(std::lround(kSineAmplitude * std::sin(2 * M_PI * (cycles - std::floor(cycles)))));
}

constexpr std::int32_t WhiteSample(std::uint32_t key, std::uint32_t m) {
  return static_cast<std::int32_t>(Mix(static_cast<std::uint64_t>(key) << 32 | m) >> 52) - 2048;
}

constexpr std::int16_t NoiseSample(std::uint32_t key, std::uint32_t n) {
  std::int32_t sum = 0;
  for (std::uint32_t k = 0; k < kNoiseTaps; ++k) sum += WhiteSample(key, n - k);
  return static_cast<std::int16_t>(sum);
}

// A spike 32 samples long (1.28 ms at 25 kHz): a trough of -8000 at sample 8, then a positive
// after-wave of 2500 at sample 16.
inline std::int16_t SpikeWaveform(std::uint32_t i) {
  const double trough = (i - 8.0) / 2.5, after = (i - 16.0) / 5.0;
  return static_cast<std::int16_t>(std::lround(-8000 * std::exp(-trough * trough) + 2500 * std::exp(-after * after)));
}

// Samples per slot (one spike each) at `spikesPerSecond`; at least two spikes' length.
inline std::uint32_t SpikePeriod(double rate, double spikesPerSecond) {
  const double period = std::round(rate / spikesPerSecond);
  return period < 2 * kSpikeLength ? 2 * kSpikeLength : period > 1e9 ? 1000000000u : static_cast<std::uint32_t>(period);
}

constexpr std::uint32_t SpikeOnset(std::uint32_t key, std::uint32_t slot, std::uint32_t period) {
  return slot * period + static_cast<std::uint32_t>(Mix(static_cast<std::uint64_t>(key) << 32 | slot) % (period - kSpikeLength));
}

inline std::int16_t SpikeSample(std::uint32_t key, std::uint32_t n, std::uint32_t period) {
  const std::uint32_t onset = SpikeOnset(key, n / period, period);
  const std::int32_t spike = n >= onset && n - onset < kSpikeLength ? SpikeWaveform(n - onset) : 0;
  return static_cast<std::int16_t>(spike + NoiseSample(key, n) / 8);
}

}  // namespace tavrosim
