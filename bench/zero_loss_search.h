#pragma once
// The search for a receiver's highest zero-loss rate, shared by the benchmarks that feed a
// receiver from the stand-in device sender: a bisection over the rate asked of the sender, in
// which a step counts for the receiver only when the sender kept up with the rate. When the
// lowest failing step was the sender's, the search was bounded by the sender, not the receiver,
// and no ratio between receivers may be drawn from it.
#include <cstdint>
#include <limits>
#include <string>

#include "send_plan.h"

namespace tavrobench {

// What one receiver made of one plan.
struct Outcome {
  SendReport sent;
  bool zeroLoss = false;
  std::uint64_t received = 0;  // datagrams delivered (or their equivalent in samples)
  std::string note;            // why the step lost, when it did
  // The sender did not send as the device does in a way that decides this receiver's outcome
  // (the benchmark says how).
  bool senderAstray = false;
  double cpuSeconds = 0;  // CPU time of the receiving thread (the SDK's: the client thread alone)

  // The sender sent at the rate asked for, as the device would. Sends the system refused once the
  // receiver had all it wanted and closed its socket do not count against it.
  bool SenderKeptUp() const { return !senderAstray && sent.Offered() >= 0.99 * sent.rate; }
  // Datagrams per second delivered, over the sender's time.
  double Delivered() const { return sent.seconds > 0 ? static_cast<double>(received) / sent.seconds : 0; }
  double CpuPerDatagramMicroseconds() const { return received ? cpuSeconds * 1e6 / static_cast<double>(received) : 0; }
};

class ZeroLossSearch {
 public:
  // `name` labels the printed steps. The first step asks for `start`; while nothing failed, each
  // next step asks `growth` times the last rate passed; the search ends when the failing and
  // passing rates are within `precision` of each other, or after `maxSteps` steps. A failed step
  // is tried again `retries` times before it counts as failed (on a machine shared with other
  // work, one stall of the receiver, or of the sender, should not decide the figure).
  explicit ZeroLossSearch(std::string name, double start, double growth = 1.5, double precision = 1.05,
                          int maxSteps = 14, int retries = 0);

  const std::string& name() const { return name_; }
  bool Done() const;
  // The rate to ask for next (datagrams per second, whole).
  double Next() const;
  // Counts the step and prints one line for it: asked, offered, delivered and the outcome.
  void Record(double rate, const Outcome& outcome);

  // The highest rate passed (0: none) and the outcome there.
  double pass() const { return pass_; }
  const Outcome& best() const { return best_; }
  // The receiver's limit was found: something passed and the lowest failure was the receiver's.
  bool Bounded() const { return pass_ > 0 && !failBySender_; }

 private:
  std::string name_;
  double start_, growth_, precision_;
  int maxSteps_;
  int retries_;
  int retriesLeft_;
  double retry_ = 0;  // the rate to try again, 0: none
  double pass_ = 0;
  double fail_ = std::numeric_limits<double>::infinity();
  bool failBySender_ = false;
  Outcome best_;
  int steps_ = 0;
};

}  // namespace tavrobench
