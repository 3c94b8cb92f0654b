// The hub fanning one device out to several local consumers (bench/run-hub-bench): tavro serve
// reads a simulator's two 640-channel headstages (1,280 channels at 25 kHz, about 64 MB/s) and
// CONSUMERS processes each subscribe to all of it. Reports, per consumer, the rows delivered
// beside those the device offered (the simulator's own count of datagrams sent, so that a sender
// that fell behind shows), the rows missed, the latency from the hub's receive of a message's row
// 0 to the consumer's read (and from its publishing), and the hub's processor time per consumer
// (with consumers against without). Beside it, in the same run, libzmq's own PUB -> SUB
// throughput of 64 KiB messages to one subscriber and to CONSUMERS. The latencies are of every
// message and of the first message of each block: a block's messages leave in one burst (40 of
// 47 KiB to every consumer), so the later ones wait for the earlier ones to be written. The last
// SDK_CONSUMERS of the consumers (1 by default) read through tavro::Acquisition as a program does,
// the channels SDK_CHANNELS (all 1,280 by default, whose reads wait for all 40 messages of a
// block): the latency of their reads is from the hub's receive of a block's row 0 to the read's
// return.
//   hub_fanout_bench --tool TAVRO --simulator-address A [--endpoint tcp://H:P] [--consumers N]
//                    [--sdk-consumers K] [--sdk-channels "CHANNEL..."] [--seconds S] [--idle-seconds S]
//   hub_fanout_bench --consume ENDPOINT SECONDS     (one consumer; prints "ready", then its result)
//   hub_fanout_bench --consume-sdk ENDPOINT SECONDS CHANNEL...   (one through tavro::Acquisition)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "child_process.h"
#include "hub/hub_subscription.h"
#include "support/simulator_control.h"
#include "tavro/acquisition.h"
#include "tavro/device.h"
#include "tavro/error.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of another process so far (user and system), from /proc.
double ProcessorSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// One consumer of everything the hub serves.
struct Consumer : tavro::hub::HubSubscription::Handler {
  std::uint64_t rows = 0, messages = 0, missedRows = 0, missedMessages = 0, deviceLoss = 0;
  std::uint64_t rowsPerMessage = 0;
  // Milliseconds, of every message, and of the first message of each block (group 0, published
  // first: what the hub adds without the queueing behind the block's other messages; a wide
  // block's later pieces carry the same time of row 0 and do not count again).
  std::vector<double> sinceRow, sincePublished, firstSinceRow, firstInHub;
  std::int64_t lastRowTime = 0;
  void OnRows(const tavro::hub::RowsMessage& m, unsigned group, std::int64_t received) override {
    if (group == 0 && m.header.rowTime != lastRowTime) {  // not a later piece of the same rows
      firstSinceRow.push_back((received - m.header.rowTime) / 1000.0);
      firstInHub.push_back((m.header.published - m.header.rowTime) / 1000.0);
      lastRowTime = m.header.rowTime;
    }
    rows += m.header.rows;
    ++messages;
    rowsPerMessage = std::max<std::uint64_t>(rowsPerMessage, m.header.rows);
    deviceLoss = std::max(deviceLoss, m.header.deviceLoss);
    sinceRow.push_back((received - m.header.rowTime) / 1000.0);
    sincePublished.push_back((received - m.header.published) / 1000.0);
  }
  void OnMissed(const tavro::hub::MissedRows& m) override {
    missedRows += m.rows;
    missedMessages += m.messages;
  }
};

