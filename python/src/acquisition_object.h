#pragma once
// tavro.Acquisition: one SDK acquisition, read into numpy arrays.
//
// Reading waits in short slices with the GIL released and checks for signals between them, so
// that Ctrl-C ends a waiting read at once. Rows a read took before it was interrupted, timed out
// or failed are kept and come first in the next read, so that consecutive reads always continue
// each other. The SDK's calls on one acquisition must not overlap: every call on it holds
// `mutex_`, which is taken without the GIL (a reader holds it only while the GIL is released).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavro/acquisition.h"

namespace tavropy {

// One filled range in the rows of the acquisition's run: (stream identifier, first row, rows).
struct FilledRows {
  std::uint16_t streamId = 0;
  std::uint64_t firstRow = 0;
  std::uint64_t rows = 0;
};

class AcquisitionObject {
 public:
  // Opens the channels (idle); `rate` in Hz for the front-panel analog input.
  AcquisitionObject(const tavro::Device& device, const std::vector<std::string>& channels, std::optional<double> rate);

  const std::vector<std::string>& channels() const { return channels_; }
  const std::vector<int>& streamIds() const { return streamIds_; }
  pybind11::object Rate();
  bool Running();
  void Start();
  void Stop();
  void Close();
  pybind11::array Read(std::uint64_t rows, std::optional<double> timeoutSeconds);
  std::optional<std::uint32_t> firstTimestamp() const { return firstTimestamp_; }
  pybind11::object StartTime() const;
  std::uint64_t Lost();
  pybind11::list Filled() const;

 private:
  // Runs `call` on the SDK's acquisition with the GIL released and `mutex_` held.
  template <typename Call>
  auto WithAcquisition(Call call);
  // The same, or `closed()` once the acquisition is closed (for the figures that outlive it).
  template <typename Call, typename Closed>
  auto OrAfterClose(Call call, Closed closed);
  void Account(const tavro::Block& block);
  std::uint64_t TakeCarried(std::uint16_t* out, std::uint64_t rows);
  void Carry(const std::uint16_t* rows, std::uint64_t count);

  std::unique_ptr<tavro::Acquisition> acquisition_;  // null once closed; holds the device session
  std::mutex mutex_;
  std::atomic<bool> closing_{false};
  bool reading_ = false;  // a thread is in Read (guarded by the GIL)
  std::vector<std::string> channels_;
  std::vector<int> streamIds_;
  bool unsignedSamples_ = false;
  // Guarded by the GIL:
  std::vector<std::uint16_t> carried_;  // rows taken but not yet returned, oldest first
  std::vector<FilledRows> filled_;
  std::optional<std::uint32_t> firstTimestamp_;
  std::optional<tavro::HostTime> startTime_;
  // Guarded by mutex_: the figures taken when the acquisition was closed.
  tavro::Rate closedRate_;
  std::uint64_t closedLost_ = 0;
};

void BindAcquisition(pybind11::module_& m);

}  // namespace tavropy
