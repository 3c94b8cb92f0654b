/*
 * Turns method calls into text lines on one TCP connection and parses the text that comes back.
 * Replies carry no tag and are matched to commands by order alone, so a reply must be read to its
 * end before the next command goes out, and two threads must not share an object without a lock.
 * Setters go through Command and listings through MultiLineCommand, both of which raise on a
 * refusal. The two wait calls read their reply line themselves and turn a refusal into false.
 * Bytes received past the current line stay in pending_ for the next read.
 */
#include "support/simulator_control.h"

#include <cstdio>
#include <sstream>

#include "foundation/exceptions.h"

namespace tavrotest {

namespace {

// A printable character goes as itself, so 'W' stays W; anything else, the blank that separates
// words included, goes as hex, so 0 becomes 0x00.
std::string CodeWord(char code) {
  // Without this cast a negative char would be sign-extended for %02x to eight digits, which do
  // not fit in the buffer below.
  unsigned char c = static_cast<unsigned char>(code);
  if (c > 0x20 && c < 0x7F) return std::string(1, code);
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", c);
  return text;
}

// Two digits per byte, high half first; no bytes give an empty string.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  // Comparing i + 1 keeps empty text from wrapping around as size() - 1 would, and leaves out an
  // odd last digit. stoul throws a standard exception, not a MessageError, for a pair that holds
  // no number.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

tavro::Ipv4SocketAddress DottedAddress(const std::string& dotted, std::uint16_t port) {
  unsigned a, b, c, d;
  char extra;
  if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
      c > 255 || d > 255) {
    throw tavro::MessageError("not a dotted IPv4 address: " + dotted);
  }
  return tavro::Ipv4SocketAddress::From(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d), port);
}

// winsock_ is declared before socket_, so Winsock is started before the socket is created and is
// released after it.
SimulatorControl::SimulatorControl(const std::string& address, std::uint16_t port)
    : socket_(tavro::WSocket::Kind::StreamTcp) {
  socket_.Connect(DottedAddress(address, port));
}

// Send may take only part of the data, so the loop offers the remainder until the newline is out
// too.
void SimulatorControl::SendLine(const std::string& line) {
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) sent += socket_.Send(data.data() + sent, data.size() - sent);
}

// Looks in pending_ before receiving, because one receive may bring half a line or several. With
// "ok\nen" buffered it returns "ok" and keeps "en" for the next call. It blocks until a newline
// arrives or the peer closes.
std::string SimulatorControl::ReadLine() {
  for (;;) {
    std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    std::size_t got = socket_.Receive(chunk, sizeof chunk);
    if (got == 0) throw tavro::MessageError("simulator closed the management connection");
    pending_.append(chunk, got);
  }
}

// "ok" gives an empty string and "ok 5" gives "5". The blank is part of the prefix, so a word that
// merely begins with ok raises like any other reply.
std::string SimulatorControl::Command(const std::string& line) {
  SendLine(line);
  std::string reply = ReadLine();
  if (reply == "ok") return "";
  if (reply.rfind("ok ", 0) == 0) return reply.substr(3);
  throw tavro::MessageError("simulator: " + line + ": " + reply);
}

std::vector<std::string> SimulatorControl::MultiLineCommand(const std::string& line) {
  SendLine(line);
  std::vector<std::string> lines;
  for (;;) {
    std::string reply = ReadLine();
    // Only the first line can report a refusal, and it is then the whole reply; a later line that
    // begins with "error" is kept as data.
    if (lines.empty() && reply.rfind("error", 0) == 0) throw tavro::MessageError("simulator: " + line + ": " + reply);
    if (reply == "end") return lines;
    lines.push_back(reply);
  }
}

void SimulatorControl::Reset() { Command("reset"); }

void SimulatorControl::SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion) {
  // to_string promotes the 8-bit version to int, so it is sent as decimal digits and not as a
  // character.
  Command("identity " + std::to_string(serial) + " " + std::to_string(protocolVersion));
}

