#pragma once
// tavro.Acquisition: one SDK acquisition, read into numpy arrays.
//
// The SDK takes the device's data in the background into the acquisition's buffer; a read
// waits (in short slices, with the GIL released, looking for signals between them) until the
// rows it asks for are all there and only then takes them, so that a read that ends early (a
// time-out, Ctrl-C, a stop) takes nothing and the rows stay for the next read. A signal that
// comes while the rows are being taken is raised before the read returns, and the rows it took
// are carried to the next read, which returns them first: an interrupt never drops rows. Reads may come
// from several threads at once; start, stop and close are serialised by `control_`, which is
// taken without the GIL. Closing lets go of the SDK's acquisition; a read still using it holds
// it until that read returns (within a slice).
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

// What read_block returns: the rows and what is known of them.
struct BlockObject {
  pybind11::array data;
  std::uint64_t firstRow = 0;
  std::uint32_t timestamp = 0;
  pybind11::object hostTime;
  pybind11::list filled;    // (stream id, first row, rows)
  std::uint64_t overrun = 0;
  pybind11::list overruns;  // (first row, rows)
};

class AcquisitionObject {
 public:
  // Opens the channels (idle); `rate` in Hz for the front-panel analog input.
  AcquisitionObject(const tavro::Device& device, const std::vector<std::string>& channels, std::optional<double> rate,
                    double bufferSeconds);

  const std::vector<std::string>& channels() const { return channels_; }
  const std::vector<int>& streamIds() const { return streamIds_; }
  pybind11::object Rate();
  double BufferSeconds();
  bool Running();
  void Start();
  void Stop();
  void Close();
  std::uint64_t Available();
  pybind11::array Read(std::optional<std::uint64_t> rows, std::optional<double> timeout, pybind11::object out);
  BlockObject ReadBlock(std::optional<std::uint64_t> rows, std::optional<double> timeout);
  pybind11::array Latest(std::uint64_t rows);
  std::optional<std::uint32_t> firstTimestamp() const { return firstTimestamp_; }
  pybind11::object StartTime() const;
  std::uint64_t Lost();
  pybind11::list Filled() const;
  std::uint64_t Overrun();
  pybind11::list Overruns();
  tavro::StreamStatus Status(std::size_t stream);

 private:
  // The SDK's acquisition, or tavro.Error once closed.
  std::shared_ptr<tavro::Acquisition> Current() const;
  // The rows of a read (or all that are there, for none) taken into `out` (made when none),
  // waiting as read() describes; with the GIL held, released while it waits.
  tavro::Block Take(std::optional<std::uint64_t> rows, std::optional<double> timeout, std::optional<pybind11::array>& out);
  pybind11::array NewRows(std::uint64_t rows) const;
  void Account(const tavro::Block& block);
  // Raises a signal that came while `block` was being taken into `rows`, carrying them.
  void CarryIfInterrupted(const pybind11::array& rows, const tavro::Block& block);

  // Rows taken by a read that was then interrupted: the next read returns them first.
  struct Carried {
    std::vector<std::uint16_t> samples;
    tavro::Block block;
  };

  mutable std::mutex control_;  // serialises start, stop and close; guards acquisition_
  std::mutex reading_;          // reads of this acquisition take turns, each whole
  std::shared_ptr<tavro::Acquisition> acquisition_;  // null once closed; holds the device session
  std::atomic<bool> closing_{false};
  std::vector<std::string> channels_;
  std::vector<int> streamIds_;
  bool unsignedSamples_ = false;
  std::uint32_t ticksPerRow_ = 1;
  // Guarded by the GIL:
  std::optional<Carried> carried_;
  std::vector<FilledRows> filled_;
  std::optional<std::uint32_t> firstTimestamp_;
  std::optional<tavro::HostTime> startTime_;
  // The figures taken when the acquisition was closed (guarded by control_).
  tavro::Rate closedRate_;
  std::uint64_t closedLost_ = 0;
  std::uint64_t closedOverrun_ = 0;
  std::vector<tavro::OverrunRange> closedOverruns_;
};

void BindAcquisition(pybind11::module_& m);

}  // namespace tavropy
