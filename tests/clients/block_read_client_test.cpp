// C++ clients reading blocks through ITavroBlockReading from the simulated device on .71.1 of the
// test network (a 64-channel headstage in slot 1), early bound through the interface's virtual
// table and late bound by name through the streaming object's own IDispatch, as MATLAB and Python
// call it. Every element is read as a client indexes it, (row, column), and checked against the
// simulator's sample function; lost datagrams must come back as zeros in place, listed, and
// counted.
#include "com_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/sample_function.h"
#include "support/simulator_control.h"
#include "support/test_network.h"

namespace {

using clients::Get;
using clients::Invoke;
using clients::LateCall;
using clients::Narrow;
using clients::Ref;
using clients::StringElements;
using clients::TakeThreadError;
using clients::Text;
using clients::ThreadError;
using clients::Variant;

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new clients::ComEnvironment);

const std::wstring kAddress = tavrotest::WideTestAddress(71, 1);
constexpr std::uint32_t kSamplesPerDatagram = 744;  // the simulator's, headstage and digital

enum class Binding { Early, Late };

VARIANT Unsigned(ULONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_UI4;
  V_UI4(&v) = value;
  return v;
}

// A block as a client reads it: every element through SafeArrayGetElement at (row, column).
struct Block {
  VARTYPE type = VT_EMPTY;
  LONG rows = -1;
  LONG columns = -1;
  std::vector<std::uint16_t> elements;  // [row * columns + column], as 16-bit patterns
  std::uint16_t At(LONG row, LONG column) const { return elements[row * columns + column]; }
};

void ReadArray(Variant& result, Block& block) {
  block.type = result.type();
  ASSERT_TRUE(result.type() & VT_ARRAY);
  SAFEARRAY* array = V_ARRAY(&result.get());
  ASSERT_EQ(SafeArrayGetDim(array), 2u);
  LONG lower[2] = {-1, -1}, upper[2] = {-2, -2};
  for (UINT d = 0; d < 2; ++d) {
    ASSERT_EQ(SafeArrayGetLBound(array, d + 1, &lower[d]), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, d + 1, &upper[d]), S_OK);
    EXPECT_EQ(lower[d], 0);
  }
  block.rows = upper[0] + 1;
  block.columns = upper[1] + 1;
  block.elements.resize(static_cast<std::size_t>(block.rows) * block.columns);
  for (LONG r = 0; r < block.rows; ++r) {
    for (LONG c = 0; c < block.columns; ++c) {
      LONG index[2] = {r, c};
      std::uint16_t element = 0;
      ASSERT_EQ(SafeArrayGetElement(array, index, &element), S_OK);
      block.elements[r * block.columns + c] = element;
    }
  }
}

// One ReadBlock call, early or late bound; the HRESULT of the call.
HRESULT ReadBlock(IDispatch* streaming, Binding binding, ULONG rows, ULONG milliseconds, Block& block,
                  LateCall* late = nullptr) {
  Variant result;
  HRESULT hr;
  if (binding == Binding::Early) {
    Ref<ITavroBlockReading> reading;
    hr = streaming->QueryInterface(IID_ITavroBlockReading, reading.OutVoid());
    if (SUCCEEDED(hr)) hr = reading->ReadBlock(rows, milliseconds, &result);
  } else {
    LateCall call = Invoke(streaming, L"ReadBlock", DISPATCH_METHOD, {Unsigned(rows), Unsigned(milliseconds)}, &result);
    hr = call.hr;
    if (late) *late = call;
  }
  if (SUCCEEDED(hr)) ReadArray(result, block);
  return hr;
}

// A range of a block's rows filled with zeros, as BlockFilledRanges lists it.
struct Filled {
  std::int32_t stream, first, rows;
  friend bool operator==(const Filled&, const Filled&) = default;
};