void SimulatorControl::SetHeadstage(int slot, HeadstageRecord r) {
  Command("headstage " + std::to_string(slot) + " " + std::to_string(r.type) + " " + std::to_string(r.status) + " " +
          std::to_string(r.ready) + " " + std::to_string(r.serial));
}

// The text goes last because it may contain blanks, as in: fail-next W 5 nul speaker broken.
void SimulatorControl::FailNext(char code, char status, const std::string& text, bool withNul) {
  Command("fail-next " + CodeWord(code) + " " + CodeWord(status) + (withNul ? " nul " : " nonul ") + text);
}

void SimulatorControl::CloseConnectionBeforeReply(char code) { Command("close-before-reply " + CodeWord(code)); }

void SimulatorControl::CloseConnectionMidReply(char code, std::size_t bytes) {
  Command("close-mid-reply " + CodeWord(code) + " " + std::to_string(bytes));
}

void SimulatorControl::StallMidReply(char code, std::size_t bytes) {
  Command("stall-mid-reply " + CodeWord(code) + " " + std::to_string(bytes));
}

void SimulatorControl::SetRawReply(char code, const std::vector<std::uint8_t>& bytes) {
  Command("raw-reply " + CodeWord(code) + " " + Hex(bytes));
}

void SimulatorControl::SetWrongPayloadLength(char code, int length) {
  Command("payload-length " + CodeWord(code) + " " + (length < 0 ? std::string("off") : std::to_string(length)));
}

void SimulatorControl::SetReplyOneBytePerWrite(bool on) { Command(std::string("one-byte-per-write ") + (on ? "on" : "off")); }

void SimulatorControl::SetReplyDelay(std::chrono::milliseconds delay) {
  Command("reply-delay " + std::to_string(delay.count()));
}

void SimulatorControl::SetStatusByte(char code, char status) {
  Command("status-byte " + CodeWord(code) + " " + (status == 0 ? std::string("off") : CodeWord(status)));
}

void SimulatorControl::SetReplyText(char code, const std::string& text) {
  Command("reply-text " + CodeWord(code) + " " + text);
}

void SimulatorControl::AddDataFault(const std::string& fault) { Command("data-fault " + fault); }

void SimulatorControl::ClearDataFaults() { Command("clear-data-faults"); }

void SimulatorControl::SetDropProbability(double probability, unsigned seed) {
  char text[64];
  // Six decimals are sent, so a probability below 0.0000005 arrives as zero.
  std::snprintf(text, sizeof text, "%.6f", probability);
  Command(std::string("drop-probability ") + text + " " + std::to_string(seed));
}

void SimulatorControl::SetSamplesPerDatagram(StreamKind kind, unsigned samples) {
  Command(std::string("samples ") + StreamKindName(kind) + " " + std::to_string(samples));
}

void SimulatorControl::SetPayloadType(StreamKind kind, std::uint8_t payloadType) {
  Command(std::string("payload-type ") + StreamKindName(kind) + " " + std::to_string(payloadType));
}

void SimulatorControl::SetStartSequence(std::uint16_t sequence) { Command("start-sequence " + std::to_string(sequence)); }

void SimulatorControl::SetRealTime() { Command("rate realtime"); }

void SimulatorControl::SetBlast(unsigned long long budget) { Command("rate blast " + std::to_string(budget)); }

// The timeout is only passed on: this side blocks in ReadLine until the simulator answers. Any
// answer without the ok prefix gives false, so a rejected command looks the same as an expired
// wait.
bool SimulatorControl::WaitForDatagramsSent(StreamKind kind, unsigned long long count, std::chrono::milliseconds timeout) {
  SendLine(std::string("wait-datagrams ") + StreamKindName(kind) + " " + std::to_string(count) + " " +
           std::to_string(timeout.count()));
  return ReadLine().rfind("ok", 0) == 0;
}

void SimulatorControl::SetDiscoverySilent(bool silent) { Command(silent ? "discovery silent" : "discovery answer"); }

void SimulatorControl::SetDiscoveryDelay(std::chrono::milliseconds delay) {
  Command("discovery-delay " + std::to_string(delay.count()));
}