int Consume(const std::string& endpoint, double seconds) {
  tavro::hub::HubSubscription subscription(endpoint, std::nullopt);
  std::size_t groups = 0;
  for (const tavro::hub::KindDescription& k : subscription.description().kinds) {
    for (unsigned g = 0; g < k.topics.size(); ++g, ++groups) subscription.Subscribe(k.kind, g);
  }
  std::cout << "ready" << std::endl;
  Consumer c;
  // The first second settles (the late join); the figures are of the rest.
  const auto settled = Clock::now() + 1s;
  while (Clock::now() < settled) subscription.Receive(50ms, c);
  c = Consumer();
  const double cpu = ProcessorSeconds();
  const auto start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::string failure;
  try {
    while (Clock::now() < end) subscription.Receive(50ms, c);
  } catch (const tavro::Error& e) {
    failure = e.what();
  }
  const double elapsed = Seconds(Clock::now() - start);
  Json result{{"rows_per_second", c.rows / static_cast<double>(groups) / elapsed},
              {"megabytes_per_second", 0.0},
              {"messages", c.messages},
              {"missed_rows", c.missedRows},
              {"missed_messages", c.missedMessages},
              {"device_loss", c.deviceLoss},
              {"rows_per_message", c.rowsPerMessage},
              {"latency_ms_p50", Percentile(c.sinceRow, 0.5)},
              {"latency_ms_p99", Percentile(c.sinceRow, 0.99)},
              {"first_of_block_latency_ms_p50", Percentile(c.firstSinceRow, 0.5)},
              {"first_of_block_latency_ms_p99", Percentile(c.firstSinceRow, 0.99)},
              {"first_of_block_in_hub_ms_p50", Percentile(c.firstInHub, 0.5)},
              {"first_of_block_in_hub_ms_p99", Percentile(c.firstInHub, 0.99)},
              {"publish_latency_ms_p50", Percentile(c.sincePublished, 0.5)},
              {"publish_latency_ms_p99", Percentile(c.sincePublished, 0.99)},
              {"cpu_percent", 100 * (ProcessorSeconds() - cpu) / elapsed},
              {"failure", failure}};
  std::size_t columns = 0;
  for (const auto& k : subscription.description().kinds) columns += k.channels.size();
  result["megabytes_per_second"] = result["rows_per_second"].get<double>() * columns * 2 / 1e6;
  std::cout << "result " << result.dump() << std::endl;
  return 0;
}

// One consumer that reads the hub as a program does, through tavro::Acquisition: the rows ready
// are taken as soon as there are any, and the latency of each block is from the hub's receive of
// its row 0 (the block's arrival) to the read's return, which waits for every group it reads.
int ConsumeThroughSdk(const std::string& endpoint, double seconds, const std::vector<std::string>& channels) {
  constexpr std::uint64_t kMostRows = 4096;
  tavro::Device device = tavro::Device::Open(endpoint);
  tavro::Acquisition acquisition(device, channels);
  std::vector<std::int16_t> block(kMostRows * acquisition.columns());
  acquisition.Start();
  std::cout << "ready" << std::endl;
  std::uint64_t rows = 0;
  std::vector<double> latency;
  auto take = [&] {
    const std::uint64_t ready = acquisition.WaitAvailable(1, 200ms);
    const tavro::Block b = acquisition.Read(std::span<std::int16_t>(block), std::min(ready, kMostRows), 0ms);
    if (b.rows == 0) return;
    const auto now = std::chrono::system_clock::now();
    latency.push_back(std::chrono::duration<double, std::milli>(now - b.arrival).count());
    rows += b.rows;
  };
  const auto settled = Clock::now() + 1s;
  while (Clock::now() < settled) take();
  rows = 0;
  latency.clear();
  const std::uint64_t overrunBefore = acquisition.RowsOverrun();
  const double cpu = ProcessorSeconds();
  const auto start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::string failure;
  try {
    while (Clock::now() < end) take();
  } catch (const tavro::Error& e) {
    failure = e.what();
  }
  const double elapsed = Seconds(Clock::now() - start);
  Json result{{"reads", "tavro::Acquisition"},
              {"rows_per_second", rows / elapsed},
              {"megabytes_per_second", rows / elapsed * acquisition.columns() * 2 / 1e6},
              {"reads_with_rows", latency.size()},
              {"missed_rows", acquisition.RowsOverrun() - overrunBefore},
              {"device_loss", acquisition.DatagramsLost()},
              {"read_latency_ms_p50", Percentile(latency, 0.5)},
              {"read_latency_ms_p99", Percentile(latency, 0.99)},
              {"cpu_percent", 100 * (ProcessorSeconds() - cpu) / elapsed},
              {"failure", failure}};
  std::cout << "result " << result.dump() << std::endl;
  return 0;
}

