/*
 * Narrows a bracket between the last rate that passed and the last that failed. The caller
 * alternates Next and Record until Done; only Record moves the bracket, so Next without a Record
 * in between returns the same rate again.
 */
#include "zero_loss_search.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tavrobench {

ZeroLossSearch::ZeroLossSearch(std::string name, double start, double growth, double precision, int maxSteps,
                               int retries)
    : name_(std::move(name)),
      start_(start),
      growth_(growth),
      precision_(precision),
      maxSteps_(maxSteps),
      retries_(retries),
      retriesLeft_(retries) {}

bool ZeroLossSearch::Done() const {
  // Retries use up steps too. Until something passes, only the step limit ends the search; the
  // pass_ test also keeps the division off zero.
  return steps_ >= maxSteps_ || (!std::isinf(fail_) && pass_ > 0 && fail_ / pass_ < precision_);
}

double ZeroLossSearch::Next() const {
  if (retry_ > 0) return retry_;
  if (std::isinf(fail_)) return std::round(pass_ == 0 ? start_ : pass_ * growth_);
  // With 20000 passed and 30000 failed this asks 25000; with 20000 failed and nothing passed,
  // 10000.
  return std::round(pass_ == 0 ? fail_ / 2 : (pass_ + fail_) / 2);
}

void ZeroLossSearch::Record(double rate, const Outcome& outcome) {
  ++steps_;
  char cpu[48] = "";
  if (outcome.cpuSeconds > 0) std::snprintf(cpu, sizeof cpu, " %.2f us CPU each,", outcome.CpuPerDatagramMicroseconds());
  std::printf("  %-13s %9.0f datagrams/s asked: offered %9.0f, delivered %9.0f,%s %s%s%s\n", name_.c_str(), rate,
              outcome.sent.Offered(), outcome.Delivered(), cpu,
              !outcome.SenderKeptUp() ? "SENDER FELL BEHIND" : outcome.zeroLoss ? "zero loss" : "LOSS",
              outcome.note.empty() ? "" : " - ", outcome.note.c_str());
  std::fflush(stdout);
  const bool failed = !outcome.SenderKeptUp() || !outcome.zeroLoss;
  if (failed && retriesLeft_ > 0) {
    --retriesLeft_;
    retry_ = rate;
    return;
  }
  retriesLeft_ = retries_;
  retry_ = 0;
  // Tested before zeroLoss, because a loss-free step at a rate the sender missed must not raise
  // pass_.
  if (!outcome.SenderKeptUp()) {
    fail_ = rate;
    failBySender_ = true;
  } else if (outcome.zeroLoss) {
    pass_ = rate;
    best_ = outcome;
  } else {
    fail_ = rate;
    failBySender_ = false;
  }
}

}  // namespace tavrobench