void SimulatorControl::SetDiscoveryFromOtherPort(bool on) {
  Command(std::string("discovery-other-port ") + (on ? "on" : "off"));
}

void SimulatorControl::SetDiscoveryAnswerSize(std::size_t bytes) { Command("discovery-size " + std::to_string(bytes)); }

std::vector<RecordedRequest> SimulatorControl::Requests() {
  std::vector<RecordedRequest> requests;
  for (const std::string& line : MultiLineCommand("requests")) {
    // CODEHEX PAYLOADHEX|- [refused REASON]
    RecordedRequest request;
    // Fixed positions: two hex digits, a blank, then the payload from index 3. "57 32" is code W
    // with the single payload byte 50.
    request.code = static_cast<char>(std::stoul(line.substr(0, 2), nullptr, 16));
    std::size_t payloadEnd = line.find(' ', 3);
    std::string payload = line.substr(3, payloadEnd == std::string::npos ? std::string::npos : payloadEnd - 3);
    if (payload != "-") request.payload = FromHex(payload);
    const std::string refused = " refused ";
    // payloadEnd is the blank after the payload, which is also the first character of the searched
    // word. In "57 32 refused busy" it is 5, and the reason starts at 5 + 9 = 14.
    if (payloadEnd != std::string::npos && line.compare(payloadEnd, refused.size(), refused) == 0) {
      request.refusal = line.substr(payloadEnd + refused.size());
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void SimulatorControl::ClearRequests() { Command("clear"); }

// Answers false for a rejected command as well as for a timeout, like WaitForDatagramsSent.
bool SimulatorControl::WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout) {
  SendLine("wait-requests " + std::to_string(count) + " " + std::to_string(timeout.count()));
  return ReadLine().rfind("ok", 0) == 0;
}

SimulatorState SimulatorControl::State() {
  SimulatorState state;
  for (const std::string& line : MultiLineCommand("state")) {
    // Splits at the first blank only, so a value may contain blanks; a line without one is stored
    // with an empty value.
    std::size_t blank = line.find(' ');
    state.values[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  // An absent key reads as 0, whereas a value that is present but not numeric makes stoull throw.
  auto number = [&](const char* key) -> unsigned long long {
    auto it = state.values.find(key);
    return it == state.values.end() ? 0 : std::stoull(it->second);
  };
  state.channelSet = FromHex(state.values["channel-set"]);
  state.headstageRunning = number("headstage-running") != 0;
  state.panelRunning = number("panel-running") != 0;
  state.digitalRunning = number("digital-running") != 0;
  state.speakerLevel = static_cast<unsigned>(number("speaker-level"));
  state.monitorOrdinal = static_cast<unsigned>(number("monitor-ordinal"));
  state.dividerMinusOne = static_cast<unsigned>(number("divider-minus-one"));
  for (StreamKind kind : {StreamKind::Headstage, StreamKind::PanelAnalog, StreamKind::PanelDigital}) {
    const std::string name = StreamKindName(kind);
    // The kind serves as the array index, so its values must stay within 0 to 2.
    StreamCounters& counters = state.streams[static_cast<int>(kind)];
    counters.destination = state.values["destination-" + name];
    // The dash stands for no destination; callers test for an empty string instead.
    if (counters.destination == "-") counters.destination.clear();
    // Unlike number(), these lookups insert an empty string for an absent key, and stoull throws
    // on it, so the three counters are required for each kind.
    counters.sent = std::stoull(state.values["sent-" + name]);
    counters.dropped = std::stoull(state.values["dropped-" + name]);
    counters.starts = std::stoull(state.values["starts-" + name]);
  }
  state.probesReceived = number("probes-received");
  state.probesAnswered = number("probes-answered");
  state.otherDatagrams = number("other-datagrams");
  const std::string perStream = "sent-stream-";
  for (const auto& [key, value] : state.values) {
    // The rest of the key is the stream identifier: sent-stream-320 fills entry 320.
    if (key.rfind(perStream, 0) == 0) state.sentPerStream[std::stoul(key.substr(perStream.size()))] = std::stoull(value);
  }
  return state;
}

}  // namespace tavrotest
