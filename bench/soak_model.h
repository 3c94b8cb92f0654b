#pragma once
// The soak's expectation for one stream of one round: the datagrams the simulator put on the wire
// (its fault plan applied datagram by datagram, as its data_faults.h describes the faults), and
// what the router makes of them (support/sequence_rule_model.h): the datagrams it accepts, with
// their samples, and those it refuses as repeated or old.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/data_faults.h"
#include "support/sequence_rule_model.h"

namespace tavrosoak {

struct Arrival {
  std::uint32_t timestamp = 0;
  std::uint16_t sequence = 0;
  bool continued = false;
  std::uint32_t samples = 0;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};

struct StreamPlan {
  std::uint32_t stream;
  std::size_t samplesPerDatagram;
  std::uint16_t startSequence;
  const std::vector<tavrosim::DataFault>& faults;
  // Samples of one row: a datagram that does not carry whole rows fails as a receive (the
  // front-panel block's frames of 32).
  std::size_t rowSamples = 1;
};

struct Outcome {
  std::vector<Arrival> accepted;
  std::uint64_t lost = 0;
  // Datagrams that fail one receive each: too long for a receive buffer, or (routed, then refused
  // by the fetch) not whole rows.
  std::uint64_t oversize = 0;
  std::uint64_t refusedSamples = 0;  // samples of the datagrams refused as repeated or old
  bool reachedSent = true;      // false when no number of datagrams gives exactly the count sent
};

// The outcome when the stream's first datagrams up to the smallest number that puts `sent`
// datagrams on the wire were made (a datagram held back by a swap at the stop is never sent).
inline Outcome Replay(const StreamPlan& plan, std::uint64_t sent) {
  using tavrosim::DataFaultKind;
  struct Wire {
    bool valid;
    bool oversize;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::uint32_t samples;
  };
  std::vector<Wire> wire;
  std::optional<Wire> held;
  std::uint16_t sequence = plan.startSequence;
  std::uint32_t sampleIndex = 0;
  constexpr std::size_t kHeader = 12;
  for (std::uint64_t k = 0; wire.size() < sent && k < 100000000; ++k) {
    for (const auto& f : plan.faults) {
      if (f.kind == DataFaultKind::RestartSequence && f.Selects(plan.stream, k)) sequence = plan.startSequence;
    }
    Wire w{true, false, sequence, sampleIndex, 0};
    std::size_t length = kHeader + 2 * plan.samplesPerDatagram;
    std::uint32_t carried = static_cast<std::uint32_t>(plan.samplesPerDatagram);
    bool drop = false, duplicate = false, swap = false;
    std::optional<std::size_t> truncate;
    for (const auto& f : plan.faults) {
      if (!f.Selects(plan.stream, k)) continue;
      switch (f.kind) {
        case DataFaultKind::Drop: drop = true; break;
        case DataFaultKind::Duplicate: duplicate = true; break;
        case DataFaultKind::Swap: swap = true; break;
        case DataFaultKind::Truncate: truncate = f.value; break;
        case DataFaultKind::Version: w.valid = w.valid && f.value == 0x80; break;
        case DataFaultKind::Marker: w.valid = false; break;
        case DataFaultKind::PayloadType: w.valid = w.valid && f.value >= 0x60 && f.value <= 0x62; break;
        case DataFaultKind::StreamId: w.valid = w.valid && f.value == plan.stream; break;
        case DataFaultKind::Oversize:
          length = f.value;
          carried = static_cast<std::uint32_t>((f.value - kHeader + 1) / 2);
          break;
        case DataFaultKind::RestartSequence: break;
      }
    }
    if (truncate && *truncate < length) length = *truncate;
    if (length < kHeader + 2) w.valid = false;
    if (length > 1500) w.oversize = true;
    w.samples = static_cast<std::uint32_t>((length - std::min(length, kHeader)) / 2);
    ++sequence;
    sampleIndex += carried;
    if (drop) {
    } else if (swap && !held) {
      held = w;
      continue;
    } else {
      wire.push_back(w);
      if (duplicate) wire.push_back(w);
    }
    if (held) {
      wire.push_back(*held);
      held.reset();
    }
  }
  Outcome outcome;
  outcome.reachedSent = wire.size() == sent;
  tavrotest::SequenceRuleModel rule;
  for (const Wire& w : wire) {
    if (w.oversize) {
      ++outcome.oversize;
      continue;
    }
    if (!w.valid) continue;
    const tavrotest::SequenceRuleModel::Verdict verdict = rule.Judge(w.sequence);
    if (!verdict.accepted) {
      outcome.refusedSamples += w.samples;
      continue;
    }
    outcome.lost += verdict.lost;
    if (w.samples % plan.rowSamples != 0) {
      ++outcome.oversize;  // routed, then refused by the fetch
      continue;
    }
    outcome.accepted.push_back({w.timestamp, w.sequence, verdict.continued, w.samples});
  }
  return outcome;
}

}  // namespace tavrosoak