std::vector<Filled> FilledRanges(IDispatch* streaming) {
  std::vector<Filled> ranges;
  Variant result;
  Get(streaming, L"BlockFilledRanges", result);
  EXPECT_EQ(result.type(), VT_ARRAY | VT_I4);
  if (result.type() != (VT_ARRAY | VT_I4)) return ranges;
  SAFEARRAY* array = V_ARRAY(&result.get());
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  LONG rows = -1, columns = -1;
  SafeArrayGetUBound(array, 1, &rows);
  SafeArrayGetUBound(array, 2, &columns);
  EXPECT_EQ(columns, 2);
  for (LONG r = 0; r <= rows; ++r) {
    std::int32_t v[3] = {};
    for (LONG c = 0; c < 3; ++c) {
      LONG index[2] = {r, c};
      EXPECT_EQ(SafeArrayGetElement(array, index, &v[c]), S_OK);
    }
    ranges.push_back({v[0], v[1], v[2]});
  }
  return ranges;
}

std::vector<std::int32_t> StreamIds(IDispatch* streaming) {
  std::vector<std::int32_t> ids;
  Variant result;
  Get(streaming, L"BlockStreamIDs", result);
  EXPECT_EQ(result.type(), VT_ARRAY | VT_I4);
  SAFEARRAY* array = V_ARRAY(&result.get());
  LONG upper = -1;
  SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    std::int32_t id = 0;
    SafeArrayGetElement(array, &i, &id);
    ids.push_back(id);
  }
  return ids;
}

ULONGLONG LostDatagrams(IDispatch* streaming) {
  Variant result;
  Get(streaming, L"BlockLostDatagrams", result);
  EXPECT_EQ(result.type(), VT_UI8);
  return V_UI8(&result.get());
}

ULONG FirstTimestamp(IDispatch* streaming) {
  Variant result;
  Get(streaming, L"BlockFirstTimestamp", result);
  EXPECT_EQ(result.type(), VT_UI4);
  return V_UI4(&result.get());
}

// The expected value of row `row` (counted from row 0 of the first block) of a column of stream
// `stream`; `input` is the front-panel input of the column.
std::uint16_t Expected(std::int32_t stream, std::uint32_t firstTimestamp, std::uint64_t row, std::uint32_t input) {
  if (stream == static_cast<std::int32_t>(tavrosim::kPanelAnalogStreamId))
    return tavrosim::PanelSample(static_cast<std::uint32_t>(firstTimestamp / 32 + row), input);
  return tavrosim::StreamSample(static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(firstTimestamp + row));
}

// Checks every element of `block`, whose row 0 is row `firstRow` since the start: filled rows
// are 0, every other element the simulator's sample.
void ExpectSamples(const Block& block, const std::vector<std::int32_t>& streams, std::uint32_t firstTimestamp,
                   std::uint64_t firstRow, const std::vector<Filled>& filled) {
  ASSERT_EQ(block.columns, static_cast<LONG>(streams.size()));
  std::uint32_t input = 0;
  for (LONG c = 0; c < block.columns; ++c) {
    input = c > 0 && streams[c] == streams[c - 1] ? input + 1 : 0;
    for (LONG r = 0; r < block.rows; ++r) {
      bool isFilled = false;
      for (const Filled& f : filled) isFilled |= f.stream == streams[c] && r >= f.first && r < f.first + f.rows;
      const std::uint16_t expected = isFilled ? 0 : Expected(streams[c], firstTimestamp, firstRow + r, input);
      if (block.At(r, c) != expected) {
        ADD_FAILURE() << "row " << firstRow + r << " column " << c << " (stream " << streams[c] << "): "
                      << block.At(r, c) << ", expected " << expected << (isFilled ? " (filled)" : "");
        return;
      }
    }
  }
}

// Stops `streaming` and reads until nothing more arrives, so that datagrams the device sent before
// the stop (still on their way when the machine is loaded) do not reach the next test's
// streaming objects, which claim the same streams.
template <class Streaming>
void StopAndDrain(Streaming* streaming) {
  ASSERT_EQ(streaming->Stop(), S_OK);
  Ref<ITavroBlockReading> reading;
  ASSERT_EQ(streaming->QueryInterface(IID_ITavroBlockReading, reading.OutVoid()), S_OK);
  ULONG queued = 1;
  for (int round = 0; round < 100 && queued > 0; ++round) {
    Variant block;
    ASSERT_EQ(reading->ReadBlock(1000000 / 640, 100, &block), S_OK);
    ASSERT_EQ(streaming->WaitForData(300, &queued), S_OK);
  }
}