// libzmq alone: one PUB sending 64 KiB messages as fast as it can for `seconds` to `subscribers`
// SUB sockets, each with a context (an I/O thread) of its own as a process would have.
Json ZeroMqBaseline(const std::string& endpoint, int subscribers, double seconds) {
  constexpr std::size_t kMessage = 64 * 1024;
  zmq::context_t context(2);
  zmq::socket_t pub(context, zmq::socket_type::pub);
  pub.bind(endpoint);
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> received(subscribers, 0);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < subscribers; ++i) {
    threads.emplace_back([&, i] {
      zmq::context_t own(1);
      zmq::socket_t sub(own, zmq::socket_type::sub);
      sub.set(zmq::sockopt::subscribe, "");
      sub.set(zmq::sockopt::rcvtimeo, 200);
      sub.connect(endpoint);
      zmq::message_t m;
      bool first = true;
      while (!done.load()) {
        if (!sub.recv(m)) continue;
        if (first) {
          ready.fetch_add(1);
          first = false;
        }
        received[i] += m.size();
      }
    });
  }
  std::vector<std::uint8_t> body(kMessage, 7);
  while (ready.load() < subscribers) pub.send(zmq::buffer(body), zmq::send_flags::dontwait), std::this_thread::sleep_for(1ms);
  std::vector<std::uint64_t> before = received;
  std::uint64_t sent = 0;
  const auto start = Clock::now();
  while (Seconds(Clock::now() - start) < seconds) {
    pub.send(zmq::buffer(body), zmq::send_flags::none);
    sent += kMessage;
  }
  const double elapsed = Seconds(Clock::now() - start);
  std::vector<std::uint64_t> after = received;
  done.store(true);
  for (std::thread& t : threads) t.join();
  double least = 1e300, total = 0;
  for (int i = 0; i < subscribers; ++i) {
    const double rate = (after[i] - before[i]) / elapsed / 1e9;
    least = std::min(least, rate);
    total += rate;
  }
  return {{"subscribers", subscribers}, {"offered_gb_per_second", sent / elapsed / 1e9},
          {"delivered_gb_per_second_least", least}, {"delivered_gb_per_second_total", total}};
}

