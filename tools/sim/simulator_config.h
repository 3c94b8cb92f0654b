#pragma once
// The configuration of one simulated device: the control side's address, identity, inventory and
// framing, the data streams' settings and faults, and how discovery probes are answered. What the
// program is started with is the start configuration that a management "reset" returns to.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/data_faults.h"
#include "sim/headstage_record.h"
#include "sim/sample_source.h"
#include "sim/stream_kind.h"

namespace tavrosim {

struct DataConfig {
  // Samples per datagram per stream kind (1 to 744); the panel default is 23 frames of 32.
  std::array<std::size_t, kStreamKinds> samplesPerDatagram{744, 736, 744};
  std::array<std::uint8_t, kStreamKinds> payloadType{0x60, 0x60, 0x61};
  std::uint16_t startSequence = 0;  // first sequence number of every stream after a start
  // Real time by default: each headstage and digital stream at 25 kHz, the panel stream at
  // 40 MHz / divider frames per second. Blast: as fast as the socket takes them.
  bool blast = false;
  std::uint64_t blastBudget = 0;  // datagrams per start in blast mode; 0: no limit
  double dropProbability = 0;     // each datagram dropped with this probability ...
  std::uint32_t dropSeed = 1;     // ... drawn from a generator seeded with this at every start
  std::vector<DataFault> faults;
  // The samples: the sawtooth of sample_function.h when none, else a signal shape or a recording.
  std::shared_ptr<const SampleSource> source;
};

// How the device answers a discovery probe (the byte 0x04 on its UDP port).
struct DiscoveryConfig {
  bool silent = false;
  std::chrono::milliseconds delay{0};
  bool fromOtherPort = false;  // answer from a port other than 49576
  std::size_t answerSize = 8;  // "TAVRO", NUL, serial little-endian; zero-padded or cut to size
};

struct SimulatorConfig {
  std::string address = "127.0.0.1";  // "0.0.0.0" binds every interface (broadcasts in a namespace)
  std::uint16_t port = 49576;
  std::uint16_t serial = 0x1234;
  std::uint8_t protocolVersion = 0;
  std::array<HeadstageRecord, 10> headstages{};  // slot 1 = index 0
  // How long the rest of a split request may take before it is refused as incomplete.
  std::chrono::milliseconds incompleteRequestTimeout{500};
  DataConfig data;
  DiscoveryConfig discovery;
};

}  // namespace tavrosim
