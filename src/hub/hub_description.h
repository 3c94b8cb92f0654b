#pragma once
// What a hub serves, as its describe reply says it (docs/hub.md): the hub's session, the device
// it owns (identity and modules, as tavro::Device lists them) and, per kind, the channels, their
// streams, the exact rate, the topics and the time of row 0. The publisher writes it; consumers
// read it from the network, so reading checks every field.
//
// Pure functions of their arguments; safe from any thread. FromJson raises tavro::Error naming
// the field that is missing or wrong ("hub description: kinds[0].topics is not a list of texts").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub/hub_message.h"
#include "tavro/device.h"
#include "tavro/recording_engine.h"

namespace tavro::hub {

struct KindDescription {
  Kind kind = Kind::Headstage;
  SampleKind sampleKind = SampleKind::Int16;
  std::uint32_t rateNumerator = 25000;
  std::uint32_t rateDenominator = 1;
  std::uint32_t ticksPerRow = 1;  // time-stamp units per row: 32 for the front-panel analog input
  std::vector<std::string> topics;    // one per group of kGroupColumns columns
  std::vector<std::string> channels;  // one name per column
  std::vector<StreamLayout> streams;  // in column order
  std::optional<std::int64_t> startTime;       // host time of row 0, microseconds since 1970 UTC
  std::optional<std::uint32_t> firstTimestamp;  // device time stamp of row 0
};

struct HubDescription {
  std::uint64_t session = 0;
  unsigned heartbeatMilliseconds = 1000;
  unsigned groupColumns = kGroupColumns;
  std::string deviceHost;
  std::string deviceSerial;
  unsigned protocolVersion = 0;
  std::vector<ModuleInfo> modules;
  std::vector<KindDescription> kinds;

  const KindDescription* Find(Kind kind) const;
};

std::string ToJson(const HubDescription& description);
HubDescription FromJson(const std::string& text);

// "7f3a09c2d1e4b865": a session id as the describe reply writes it.
std::string SessionText(std::uint64_t session);

}  // namespace tavro::hub
