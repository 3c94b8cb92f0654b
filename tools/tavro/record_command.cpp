// tavro record HOST CHANNELS... --seconds N --out FILE [--rate HZ] [--json] [--quiet]
//
// Opens the channels, creates the one streaming process they need, starts it and pulls buffers
// until every stream has delivered N seconds of samples (or Ctrl-C, or the device falls silent),
// placing each buffer by its time stamp. The sidecar is written once before the start, marked
// incomplete, and again at the end, so that even a recording that dies leaves a readable one.
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "foundation/critical_section.h"
#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "foundation/wide_text.h"
#include "modules/tavro_channel.h"
#include "modules/tavro_module.h"
#include "streaming/data_buffer.h"
#include "streaming/input_streaming.h"
#include "commands.h"
#include "console.h"
#include "device_connection.h"
#include "device_inventory.h"
#include "tavro/recording_engine.h"
#include "record_options.h"
#include "recording_description.h"
#include "sample_file.h"
#include "streaming_process.h"
#include "tool_failure.h"
#include "validity_mask.h"

namespace tavrotool {
namespace {

using tavro::CriticalSection;

// How long WaitForData blocks before the loop looks at Ctrl-C and the progress line again.
constexpr std::uint32_t kWaitMilliseconds = 100;
// With no buffer at all for this long the device is taken to have stopped sending.
constexpr std::uint32_t kSilenceMilliseconds = 5000;
// How long past the requested duration the recording waits for a stream that has fallen behind
// (one whose datagrams stopped coming while the others' still come) before it fills the rest.
constexpr std::uint32_t kOvertimeMilliseconds = 2000;
constexpr std::uint32_t kProgressMilliseconds = 250;
// Buffers taken from the queue in one go before they are written out.
constexpr std::size_t kBuffersPerRound = 512;

const char* KindText(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::Headstage: return "headstage";
    case RecordingKind::PanelAnalogInput: return "panel-analog-input";
    case RecordingKind::PanelDigitalIO: return "panel-digital-io";
  }
  return "";
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The opened channels in file order, with the modules they came from kept open meanwhile.
struct OpenedChannels {
  std::vector<std::unique_ptr<tavro::TavroChannel>> channels;  // one per stream
  std::vector<std::string> names;                              // "Headstage1/ai5", parallel to channels
};

OpenedChannels OpenChannels(tavro::TavroDevice& device, const ChannelSelection& selection) {
  OpenedChannels opened;
  for (const ModuleChannels& entry : selection.modules) {
    std::wstring moduleName = tavro::WideFromUtf8(entry.module);
    std::unique_ptr<tavro::TavroModule> module =
        Attempt("cannot open module " + entry.module, [&] { return device.OpenModule(moduleName.c_str()); });
    std::vector<std::string> names = entry.channels;
    if (names.empty()) {
      for (const std::wstring& name : module->Channels()) names.push_back(tavro::Utf8FromWide(name));
    }
    for (const std::string& name : names) {
      std::string qualified = QualifiedChannelName(entry.module, name);
      std::wstring wide = tavro::WideFromUtf8(name);
      opened.channels.push_back(
          Attempt("cannot open channel " + qualified, [&] { return module->OpenChannel(wide.c_str()); }));
      opened.names.push_back(qualified);
    }
  }
  return opened;
}

// Owns the streaming process and destroys it with the session lock held, as its destructor
// requires, on every way out. Declared after the channels, so that it goes before them.
class StreamingHolder {
 public:
  explicit StreamingHolder(tavro::TavroDevice& device) : device_(device) {}
  ~StreamingHolder() { Reset(); }
  StreamingHolder(const StreamingHolder&) = delete;
  StreamingHolder& operator=(const StreamingHolder&) = delete;
  void Reset() {
    CriticalSection::Guard guard(device_.lock());
    process.reset();
  }
  tavro::InputStreaming* operator->() const { return process.get(); }

  std::unique_ptr<tavro::InputStreaming> process;

