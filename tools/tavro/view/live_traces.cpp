/*
 * One thread visits the acquisitions in turn, feeding each block to a channel monitor and a
 * pyramid, and publishes counts and figures for viewers. Readers, sources, pyramids and the
 * per-source status entries share one index per acquisition; the constructor lays them all out, so
 * they keep their size while the thread runs. Stop joins the thread before it stops the
 * acquisitions, because the thread reads from them until then.
 */
#include "view/live_traces.h"

#include <cmath>

#include "tavro/error.h"

#include "view/arrived_rows.h"

namespace tavrotool {
namespace {

using Clock = std::chrono::steady_clock;

// Each read takes up to this much of an acquisition's time line, and waits this long at most
// for the first of it, so that one quiet acquisition does not hold up the others.
constexpr double kChunkSeconds = 0.05;
constexpr std::chrono::milliseconds kReadWait{5};

}  // namespace

struct LiveTraces::Reader {
  tavro::Acquisition acquisition;
  ChannelMonitor monitor;
  std::vector<std::int16_t> rows;
  std::uint32_t ticksPerRow;  // the device's time stamp counts every sample of a front-panel frame
};

LiveTraces::LiveTraces(tavro::Device device, std::vector<tavro::Acquisition> acquisitions)
    : device_(std::move(device)), host_(device_.DeviceHost()), hub_(device_.Hub()), serial_(device_.Serial()) {
  for (tavro::Acquisition& acquisition : acquisitions) {
    TraceSource source{acquisition.kind(), acquisition.rate(), acquisition.sampleType() == tavro::SampleType::UInt16,
                       acquisition.channelNames(), acquisition.streams(), lanes_};
    lanes_ += source.channels.size();
    const double hz = source.rate.hertz();
    const std::size_t columns = acquisition.columns();
    // A column's worth beyond the deepest window, for the column being filled.
    const auto depth = static_cast<std::uint64_t>(std::ceil(hz * kDepthSeconds * 1.02));
    pyramids_.push_back(std::make_unique<TracePyramid>(columns, depth, kMaxColumns, source.unsignedSamples));
    ChannelMonitor monitor(source.channels, source.unsignedSamples);
    // A whole number of rows, 1250 at 25 kHz, since the read divides this size by the columns to
    // get its row limit. The buffer is reused by each read.
    std::vector<std::int16_t> rows(static_cast<std::size_t>(std::ceil(hz * kChunkSeconds)) * columns);
    const std::uint32_t ticks = source.kind == tavro::AcquisitionKind::PanelAnalogInput ? columns : 1;
    readers_.push_back(std::make_unique<Reader>(
        Reader{std::move(acquisition), std::move(monitor), std::move(rows), ticks}));
    // Moved last: the monitor, the pyramid and the tick count above are made from it.
    sources_.push_back(std::move(source));
  }
  status_.rows.assign(sources_.size(), 0);
  status_.rowZeroTimestamp.assign(sources_.size(), std::nullopt);
}

LiveTraces::~LiveTraces() { Stop(); }

void LiveTraces::Start() {
  for (auto& reader : readers_) reader->acquisition.Start();
  started_ = true;
  thread_ = std::thread([this] { Read(); });
}

void LiveTraces::Stop() {
  // The flag is tested once per round, so the join waits for the round in hand. After a failed
  // reading the thread has finished but still needs its join.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (!started_) return;
  started_ = false;
  for (auto& reader : readers_) {
    try {
      reader->acquisition.Stop();
    } catch (const tavro::Error&) {
      // Leaving anyway; the acquisition's end stops the device's streams.
    }
  }
}

TracesStatus LiveTraces::Status() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return status_;
}

void LiveTraces::Read() {
  Clock::time_point periodStart = Clock::now();
  try {
    while (!stopping_) {
      std::uint64_t lost = 0, overrun = 0;
      for (std::size_t s = 0; s < readers_.size(); ++s) {
        Reader& reader = *readers_[s];
        const ArrivedRows got = TakeArrivedRows(reader.acquisition, reader.rows, kReadWait);
        const std::size_t columns = reader.acquisition.columns();
        // Channel c starts at sample c and steps by a whole row. Only this thread uses the
        // monitors while it runs, so this needs no lock.
        for (std::size_t c = 0; c < columns && got.rows > 0; ++c)
          reader.monitor.Add(c, reader.rows.data() + c, got.rows, columns);
        lost += reader.acquisition.DatagramsLost();
        overrun += RowsOverrun(reader.acquisition);
        // Taken per source and released at the end of each pass, so a viewer waits for one block
        // at most, and the lock after the loop does not meet one already held.
        std::lock_guard<std::mutex> hold(mutex_);
        pyramids_[s]->Add(reader.rows.data(), got.rows);
        status_.rows[s] = pyramids_[s]->rows();
        // Counts back from the first block: time stamp 5000 at row 10 with 8 ticks per row puts
        // row 0 at 4920. The arithmetic is modulo 2^32, so a device counter that has wrapped still
        // gives the right result.
        if (got.rows > 0 && !status_.rowZeroTimestamp[s])
          status_.rowZeroTimestamp[s] = got.timestamp - static_cast<std::uint32_t>(got.firstRow) * reader.ticksPerRow;
      }
      std::vector<ChannelFigures> figures;
      const bool periodOver = Clock::now() - periodStart >= kFiguresPeriod;
      if (periodOver) {
        periodStart = Clock::now();
        for (auto& reader : readers_) {
          for (ChannelFigures& f : reader->monitor.Take()) figures.push_back(std::move(f));
        }
      }
      std::lock_guard<std::mutex> hold(mutex_);
      status_.datagramsLost = lost;
      status_.rowsOverrun = overrun;
      if (periodOver) status_.lanes = std::move(figures);
    }
  } catch (const std::exception& e) {
    // The guards inside the try block were released as the exception left it, so locking again
    // here cannot deadlock.
    std::lock_guard<std::mutex> hold(mutex_);
    status_.failure = std::string("reading data: ") + e.what();
  }
}

}  // namespace tavrotool
