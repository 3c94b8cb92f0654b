/*
 * Turns send plans, send reports and IPv4 endpoints into one-line text and back, so that two
 * processes can exchange them. Writers join key=value words with spaces. Readers split the line
 * into a map with Words and fetch values by key through Word and Number, so the words may come in
 * another order and unknown keys are ignored. A stream list is one such value, with runs of
 * consecutive identifiers written as ranges; the endpoint form stands apart from the words.
 */
#include "send_plan.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

namespace tavrobench {

namespace {

// Only the first '=' of a word splits it, so a value may contain more of them. When a key comes
// twice, the last value stays.
std::map<std::string, std::string> Words(const std::string& text) {
  std::map<std::string, std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("not key=value: " + word);
    words[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return words;
}

const std::string& Word(const std::map<std::string, std::string>& words, const char* key) {
  auto found = words.find(key);
  if (found == words.end()) throw std::invalid_argument(std::string("missing ") + key + "=");
  return found->second;
}

// std::stod stops at the first character it can't use, so the characters used are compared with
// the length: "12x" uses 2 of 3 and is refused.
double Number(const std::map<std::string, std::string>& words, const char* key) {
  const std::string& text = Word(words, key);
  std::size_t used = 0;
  double value = std::stod(text, &used);
  if (used != text.size()) throw std::invalid_argument(std::string("not a number: ") + key + "=" + text);
  return value;
}

// Each pass takes one run, from i to j: 320, 321, 322, 6400 gives "320-322,6400". The order is
// kept, and an empty list gives empty text.
std::string StreamsText(const std::vector<std::uint32_t>& streams) {
  std::string text;
  for (std::size_t i = 0; i < streams.size();) {
    std::size_t j = i;
    while (j + 1 < streams.size() && streams[j + 1] == streams[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(streams[i]);
    if (j > i) text += "-" + std::to_string(streams[j]);
    i = j + 1;
  }
  return text;
}

std::vector<std::uint32_t> ParseStreams(const std::string& text) {
  std::vector<std::uint32_t> streams;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    unsigned first, last;
    char extra;
    // The final %c catches leftover text. For "320-383x" the first pattern converts three items
    // instead of two, and the second reads 320 and '-', two instead of one, so the list is
    // refused; "9-5" fails both too.
    if (std::sscanf(part.c_str(), "%u-%u%c", &first, &last, &extra) == 2 && first <= last) {
      for (unsigned s = first; s <= last; ++s) streams.push_back(s);
    } else if (std::sscanf(part.c_str(), "%u%c", &first, &extra) == 1) {
      streams.push_back(first);
    } else {
      throw std::invalid_argument("not a stream list: " + text);
    }
  }
  return streams;
}

std::string Format(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

std::vector<std::uint32_t> StreamRange(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> streams(count);
  for (std::uint32_t i = 0; i < count; ++i) streams[i] = first + i;
  return streams;
}

std::string PlanText(const SendPlan& p) {
  return "rate=" + Format(p.rate) + " seconds=" + Format(p.seconds) + " count=" + std::to_string(p.count) +
         " bytes=" + std::to_string(p.datagramBytes) + " stamp=" + (p.stamp ? "1" : "0") +
         " segments=" + std::to_string(p.segments) + " streams=" + StreamsText(p.streams);
}

SendPlan ParsePlan(const std::string& text) {
  const auto words = Words(text);
  SendPlan p;
  p.rate = Number(words, "rate");
  p.seconds = Number(words, "seconds");
  // Whole numbers pass through a double, which is exact up to 2^53; a fraction is cut off.
  p.count = static_cast<std::uint64_t>(Number(words, "count"));
  p.datagramBytes = static_cast<std::uint32_t>(Number(words, "bytes"));
  p.stamp = Number(words, "stamp") != 0;
  if (words.count("segments")) p.segments = static_cast<unsigned>(Number(words, "segments"));
  p.streams = ParseStreams(Word(words, "streams"));
  return p;
}

std::string ReportText(const SendReport& r) {
  return "sent=" + std::to_string(r.sent) + " refused=" + std::to_string(r.refused) + " seconds=" +
         Format(r.seconds) + " cpu=" + Format(r.cpuSeconds) + " rate=" + Format(r.rate) + " lag=" + Format(r.lagSeconds);
}

SendReport ParseReport(const std::string& text) {
  const auto words = Words(text);
  SendReport r;
  r.sent = static_cast<std::uint64_t>(Number(words, "sent"));
  r.refused = static_cast<std::uint64_t>(Number(words, "refused"));
  r.seconds = Number(words, "seconds");
  r.cpuSeconds = Number(words, "cpu");
  r.lagSeconds = Number(words, "lag");
  r.rate = Number(words, "rate");
  return r;
}

tavro::Ipv4SocketAddress ParseEndpoint(const std::string& text) {
  unsigned a, b, c, d, port;
  char extra;
  // Exactly five conversions must succeed; a sixth means text after the port. The range checks
  // come before the narrowing casts, which would turn 256 into 0.
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &extra) != 5 || a > 255 || b > 255 ||
      c > 255 || d > 255 || port > 65535) {
    throw std::invalid_argument("not an address a.b.c.d:port: " + text);
  }
  return tavro::Ipv4SocketAddress::From(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d),
                                        static_cast<std::uint16_t>(port));
}

std::string EndpointText(const tavro::Ipv4SocketAddress& a) {
  return std::to_string(a.address[0]) + "." + std::to_string(a.address[1]) + "." + std::to_string(a.address[2]) +
         "." + std::to_string(a.address[3]) + ":" + std::to_string(a.port);
}

}  // namespace tavrobench