 private:
  tavro::TavroDevice& device_;
};

// Writes the rows the engine has ready to the file, block by block, and describes them: a block
// counts as written, with its filled ranges, only once the file has taken it.
class RowWriter {
 public:
  RowWriter(tavro::RecordingEngine& engine, SampleFile& file, RecordingDescription& description)
      : engine_(engine), file_(file), description_(description) {
    for (std::size_t i = 0; i < engine.streamCount(); ++i) description_.streams.push_back({engine.layout(i).id, 0, 0, {}});
  }
  void WriteReady() {
    while (engine_.RowsReady() > 0) {
      block_.resize(kRowsPerWrite * engine_.columns());
      tavro::BlockInfo info = engine_.Take(std::span<std::int16_t>(block_), kRowsPerWrite);
      file_.Write(block_.data(), info.rows * engine_.columns());
      description_.samplesWritten += info.rows;
      for (const tavro::FilledRange& range : info.filled) AddFilled(description_.streams[range.stream].filled, range);
    }
  }

 private:
  static constexpr std::uint64_t kRowsPerWrite = 4096;
  static void AddFilled(std::vector<FilledRows>& filled, const tavro::FilledRange& range) {
    if (!filled.empty() && filled.back().first + filled.back().count == range.firstRow) {
      filled.back().count += range.rows;
    } else {
      filled.push_back({range.firstRow, range.rows});
    }
  }
  tavro::RecordingEngine& engine_;
  SampleFile& file_;
  RecordingDescription& description_;
  std::vector<std::int16_t> block_;
};

class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  void Show(double recorded, double wanted, double rate, std::size_t channels, std::uint64_t lost) {
    if (!shown_) return;
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << "\r  recording " << recorded << " / " << wanted << " s   "
         << std::setprecision(rate == std::floor(rate) ? 0 : 3) << rate << " Hz   " << channels << " channels   lost "
         << lost << " datagrams ";
    std::fputs(line.str().c_str(), stdout);
    std::fflush(stdout);
    dirty_ = true;
  }
  void End() {
    if (dirty_) std::fputs("\n", stdout);
    std::fflush(stdout);
    dirty_ = false;
  }

 private:
  bool shown_;
  bool dirty_ = false;
};

}  // namespace

