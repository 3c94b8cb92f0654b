#pragma once
// A model of the rule by which the router accepts the datagrams of an owned stream, written from
// the rule's description rather than from the router, for the fuzz target and the soak to check
// the router against:
//   the first datagram after the stream is claimed or reset starts the stream;
//   0 ahead of the expected number continues it; 1 to 399 ahead continues after that many losses;
//   up to 100 behind is old or repeated: rejected;
//   anything further off is rejected too, but when the stream's very next datagram follows it,
//   that one starts the stream afresh (the device restarted its numbering), nothing counted lost.
#include <cstdint>

namespace tavrotest {

struct SequenceRuleModel {
  bool known = false;
  std::uint16_t expected = 0;
  bool restartArmed = false;
  std::uint16_t restartAt = 0;

  struct Verdict {
    bool accepted = false;
    bool continued = false;
    std::uint32_t lost = 0;
  };

  Verdict Judge(std::uint16_t sequence) {
    const bool restart = restartArmed && restartAt == sequence;
    restartArmed = false;
    Verdict verdict;
    if (!known || restart) {
      known = true;
      verdict.accepted = true;
    } else {
      const std::uint16_t gap = static_cast<std::uint16_t>(sequence - expected);
      if (gap >= 400) {
        if (gap < 65536 - 100) {
          restartArmed = true;
          restartAt = static_cast<std::uint16_t>(sequence + 1);
        }
        return verdict;
      }
      verdict.accepted = true;
      verdict.continued = gap == 0;
      verdict.lost = gap;
    }
    expected = static_cast<std::uint16_t>(sequence + 1);
    return verdict;
  }
};

}  // namespace tavrotest
