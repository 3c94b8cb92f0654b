// hub-probe ADDRESS SECONDS KIND GROUP...: a consumer process of a hub for the tests. Subscribes
// to the groups given (KIND as the wire numbers it: 0 headstage, 1 front-panel analog input, 2
// digital ports), says "ready" once the hub described itself, reads for SECONDS and prints one
// JSON object: the rows received per group, the ranges it missed, the samples that were not the
// simulator's, and the device's loss as the last messages said it. With TAVRO_HUB_KEYS it holds
// the keys of that directory.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "hub/hub_subscription.h"
#include "sample_check.h"
#include "tavro/error.h"

namespace {

using tavro::hub::Kind;

struct Probe : tavro::hub::HubSubscription::Handler {
  std::map<std::string, std::uint64_t> rows;
  nlohmann::json missed = nlohmann::json::array();
  std::uint64_t wrong = 0, deviceLoss = 0;

  static std::string Name(Kind kind, unsigned group) { return tavro::hub::GroupTopic(kind, group); }
  void OnRows(const tavro::hub::RowsMessage& m, unsigned group, std::int64_t) override {
    rows[Name(m.header.kind, group)] += m.header.rows;
    wrong += tavrohubtest::WrongSamples(m);
    deviceLoss = m.header.deviceLoss;
  }
  void OnMissed(const tavro::hub::MissedRows& m) override {
    missed.push_back({{"topic", Name(m.kind, m.group)}, {"first_row", m.firstRow}, {"rows", m.rows}, {"messages", m.messages}});
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc % 2 == 0) {
    std::cerr << "usage: hub-probe ADDRESS SECONDS KIND GROUP [KIND GROUP]...\n";
    return 2;
  }
  try {
    std::optional<tavro::hub::ConsumerKeys> keys;
    if (const char* dir = std::getenv("TAVRO_HUB_KEYS"); dir != nullptr && *dir != '\0') keys = tavro::hub::LoadConsumerKeys(dir);
    tavro::hub::HubSubscription subscription(argv[1], keys);
    for (int i = 3; i + 1 < argc; i += 2)
      subscription.Subscribe(static_cast<Kind>(std::stoi(argv[i])), static_cast<unsigned>(std::stoul(argv[i + 1])));
    std::cout << "ready" << std::endl;
    Probe probe;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::stod(argv[2]));
    std::string failure;
    try {
      while (std::chrono::steady_clock::now() < end) subscription.Receive(std::chrono::milliseconds(50), probe);
    } catch (const tavro::Error& e) {
      failure = e.what();
    }
    nlohmann::json result{{"rows", probe.rows}, {"missed", probe.missed}, {"wrong", probe.wrong},
                          {"device_loss", probe.deviceLoss}, {"failure", failure}};
    std::cout << "result " << result.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "hub-probe: " << e.what() << "\n";
    return 1;
  }
}