std::string Option(const std::vector<std::string>& words, const std::string& name, const std::string& fallback) {
  auto found = std::find(words.begin(), words.end(), name);
  return found != words.end() && found + 1 != words.end() ? *(found + 1) : fallback;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Datagrams the simulator sent so far (headstage streams).
unsigned long long Sent(tavrotest::SimulatorControl& simulator) {
  return simulator.State().streams[static_cast<int>(tavrotest::StreamKind::Headstage)].sent;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 3 && words[0] == "--consume") return Consume(words[1], std::stod(words[2]));
  if (words.size() > 3 && words[0] == "--consume-sdk")
    return ConsumeThroughSdk(words[1], std::stod(words[2]), {words.begin() + 3, words.end()});
  const std::string tool = Option(words, "--tool", "");
  const std::string device = Option(words, "--simulator-address", "127.0.40.1");
  const std::string endpoint = Option(words, "--endpoint", "tcp://127.0.40.2:49580");
  const int consumers = std::stoi(Option(words, "--consumers", "8"));
  const double seconds = std::stod(Option(words, "--seconds", "60"));
  const double idleSeconds = std::stod(Option(words, "--idle-seconds", "10"));
  const int sdkConsumers = std::min(consumers, std::stoi(Option(words, "--sdk-consumers", "1")));
  std::vector<std::string> sdkChannels;
  std::istringstream channelWords(Option(words, "--sdk-channels", "Headstage1 Headstage2"));
  for (std::string channel; channelWords >> channel;) sdkChannels.push_back(channel);
  if (tool.empty()) {
    std::cerr << "usage: hub_fanout_bench --tool TAVRO [--simulator-address A] [--endpoint E] [--consumers N] [--sdk-consumers K] [--sdk-channels \"CHANNEL...\"] [--seconds S]\n";
    return 2;
  }
  Json report;
  report["load_average_before"] = LoadAverage();
  const std::string host = endpoint.substr(6, endpoint.rfind(':') - 6);
  report["zeromq_alone"] = Json::array({ZeroMqBaseline("tcp://" + host + ":49590", 1, 3),
                                        ZeroMqBaseline("tcp://" + host + ":49591", consumers, 3)});
  std::cerr << "libzmq alone: " << report["zeromq_alone"].dump() << "\n";

  tavrotest::SimulatorControl simulator(device);
  tavrohubtest::ChildProcess serve(tool, {"serve", device, "Headstage1", "Headstage2", "--bind", endpoint});
  if (!serve.WaitFor("security:", 20s)) {
    std::cerr << "tavro serve did not serve:\n" << serve.output();
    return 1;
  }
  std::this_thread::sleep_for(2s);
  // The hub alone (nobody subscribed) for the idle time.
  double cpu = ProcessorSecondsOf(serve.pid());
  auto start = Clock::now();
  unsigned long long sent = Sent(simulator);
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const double idleElapsed = Seconds(Clock::now() - start);
  const double idleCpu = 100 * (ProcessorSecondsOf(serve.pid()) - cpu) / idleElapsed;
  const double idleOffered = (Sent(simulator) - sent) / idleElapsed;

  std::vector<std::unique_ptr<tavrohubtest::ChildProcess>> readers;
  for (int i = 0; i < consumers; ++i) {
    std::vector<std::string> arguments{"--consume", endpoint, std::to_string(seconds)};
    if (i >= consumers - sdkConsumers) {
      arguments = {"--consume-sdk", endpoint, std::to_string(seconds)};
      arguments.insert(arguments.end(), sdkChannels.begin(), sdkChannels.end());
    }
    readers.push_back(std::make_unique<tavrohubtest::ChildProcess>(argv[0], arguments));
  }
  for (auto& r : readers) {
    if (!r->WaitFor("ready", 20s)) {
      std::cerr << "a consumer did not start:\n" << r->output();
      return 1;
    }
  }
  std::this_thread::sleep_for(1s);  // the consumers' settling second
  cpu = ProcessorSecondsOf(serve.pid());
  sent = Sent(simulator);
  start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = Seconds(Clock::now() - start);
  const double busyCpu = 100 * (ProcessorSecondsOf(serve.pid()) - cpu) / elapsed;
  const double offered = (Sent(simulator) - sent) / elapsed;
  Json results = Json::array();
  for (auto& r : readers) {
    r->Wait(30s);
    const std::string out = r->output();
    const std::size_t at = out.find("result ");
    results.push_back(at == std::string::npos ? Json{{"failure", out}} : Json::parse(out.substr(at + 7)));
  }
  serve.Signal(SIGTERM);
  serve.Wait(10s);

  // The device offers 1,280 streams' datagrams of 744 samples at 25 kHz.
  const double nominal = 1280 * 25000.0 / 744;
  report["device_datagrams_per_second_nominal"] = nominal;
  report["device_datagrams_per_second_offered"] = offered;
  report["device_rows_per_second_offered"] = offered / 1280 * 744;
  report["sender_kept_up"] = offered >= 0.99 * nominal;
  report["hub_cpu_percent_idle"] = idleCpu;
  report["hub_device_datagrams_per_second_idle"] = idleOffered;
  report["hub_cpu_percent_with_consumers"] = busyCpu;
  report["hub_cpu_percent_per_consumer"] = (busyCpu - idleCpu) / consumers;
  report["consumers"] = results;
  report["load_average_after"] = LoadAverage();
  std::cout << report.dump(2) << "\n";
  bool lossless = true;
  for (const Json& r : results) lossless = lossless && r.value("missed_rows", 1) == 0 && r.value("failure", "x").empty();
  std::cout << (lossless ? "every consumer got every row" : "a consumer missed rows") << "\n";
  return lossless ? 0 : 1;
}
