// The tavro tool's readers of what people and files give it: the sidecar of a recording (JSON),
// the channel selection of its command line, and its decimal option values. The first byte picks
// the reader. Each either accepts the input or refuses it with its own error (SidecarError,
// tavro::Error, UsageError); an accepted sidecar writes out as JSON that reads back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"
#include "recording_description.h"
#include "tavro/channel_names.h"
#include "tavro/error.h"
#include "usage_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return -1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      try {
        const std::string written = tavrotool::ToJson(tavrotool::DescriptionFromJson(text)).dump();
        FUZZ_CHECK(tavrotool::ToJson(tavrotool::DescriptionFromJson(written)).dump() == written,
                   "a sidecar written out does not read back the same");
      } catch (const tavrotool::SidecarError&) {
      }
      break;
    case 1: {
      // Command-line words, separated by NUL bytes.
      std::vector<std::string> words(1);
      for (char c : text) {
        if (c == '\0') words.emplace_back();
        else words.back() += c;
      }
      try {
        tavro::ParseChannelSelection(words);
      } catch (const tavro::Error&) {
      }
      break;
    }
    case 2:
      try {
        tavrotool::ParseDecimal("--rate", text);
      } catch (const tavrotool::UsageError&) {
      }
      break;
  }
  return 0;
}