class BlockReads : public clients::OpenDeviceSuite<kAddress, ::testing::TestWithParam<Binding>> {
 protected:
  void TearDown() override { tavrotest::SimulatorControl(tavrotest::TestAddress(71, 1)).ClearDataFaults(); }

  // A headstage acquisition of Headstage1's ai1 .. ai`count`.
  static Ref<ITavroAnalogAcquisition> HeadstageAcquisition(int count) {
    Ref<ITavroAnalogAcquisition> acquisition;
    for (int n = 1; n <= count; ++n) {
      Ref<ITavroChannel> channel = OpenChannel(L"Headstage1", (L"ai" + std::to_wstring(n)).c_str());
      if (n == 1) {
        EXPECT_EQ(root_->CreateAnalogAcquisition(channel.get(), acquisition.Out()), S_OK);
      } else if (acquisition) {
        EXPECT_EQ(acquisition->AddChannel(channel.get()), S_OK);
      }
    }
    return acquisition;
  }
};

// All 64 channels in consecutive blocks: each block continues the one before, every element is
// the simulator's sample, and more datagrams pass than the session has receive buffers, so the
// reads give every buffer back.
TEST_P(BlockReads, SixtyFourChannelsInConsecutiveBlocks) {
  Ref<ITavroAnalogAcquisition> acquisition = HeadstageAcquisition(64);
  ASSERT_TRUE(acquisition);
  SAFEARRAY* names = nullptr;
  Ref<ITavroBlockReading> reading;
  ASSERT_EQ(acquisition->QueryInterface(IID_ITavroBlockReading, reading.OutVoid()), S_OK);
  ASSERT_EQ(reading->get_BlockChannels(&names), S_OK);
  std::vector<std::wstring> columns = clients::TakeStrings(names);
  ASSERT_EQ(columns.size(), 64u);
  for (int n = 1; n <= 64; ++n) EXPECT_EQ(columns[n - 1], L"Headstage1/ai" + std::to_wstring(n));
  const std::vector<std::int32_t> streams = StreamIds(acquisition.get());
  ASSERT_EQ(streams.size(), 64u);
  EXPECT_EQ(streams[0], 320);   // ai1
  EXPECT_EQ(streams[32], 383);  // ai33
  EXPECT_EQ(streams[33], 321);  // ai34

  ASSERT_EQ(acquisition->Start(), S_OK);
  constexpr ULONG kRows = 25000;  // one second
  std::uint64_t row = 0;
  std::uint64_t filledRows = 0;
  for (int read = 0; read < 4; ++read) {
    SCOPED_TRACE("block " + std::to_string(read));
    Block block;
    ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), kRows, 20000, block), S_OK);
    EXPECT_EQ(block.type, VT_ARRAY | VT_I2);
    ASSERT_EQ(block.rows, static_cast<LONG>(kRows));
    const std::vector<Filled> filled = FilledRanges(acquisition.get());
    ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), row, filled);
    // The loaded machine may drop datagrams before the component sees them: their rows are
    // filled and the datagrams counted (a gap counts when it is filled, perhaps before its rows
    // are read).
    for (const Filled& f : filled) filledRows += f.rows;
    row += block.rows;
  }
  EXPECT_EQ(FirstTimestamp(acquisition.get()), 0u) << "row 0 is the first sample after the start";
  EXPECT_LE(filledRows, LostDatagrams(acquisition.get()) * kSamplesPerDatagram);
  StopAndDrain(acquisition.get());
}

// Once read in blocks, the object takes the device's data in the background: a client that
// pauses for longer than the session's receive buffers last (6000 datagrams: 2.8 s of 64
// channels) loses nothing.
TEST_P(BlockReads, APauseBetweenBlocksLosesNothing) {
  Ref<ITavroAnalogAcquisition> acquisition = HeadstageAcquisition(64);
  ASSERT_TRUE(acquisition);
  const std::vector<std::int32_t> streams = StreamIds(acquisition.get());
  ASSERT_EQ(acquisition->Start(), S_OK);
  Block block;
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), 1000, 20000, block), S_OK);
  ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), 0, FilledRanges(acquisition.get()));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  constexpr ULONG kRows = 4 * 25000;
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), kRows, 20000, block), S_OK);
  ASSERT_EQ(block.rows, static_cast<LONG>(kRows));
  ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), 1000, FilledRanges(acquisition.get()));
  // Without the background reading some 2,500 datagrams would be lost; a loaded machine's Wine
  // may still drop some before the component sees them (filled and listed like any loss).
  EXPECT_LT(LostDatagrams(acquisition.get()), 500u);
  StopAndDrain(acquisition.get());
}

