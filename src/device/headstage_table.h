#pragma once
// The device's headstage table: the 70-byte payload of the inventory reply, ten 7-byte records
// for slots 1 to 10 in order. Record layout: serial (2 bytes, little-endian), 2 bytes not used,
// type, status, ready flag.
#include <array>
#include <cstdint>

#include "device/control_commands.h"

namespace tavro {

using HeadstageTable = std::array<std::uint8_t, kInventoryPayloadBytes>;

constexpr int kHeadstageRecordBytes = 7;

enum HeadstageType : std::uint8_t {
  kHeadstageMCUType = 1,
  kHeadstage64Type = 2,
  kHeadstageMCUType2 = 3,  // also a microcontroller headstage
};

constexpr std::uint8_t kHeadstageReadyStatus = 0x11;

struct HeadstageRecord {
  std::uint16_t serial;
  std::uint8_t type;
  std::uint8_t status;
  std::uint8_t ready;

  // A headstage of a known kind sits in the slot (ready or not).
  bool Present() const { return type == kHeadstageMCUType || type == kHeadstage64Type || type == kHeadstageMCUType2; }
  // The headstage can be opened.
  bool Ready() const { return ready != 0 && status == kHeadstageReadyStatus; }
};

// The record of zero-based slot `index`, 0..9.
inline HeadstageRecord RecordOfSlot(const HeadstageTable& table, int index) {
  const std::uint8_t* r = table.data() + kHeadstageRecordBytes * index;
  return HeadstageRecord{static_cast<std::uint16_t>(r[0] | (r[1] << 8)), r[4], r[5], r[6]};
}

}  // namespace tavro