int RunRecord(const CommandOptions& arguments, std::ostream& standardOutput) {
  RecordOptions options = ReadRecordOptions(arguments);
  // With the samples on standard output, everything else the tool says goes to the error stream.
  std::ostream& out = options.toStandardOutput() ? std::cerr : standardOutput;
  const std::string sidecarPath = options.sidecarPath();
  OutputReservation reservation(options.out, options.force);
  OutputReservation sidecarReservation(sidecarPath, options.force);
  std::optional<OutputReservation> maskReservation;
  if (options.mask) maskReservation.emplace(options.out + kMaskSuffix, options.force);
  DeviceConnection connection(options.host);
  tavro::TavroDevice& device = connection.device();
  DeviceInventory inventory = ReadInventory(connection);
  CheckSelection(inventory, options.selection);

  RecordingDescription d;
  d.toolVersion = TAVRO_TOOL_VERSION;
  d.dataFile = options.toStandardOutput() ? "-" : BaseName(options.out);
  if (options.mask) d.maskFile = BaseName(options.out) + kMaskSuffix;
  d.host = options.host;
  d.deviceSerial = inventory.serial;
  d.protocolVersion = inventory.protocolVersion;
  for (const ModuleEntry& m : inventory.modules) {
    if (m.ready) d.headstages.push_back({m.name, m.kind, m.serial});
  }
  d.kind = KindText(options.selection.kind);
  d.stoppedBy = "recording";

  OpenedChannels opened;
  StreamingHolder streaming(device);
  std::vector<tavro::StreamLayout> layout;
  std::map<std::uint32_t, std::size_t> streamIndex;  // stream identifier -> position in layout
  {
    CriticalSection::Guard guard(device.lock());
    opened = OpenChannels(device, options.selection);
    streaming.process = Attempt("cannot record " + opened.names[0],
                        [&] { return CreateStreamingProcess(options.selection.kind, *opened.channels[0]); });
    for (std::size_t i = 1; i < opened.channels.size(); ++i) {
      Attempt("cannot record " + opened.names[i], [&] { streaming->AddChannel(*opened.channels[i]); });
    }
    if (options.rate) Attempt("cannot set the sample rate", [&] { streaming->SetSampleRate(*options.rate); });
    d.rateNumerator = streaming->SampleRateNum();
    d.rateDenominator = streaming->SampleRateDen();
  }
  for (std::size_t i = 0; i < opened.channels.size(); ++i) {
    std::uint16_t id = opened.channels[i]->ID();
    streamIndex[id] = layout.size();
    if (options.selection.kind == RecordingKind::PanelAnalogInput) {
      layout.push_back({id, 32});
      d.ticksPerSample = 32;  // the panel stream's time stamp counts every sample of its frames
      for (unsigned input = 1; input <= 32; ++input) {
        d.channels.push_back({"PanelAnalogInput/ai" + std::to_string(input), id, id, input});
      }
    } else {
      layout.push_back({id, 1});
      d.channels.push_back({opened.names[i], id, id, 0});
    }
  }

  const double rate = d.RateHz();
  tavro::RecordingEngineOptions recordingOptions;
  recordingOptions.ticksPerRow = d.ticksPerSample;
  recordingOptions.rowLimit = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(options.seconds * rate)));
  recordingOptions.maxLagRows = static_cast<std::uint64_t>(rate * 2) + 1;   // two seconds
  recordingOptions.maxJumpRows = static_cast<std::uint64_t>(rate * 60) + 1;  // a minute
  d.samplesRequested = recordingOptions.rowLimit;
  // Everything is set up: only now is an existing file replaced.
  SampleFile file(options.out);
  reservation.Keep();
  sidecarReservation.Keep();
  if (maskReservation) maskReservation->Keep();
  tavro::RecordingEngine recording(layout, recordingOptions);
  RowWriter writer(recording, file, d);
  // From here on Ctrl-C ends the recording in order instead of ending the process.
  CatchInterrupts();
  ReplaceFileContents(sidecarPath, ToJson(d).dump(2) + "\n");

  ProgressLine progress(StandardOutputIsTerminal() && !options.quiet && !options.json && !options.toStandardOutput());
  std::uint64_t rejectedBuffers = 0;
  std::string failure;
  const std::uint32_t started = tavro::TickCount();
  std::uint32_t lastData = started;
  std::uint32_t lastProgress = started;
  bool running = false;
  bool overtime = false;
  try {
    {
      CriticalSection::Guard guard(device.lock());
      Attempt("cannot start the recording", [&] { streaming->Start(); });
      running = true;
    }
    d.stoppedBy = "duration";
    const std::uint32_t deadline = static_cast<std::uint32_t>(options.seconds * 1000) + kOvertimeMilliseconds;
    while (!recording.LimitReached()) {
      if (tavro::TickCount() - started >= deadline) {
        overtime = true;
        break;
      }
      if (InterruptRequested()) {
        d.stoppedBy = "interrupt";
        break;
      }
      std::uint32_t queued = Attempt("waiting for data", [&] { return streaming->WaitForData(kWaitMilliseconds); });
      const std::uint32_t now = tavro::TickCount();
      if (queued > 0) {
        lastData = now;
        // Take the buffers under the session lock, write them without it: the network thread
        // needs the lock to keep receives posted, and a disk write must not hold it up.
        std::vector<std::unique_ptr<tavro::DataBuffer>> buffers;
        {
          CriticalSection::Guard guard(device.lock());
          while (buffers.size() < kBuffersPerRound &&
                 Attempt("reading data", [&] { return streaming->BuffersAcquired(); }) > 0) {
            try {
              buffers.push_back(streaming->FetchNextBuffer());
            } catch (const tavro::InternalError&) {
              ++rejectedBuffers;  // a malformed buffer, refused by the component: its samples become a gap
            } catch (const tavro::MzException& e) {
              throw ToolFailure("reading data: " + e.message());
            }
          }
        }
        for (std::unique_ptr<tavro::DataBuffer>& buffer : buffers) {
          const tavro::ReceiveRequest& request = buffer->request();
          auto found = streamIndex.find(request.streamId);
          if (found == streamIndex.end()) continue;
          if (request.payloadType == 0x61) d.sampleType = "uint16";
          recording.Add(found->second, request.timestamp, {request.Payload(), buffer->DataSize()});
          buffer.reset();  // its receive buffer goes back to the network thread at once
        }
        writer.WriteReady();
      } else if (now - lastData >= kSilenceMilliseconds) {
        d.stoppedBy = "silence";
        failure = "no data from the device for " + std::to_string(kSilenceMilliseconds / 1000) + " s";
        break;
      }
      if (now - lastProgress >= kProgressMilliseconds) {
        lastProgress = now;
        std::uint64_t lost;
        {
          CriticalSection::Guard guard(device.lock());
          lost = streaming->packetsLost();
        }
        progress.Show(static_cast<double>(d.samplesWritten) / rate, options.seconds, rate, d.channels.size(), lost);
      }
    }
  } catch (const std::exception& e) {
    d.stoppedBy = "error";
    failure = e.what();
  }
  progress.End();

  // Stop the device and let the streaming go before the files are closed; a failure to stop is
  // reported, but the recording is still finished and described.
  {
    CriticalSection::Guard guard(device.lock());
    try {
      if (running) streaming->Stop();
    } catch (const tavro::MzException& e) {
      if (failure.empty()) failure = "cannot stop the recording: " + e.message();
    }
  }
  streaming.Reset();
  d.seconds = static_cast<double>(tavro::TickCount() - started) / 1000.0;

  std::string fileFailure;
  try {
    // Past the deadline the streams that fell behind are filled up to the requested length.
    if (overtime) recording.FillTo(recordingOptions.rowLimit);
    writer.WriteReady();
    file.Close();
  } catch (const std::exception& e) {
    fileFailure = e.what();
  }
  d.firstTimestamp = recording.firstTimestamp();
  // The datagrams whose samples were filled: the same figure per stream and in total.
  d.datagramsLost = recording.DatagramsLost();
  std::uint64_t filled = 0;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    tavro::StreamFigures figures = recording.figures(i);
    d.samplesDropped += figures.rowsDropped;
    d.streams[i].datagramsReceived = figures.buffers;
    d.streams[i].datagramsLost = figures.datagramsLost;
    for (const FilledRows& f : d.streams[i].filled) filled += f.count;
  }
  if (options.mask && fileFailure.empty()) {
    try {
      WriteValidityMask(options.out + kMaskSuffix, d);
    } catch (const std::exception& e) {
      fileFailure = e.what();
    }
  }
  d.complete = fileFailure.empty();
  if (!failure.empty()) d.error = failure;
  ReplaceFileContents(sidecarPath, ToJson(d).dump(2) + "\n");
  if (!fileFailure.empty()) throw ToolFailure(fileFailure);

  if (options.json) {
    out << ToJson(d).dump(2) << "\n";
  } else {
    std::size_t gaps = 0;
    for (const StreamRecord& stream : d.streams) gaps += stream.filled.size();
    out << "recorded " << d.channels.size() << " channels x " << d.samplesWritten << " samples ("
        << std::fixed << std::setprecision(3) << static_cast<double>(d.samplesWritten) / rate << " s at "
        << std::setprecision(rate == std::floor(rate) ? 0 : 3) << rate << " Hz) into " << options.out << "\n"
        << "datagrams lost: " << d.datagramsLost << "   gaps filled: " << gaps << " (" << filled
        << " samples)   samples dropped: " << d.samplesDropped;
    if (rejectedBuffers) out << "   malformed buffers: " << rejectedBuffers;
    out << "\nsidecar: " << sidecarPath << "\n";
    if (d.stoppedBy == "interrupt") out << "stopped early by Ctrl-C\n";
  }
  if (!failure.empty()) throw ToolFailure(failure);
  return d.stoppedBy == "interrupt" ? 130 : 0;
}