// The front-panel block gives 32 columns, its inputs in order, at the rate set.
TEST_P(BlockReads, FrontPanelInputsInInputOrder) {
  Ref<ITavroChannel> inputs = OpenChannel(L"PanelAnalogInput", L"ai1-ai32");
  Ref<ITavroAnalogAcquisition> acquisition;
  ASSERT_EQ(root_->CreateAnalogAcquisition(inputs.get(), acquisition.Out()), S_OK);
  ASSERT_EQ(acquisition->put_SampleRate(10000), S_OK);
  SAFEARRAY* names = nullptr;
  Ref<ITavroBlockReading> reading;
  ASSERT_EQ(acquisition->QueryInterface(IID_ITavroBlockReading, reading.OutVoid()), S_OK);
  ASSERT_EQ(reading->get_BlockChannels(&names), S_OK);
  std::vector<std::wstring> columns = clients::TakeStrings(names);
  ASSERT_EQ(columns.size(), 32u);
  EXPECT_EQ(columns[0], L"PanelAnalogInput/ai1");
  EXPECT_EQ(columns[31], L"PanelAnalogInput/ai32");
  const std::vector<std::int32_t> streams = StreamIds(acquisition.get());
  EXPECT_EQ(streams, std::vector<std::int32_t>(32, 6400));

  ASSERT_EQ(acquisition->Start(), S_OK);
  std::uint64_t row = 0;
  for (ULONG rows : {1000u, 333u, 2000u}) {
    Block block;
    ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), rows, 20000, block), S_OK);
    EXPECT_EQ(block.type, VT_ARRAY | VT_I2);
    ASSERT_EQ(block.rows, static_cast<LONG>(rows));
    ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), row, FilledRanges(acquisition.get()));
    row += rows;
  }
  StopAndDrain(acquisition.get());
}

// Digital ports come as unsigned samples.
TEST_P(BlockReads, DigitalPortsUnsigned) {
  Ref<ITavroChannel> port1 = OpenChannel(L"PanelDigitalIO", L"port1");
  Ref<ITavroChannel> port4 = OpenChannel(L"PanelDigitalIO", L"port4");
  Ref<ITavroDigitalInputStreaming> streaming;
  ASSERT_EQ(root_->CreateDigitalInputStreaming(port1.get(), streaming.Out()), S_OK);
  ASSERT_EQ(streaming->AddChannel(port4.get()), S_OK);
  Variant names;
  Get(streaming.get(), L"BlockChannels", names);
  ASSERT_EQ(names.type(), VT_ARRAY | VT_BSTR);
  EXPECT_EQ(StringElements(V_ARRAY(&names.get())),
            (std::vector<std::wstring>{L"PanelDigitalIO/port1", L"PanelDigitalIO/port4"}));
  const std::vector<std::int32_t> streams = StreamIds(streaming.get());
  EXPECT_EQ(streams, (std::vector<std::int32_t>{6432, 6435}));

  ASSERT_EQ(streaming->Start(), S_OK);
  std::uint64_t row = 0;
  for (int read = 0; read < 2; ++read) {
    Block block;
    ASSERT_EQ(ReadBlock(streaming.get(), GetParam(), 3000, 20000, block), S_OK);
    EXPECT_EQ(block.type, VT_ARRAY | VT_UI2);
    ASSERT_EQ(block.rows, 3000);
    ExpectSamples(block, streams, FirstTimestamp(streaming.get()), row, FilledRanges(streaming.get()));
    row += block.rows;
  }
  StopAndDrain(streaming.get());
}

