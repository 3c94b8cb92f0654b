// The consumer's reading of what a hub sends: a data message, a heartbeat or a describe reply,
// chosen by the first byte. Whatever the bytes, reading either gives a message whose tables lie
// within it or refuses with tavro::Error; a decoded message encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hub/hub_description.h"
#include "hub/hub_message.h"
#include "tavro/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        const tavro::hub::RowsMessage m = tavro::hub::DecodeRows(body);
        FUZZ_CHECK(m.samples.size() == std::size_t{m.header.rows} * m.header.columns * 2, "samples");
        FUZZ_CHECK(m.samples.data() >= body.data() && m.samples.data() + m.samples.size() <= body.data() + body.size(),
                   "samples within the body");
        for (const tavro::hub::FilledEntry& f : m.filled) {
          FUZZ_CHECK(f.stream < m.streams.size(), "filled stream");
          FUZZ_CHECK(f.firstRow >= m.header.firstRow && f.firstRow + f.rows <= m.header.firstRow + m.header.rows, "filled rows");
        }
        if (body.size() >= 8 && body[6] == 80 && body[7] == 0) {
          std::vector<std::uint16_t> samples(m.samples.size() / 2);
          std::memcpy(samples.data(), m.samples.data(), m.samples.size());
          std::vector<std::uint8_t> again = tavro::hub::EncodeRows(m.header, samples, m.streams, m.filled);
          // The reserved bytes are not kept; everything else is.
          std::vector<std::uint8_t> original(body.begin(), body.end());
          std::memset(original.data() + 52, 0, 4);
          for (std::size_t i = 0; i < m.filled.size(); ++i) {
            std::memset(original.data() + again.size() - (m.filled.size() - i) * 24 + 3, 0, 5);
          }
          for (std::size_t i = 0; i < m.streams.size(); ++i) {
            std::memset(original.data() + 80 + m.samples.size() + i * 16 + 6, 0, 2);
          }
          FUZZ_CHECK(again == original, "encodes back");
        }
        break;
      }
      case 1:
        tavro::hub::DecodeHeartbeat(body);
        break;
      case 2:
        tavro::hub::FromJson(std::string(body.begin(), body.end()));
        break;
    }
  } catch (const tavro::Error&) {
    // Refused, with its reason: what a consumer reports.
  }
  return 0;
}