const CommandDefinition kRecordCommand{
    "record",
    "tavro record HOST CHANNELS... --seconds N --out FILE [--force] [--mask] [--rate HZ] [--json] [--quiet]\n"
    "Records N seconds into FILE: 16-bit little-endian samples, channels interleaved (one row per\n"
    "sample time, channels in the order given), and a sidecar FILE.json that describes them.",
    "CHANNELS, all of one kind:\n"
    "  Headstage1/ai1-64  Headstage2/ai1,ai5,ai9-12  Headstage3   (headstage inputs, 25 kHz)\n"
    "  PanelAnalogInput/ai1-ai32 --rate 10000    (the 32 front-panel inputs, 610.35 Hz to 73664.8 Hz)\n"
    "  PanelDigitalIO/port1-6                    (front-panel digital ports, 25 kHz)\n"
    "The sidecar holds the device and its headstages, the sample rate as an exact fraction, the\n"
    "channels and streams in file order, the datagrams lost per stream and every range of rows\n"
    "that was filled with 0 for lost data. An existing FILE is replaced only with --force.\n"
    "--out - writes the samples to standard output (the summary then goes to the error stream);\n"
    "--sidecar FILE is then required. A progress line is shown when standard output is a\n"
    "terminal; Ctrl-C stops the recording early and still leaves a valid file and sidecar\n"
    "(status 130).\n",
    DefineRecordOptions, RunRecord};

}  // namespace tavrotool