// Datagrams the device drops (one of one stream, a burst of three of another) come back as
// zeros in their place, listed in BlockFilledRanges and counted in BlockLostDatagrams, which
// agrees with PacketsLost.
TEST_P(BlockReads, LostDatagramsFilledInPlaceAndListed) {
  tavrotest::SimulatorControl simulator(tavrotest::TestAddress(71, 1));
  simulator.AddDataFault("drop stream=322 from=5 count=1");   // ai2
  simulator.AddDataFault("drop stream=330 from=10 count=3");  // ai6
  Ref<ITavroAnalogAcquisition> acquisition = HeadstageAcquisition(6);
  ASSERT_TRUE(acquisition);
  const std::vector<std::int32_t> streams = StreamIds(acquisition.get());
  ASSERT_EQ(acquisition->Start(), S_OK);
  constexpr ULONG kRows = 20 * kSamplesPerDatagram;
  Block block;
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), kRows, 20000, block), S_OK);
  ASSERT_EQ(block.rows, static_cast<LONG>(kRows));
  const std::vector<Filled> filled = FilledRanges(acquisition.get());
  const std::vector<Filled> expected = {{322, 5 * kSamplesPerDatagram, kSamplesPerDatagram},
                                        {330, 10 * kSamplesPerDatagram, 3 * kSamplesPerDatagram}};
  // A loaded machine may drop more datagrams before the component sees them; those are filled,
  // listed and counted the same way.
  for (const Filled& f : expected)
    EXPECT_NE(std::find(filled.begin(), filled.end(), f), filled.end()) << "stream " << f.stream << " row " << f.first;
  ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), 0, filled);
  const ULONGLONG lost = LostDatagrams(acquisition.get());
  ULONGLONG packetsLost = 0;
  EXPECT_EQ(acquisition->get_PacketsLost(&packetsLost), S_OK);
  EXPECT_EQ(lost, packetsLost);
  if (filled == expected) {
    EXPECT_EQ(lost, 4u);
  }

  // The next block continues the first.
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), kSamplesPerDatagram, 20000, block), S_OK);
  ExpectSamples(block, streams, 0, kRows, FilledRanges(acquisition.get()));
  StopAndDrain(acquisition.get());
}

// A time-out gives a short block, and the next read goes on from where it ended. A start begins
// the rows anew; without data a read gives no rows after its time-out, and one without a limit
// is refused.
TEST_P(BlockReads, TimeOutGivesAShortBlockThatTheNextContinues) {
  Ref<ITavroAnalogAcquisition> acquisition = HeadstageAcquisition(2);
  ASSERT_TRUE(acquisition);
  const std::vector<std::int32_t> streams = StreamIds(acquisition.get());
  Block block;
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), 100, 300, block), S_OK);
  EXPECT_EQ(block.rows, 0) << "not started: nothing comes";
  EXPECT_EQ(block.columns, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));
  // A wait without limit for rows that cannot come is refused at once, not kept for ever.
  began = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadBlock(acquisition.get(), GetParam(), 100, 0xFFFFFFFF, block), DISP_E_EXCEPTION);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(acquisition->Start(), S_OK);
    began = std::chrono::steady_clock::now();
    ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), 250000, 400, block), S_OK);  // ten seconds' worth
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_GT(block.rows, 0);
    EXPECT_LT(block.rows, 250000);
    ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), 0, FilledRanges(acquisition.get()));
    EXPECT_EQ(FirstTimestamp(acquisition.get()), 0u);
    const std::uint64_t next = static_cast<std::uint64_t>(block.rows);
    ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), 1000, 20000, block), S_OK);
    ASSERT_EQ(block.rows, 1000);
    ExpectSamples(block, streams, FirstTimestamp(acquisition.get()), next, FilledRanges(acquisition.get()));
    StopAndDrain(acquisition.get());
  }
}

// Two threads reading one acquisition at once each get whole blocks, and together the blocks
// cover the rows once each: no row lost, none given twice. A block's place is found from its
// samples (the sample function is invertible in n modulo 65536); zeros may be filled rows.
TEST_P(BlockReads, TwoThreadsShareTheRowsBlockByBlock) {
  Ref<ITavroAnalogAcquisition> acquisition = HeadstageAcquisition(4);
  ASSERT_TRUE(acquisition);
  const std::vector<std::int32_t> streams = StreamIds(acquisition.get());
  constexpr int kBlocksPerThread = 8;
  struct Reader {
    IDispatch* streaming;
    Binding binding;
    std::vector<Block> blocks;
    HRESULT hr = S_OK;

    // A thread procedure is stdcall, which a lambda's function pointer is not on 32-bit x86.
    static DWORD WINAPI Read(void* argument) {
      Reader& reader = *static_cast<Reader*>(argument);
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kBlocksPerThread && SUCCEEDED(reader.hr); ++i) {
        Block block;
        reader.hr = ReadBlock(reader.streaming, reader.binding, kSamplesPerDatagram, 20000, block);
        reader.blocks.push_back(std::move(block));
      }
      CoUninitialize();
      return 0;
    }
  };
  Reader readers[2] = {{acquisition.get(), GetParam(), {}}, {acquisition.get(), GetParam(), {}}};
  ASSERT_EQ(acquisition->Start(), S_OK);
  HANDLE threads[2];
  for (int t = 0; t < 2; ++t) threads[t] = CreateThread(nullptr, 0, &Reader::Read, &readers[t], 0, nullptr);
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 60000), WAIT_OBJECT_0);
  for (HANDLE thread : threads) CloseHandle(thread);

  std::uint16_t inverse = 1;  // of 31 modulo 65536
  while (static_cast<std::uint16_t>(inverse * 31u) != 1) inverse += 2;
  std::vector<std::uint64_t> starts;
  for (const Reader& reader : readers) {
    EXPECT_EQ(reader.hr, S_OK);
    for (const Block& block : reader.blocks) {
      ASSERT_EQ(block.rows, static_cast<LONG>(kSamplesPerDatagram));
      std::int64_t start = -1;
      for (LONG r = 0; r < block.rows && start < 0; ++r) {
        const std::uint16_t v = block.At(r, 0);
        if (v == 0) continue;
        const auto n = static_cast<std::uint16_t>((v - tavrosim::StreamSample(static_cast<std::uint32_t>(streams[0]), 0)) * inverse);
        start = static_cast<std::int64_t>(n) - r;
      }
      ASSERT_GE(start, 0) << "a block of zeros only";
      for (LONG c = 0; c < block.columns; ++c) {
        for (LONG r = 0; r < block.rows; ++r) {
          const std::uint16_t v = block.At(r, c);
          const std::uint16_t expected =
              tavrosim::StreamSample(static_cast<std::uint32_t>(streams[c]), static_cast<std::uint32_t>(start + r));
          if (v != 0 && v != expected) {
            ADD_FAILURE() << "block at row " << start << ": row " << r << " column " << c << " is " << v;
            return;
          }
        }
      }
      starts.push_back(static_cast<std::uint64_t>(start));
    }
  }
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], i * kSamplesPerDatagram);
  StopAndDrain(acquisition.get());
}

// Errors carry their description, the class's ProgID as source and the block-reading interface
// as GUID; late bound they come as exception information.
TEST_P(BlockReads, ErrorsNameTheBlockReadingInterface) {
  Ref<ITavroAnalogAcquisition> acquisition = HeadstageAcquisition(64);
  ASSERT_TRUE(acquisition);
  const std::wstring tooLarge = L"The block is too large: rows times channels must not exceed 134217728";
  Block block;
  LateCall late;
  SetErrorInfo(0, nullptr);
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), 3000000, 0, block, &late), DISP_E_EXCEPTION);
  if (GetParam() == Binding::Early) {
    ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, tooLarge);
    EXPECT_EQ(error.source, L"tavroapi.TavroAnalogAcquisition.1");
    EXPECT_TRUE(IsEqualGUID(error.guid, IID_ITavroBlockReading));
  } else {
    EXPECT_EQ(late.description, tooLarge);
    EXPECT_EQ(late.source, L"tavroapi.TavroAnalogAcquisition.1");
  }
  ASSERT_EQ(ReadBlock(acquisition.get(), GetParam(), 2000000, 0, block), S_OK) << "at the limit";
  EXPECT_EQ(block.rows, 0);
}

INSTANTIATE_TEST_SUITE_P(Bindings, BlockReads, ::testing::Values(Binding::Early, Binding::Late),
                         [](const ::testing::TestParamInfo<Binding>& info) {
                           return info.param == Binding::Early ? std::string("EarlyBound") : std::string("LateBound");
                         });

}  // namespace
