/*
 * Executes one line of the management protocol on a Simulator and returns the reply as text. The
 * line is split into words, the first selects a branch, and the branch checks the word count,
 * parses the arguments and calls the simulator. Branches that change something fall through to a
 * common "ok", while queries and waits return their own reply. The helpers report bad input by
 * throwing, which the one handler at the end turns into an "error" reply. Settings kept in a
 * configuration struct are read, changed in one field and set again as a whole.
 */
#include "sim/management_commands.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim/headstage_option.h"
#include "sim/text_format.h"

namespace tavrosim {

namespace {

// Splits at runs of whitespace, so repeated blanks yield no empty words and a blank line yields an
// empty vector.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The text after the first `count` words of a line (one separating blank removed).
std::string RestAfterWords(const std::string& line, std::size_t count) {
  // Works on the line itself because joining the words would lose repeated blanks. For "reply-text
  // V a  b" and a count of 2, at stops at index 10 and then at 12, the blank behind V, and the
  // result is "a  b" with both blanks. A line that ends with the last counted word gives an empty
  // text.
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return "";
    at = line.find(' ', at);
    if (at == std::string::npos) return "";
  }
  return line.substr(at + 1);
}

// "Z" and "0x5A" give the same code. The hexadecimal form is needed for characters that cannot
// stand as a word, such as a blank (0x20), or a colon (0x3A) on the command line, where colons
// become blanks.
char ParseCode(const std::string& word) {
  if (word.size() == 1) return word[0];
  if (word.size() > 2 && word[0] == '0' && word[1] == 'x') return static_cast<char>(ParseNumber(word, 255));
  throw std::invalid_argument("a code is one character or 0xNN: " + word);
}

bool ParseOnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  throw std::invalid_argument("expected on or off: " + word);
}

// Compares with the names StreamKindName gives, the same ones that the state reply prints. The
// list in the error message is separate text that has to follow a change of the names.
StreamKind ParseKind(const std::string& word) {
  for (std::size_t k = 0; k < kStreamKinds; ++k) {
    if (word == StreamKindName(static_cast<StreamKind>(k))) return static_cast<StreamKind>(k);
  }
  throw std::invalid_argument("a stream kind is headstage, panel-analog or panel-digital: " + word);
}

// count includes the command word itself, so a command with two arguments wants 3.
void Want(const std::vector<std::string>& words, std::size_t count, const char* usage) {
  if (words.size() != count) throw std::invalid_argument(std::string("usage: ") + usage);
}

}  // namespace

// The reply has no newline at its end. It is "ok", "ok N" or "error REASON", or for requests and
// state several lines of which the last is "end", so that a reader knows where they stop.
// Exceptions derived from std::exception become an error reply and do not reach the caller.
std::string ExecuteManagementCommand(Simulator& simulator, const std::string& line) {
  try {
    std::vector<std::string> w = Words(line);
    if (w.empty()) return "error empty command";
    const std::string& command = w[0];
    if (command == "ping") {
      return "ok";
    } else if (command == "reset") {
      simulator.Reset();
    } else if (command == "identity") {
      Want(w, 3, "identity SERIAL VERSION");
      simulator.SetIdentity(static_cast<std::uint16_t>(ParseNumber(w[1], 0xFFFF)),
                             static_cast<std::uint8_t>(ParseNumber(w[2], 0xFF)));
    } else if (command == "headstage") {
      // A single argument is the colon form of the command line; otherwise the slot and the four
      // record fields are given as separate numbers.
      if (w.size() == 2) {
        auto [slot, record] = ParseHeadstageOption(w[1]);
        simulator.SetHeadstage(slot, record);
      } else {
        Want(w, 6, "headstage SLOT TYPE STATUS READY SERIAL | headstage SLOT:KIND[:ITEM]");
        HeadstageRecord record{static_cast<std::uint8_t>(ParseNumber(w[2], 0xFF)),
                               static_cast<std::uint8_t>(ParseNumber(w[3], 0xFF)),
                               static_cast<std::uint8_t>(ParseNumber(w[4], 0xFF)),
                               static_cast<std::uint16_t>(ParseNumber(w[5], 0xFFFF))};
        simulator.SetHeadstage(static_cast<int>(ParseNumber(w[1], 10)), record);
      }
    } else if (command == "requests") {
      std::string reply;
      for (const RecordedRequest& r : simulator.Requests()) {
        std::uint8_t code = static_cast<std::uint8_t>(r.code);
        // A request without payload shows "-", so that the second column is present in each line
        // and a following "refused" cannot be taken for the payload.
        reply += HexBytes(&code, 1) + " " + (r.payload.empty() ? "-" : HexBytes(r.payload));
        if (!r.refusal.empty()) reply += " refused " + r.refusal;
        reply += "\n";
      }
      return reply + "end";
    } else if (command == "clear") {
      simulator.ClearRequests();
    } else if (command == "wait-requests") {
      Want(w, 3, "wait-requests N MS");
      std::size_t count = ParseNumber(w[1], 1u << 30);
      // Blocks the calling thread until the count is reached or the time, at most ten minutes, is
      // over.
      bool reached = simulator.WaitForRequestCount(count, std::chrono::milliseconds(ParseNumber(w[2], 600000)));
      // Read after the wait, so the number can be larger than the N asked for when more requests
      // have come in meanwhile.
      std::string have = std::to_string(simulator.Requests().size());
      return reached ? "ok " + have : "error timed out with " + have + " requests";
    } else if (command == "state") {
      // Fetched once, so that the lines of the reply are all written from the same DeviceState.
      DeviceState s = simulator.State();
      std::ostringstream out;
      out << "channel-set " << HexBytes(s.channelSet.data(), s.channelSet.size()) << "\n"
          << "headstage-running " << s.headstageRunning << "\n"
          << "panel-running " << s.panelRunning << "\n"
          << "digital-running " << s.digitalRunning << "\n"
          << "speaker-level " << unsigned(s.speakerLevel) << "\n"
          << "monitor-ordinal " << s.monitorOrdinal << "\n"
          << "divider-minus-one " << s.dividerMinusOne << "\n"
          << "control-connections " << s.controlConnections << "\n";
      for (std::size_t k = 0; k < kStreamKinds; ++k) {
        const std::string name = StreamKindName(static_cast<StreamKind>(k));
        // "-" stands for an empty destination, so that each line keeps a name and a value.
        out << "destination-" << name << " " << (s.destination[k].empty() ? "-" : s.destination[k]) << "\n"
            << "sent-" << name << " " << s.datagramsSent[k] << "\n"
            << "dropped-" << name << " " << s.datagramsDropped[k] << "\n"
            << "starts-" << name << " " << s.startsReceived[k] << "\n";
      }
      out << "probes-received " << s.probesReceived << "\n"
          << "probes-answered " << s.probesAnswered << "\n"
          << "other-datagrams " << s.otherDatagramsReceived << "\n";
      for (const auto& [stream, sent] : s.sentPerStream) out << "sent-stream-" << stream << " " << sent << "\n";
      out << "end";
      return out.str();
    } else if (command == "wait-datagrams") {
      Want(w, 4, "wait-datagrams KIND N MS");
      StreamKind kind = ParseKind(w[1]);
      // ~0ull leaves the count without a limit of its own; ParseNumber still refuses more than 16
      // digits.
      bool reached = simulator.WaitForDatagramsSent(kind, ParseNumber(w[2], ~0ull),
                                                    std::chrono::milliseconds(ParseNumber(w[3], 600000)));
      std::string have = std::to_string(simulator.State().datagramsSent[static_cast<std::size_t>(kind)]);
      return reached ? "ok " + have : "error timed out with " + have + " datagrams";
    } else if (command == "data-fault") {
      if (w.size() < 2) throw std::invalid_argument("usage: data-fault KIND [stream=ID] [from=K] [count=N] [every=M] [value=V]");
      // ParseDataFault receives what follows the command word as one string: "data-fault drop
      // from=10" passes on "drop from=10".
      simulator.AddDataFault(ParseDataFault(RestAfterWords(line, 1)));
    } else if (command == "clear-data-faults") {
      simulator.ClearDataFaults();
    } else if (command == "drop-probability") {
      if (w.size() != 2 && w.size() != 3) throw std::invalid_argument("usage: drop-probability P [SEED]");
      DataConfig data = simulator.Data();
      std::size_t used = 0;
      data.dropProbability = std::stod(w[1], &used);
      // stod stops at the first character that does not fit and would read "0.5x" as 0.5; used is
      // then 3 while the word has 4 characters, so the word is refused.
      if (used != w[1].size() || data.dropProbability < 0 || data.dropProbability > 1) {
        throw std::invalid_argument("a probability is 0 to 1: " + w[1]);
      }
      // Without SEED the seed set earlier stays in force.
      if (w.size() == 3) data.dropSeed = static_cast<std::uint32_t>(ParseNumber(w[2], 0xFFFFFFFF));
      simulator.SetData(data);
    } else if (command == "samples") {
      Want(w, 3, "samples KIND N");
      DataConfig data = simulator.Data();
      std::uint64_t n = ParseNumber(w[2], kLargestSampleCount);
      // ParseNumber checks an upper limit only, so zero has to be refused separately.
      if (n == 0) throw std::invalid_argument("samples per datagram are 1 to 744");
      // ParseKind may still throw here. The change is made to the local configuration, so an
      // unknown kind leaves the simulator's settings as they were.
      data.samplesPerDatagram[static_cast<std::size_t>(ParseKind(w[1]))] = n;
      simulator.SetData(data);
    } else if (command == "payload-type") {
      Want(w, 3, "payload-type KIND BYTE");
      DataConfig data = simulator.Data();
      data.payloadType[static_cast<std::size_t>(ParseKind(w[1]))] = static_cast<std::uint8_t>(ParseNumber(w[2], 0xFF));
      simulator.SetData(data);
    } else if (command == "start-sequence") {
      Want(w, 2, "start-sequence N");
      DataConfig data = simulator.Data();
      data.startSequence = static_cast<std::uint16_t>(ParseNumber(w[1], 0xFFFF));
      simulator.SetData(data);
    } else if (command == "rate") {
      DataConfig data = simulator.Data();
      if (w.size() == 2 && w[1] == "realtime") {
        data.blast = false;
      } else if ((w.size() == 2 || w.size() == 3) && w[1] == "blast") {
        data.blast = true;
        // A budget of 0 means no limit. Leaving BUDGET out therefore also removes one set by an
        // earlier command.
        data.blastBudget = w.size() == 3 ? ParseNumber(w[2], ~0ull) : 0;
      } else {
        throw std::invalid_argument("usage: rate realtime | rate blast [BUDGET]");
      }
      simulator.SetData(data);
    } else if (command == "discovery") {
      Want(w, 2, "discovery answer|silent");
      DiscoveryConfig discovery = simulator.Discovery();
      if (w[1] != "answer" && w[1] != "silent") throw std::invalid_argument("usage: discovery answer|silent");
      discovery.silent = w[1] == "silent";
      simulator.SetDiscovery(discovery);
    } else if (command == "discovery-delay") {
      Want(w, 2, "discovery-delay MS");
      DiscoveryConfig discovery = simulator.Discovery();
      discovery.delay = std::chrono::milliseconds(ParseNumber(w[1], 600000));
      simulator.SetDiscovery(discovery);
    } else if (command == "discovery-other-port") {
      Want(w, 2, "discovery-other-port on|off");
      DiscoveryConfig discovery = simulator.Discovery();
      discovery.fromOtherPort = ParseOnOff(w[1]);
      simulator.SetDiscovery(discovery);
    } else if (command == "discovery-size") {
      Want(w, 2, "discovery-size BYTES");
      DiscoveryConfig discovery = simulator.Discovery();
      // 65507 is the largest payload of a UDP datagram over IPv4: 65535 less 20 bytes of IP header
      // and 8 of UDP header.
      discovery.answerSize = ParseNumber(w[1], 65507);
      simulator.SetDiscovery(discovery);
    } else if (command == "fail-next") {
      if (w.size() < 4 || (w[3] != "nul" && w[3] != "nonul")) {
        throw std::invalid_argument("usage: fail-next CODE STATUS nul|nonul [TEXT]");
      }
      // STATUS is read like a code, so 4 means the character '4' and not the byte 0x04. The text
      // is everything behind the fourth word, inner blanks included, and is empty when none is
      // given.
      simulator.FailNext(ParseCode(w[1]), ParseCode(w[2]), RestAfterWords(line, 4), w[3] == "nul");
    } else if (command == "close-before-reply") {
      Want(w, 2, "close-before-reply CODE");
      simulator.CloseConnectionBeforeReply(ParseCode(w[1]));
    } else if (command == "close-mid-reply") {
      Want(w, 3, "close-mid-reply CODE BYTES");
      simulator.CloseConnectionMidReply(ParseCode(w[1]), ParseNumber(w[2], 1u << 20));
    } else if (command == "stall-mid-reply") {
      Want(w, 3, "stall-mid-reply CODE BYTES");
      simulator.StallMidReply(ParseCode(w[1]), ParseNumber(w[2], 1u << 20));
    } else if (command == "raw-reply") {
      Want(w, 3, "raw-reply CODE HEX");
      auto bytes = ParseHexBytes(w[2]);
      // The result is tested before it is dereferenced: text that is not hexadecimal gives an
      // empty one instead of an exception.
      if (!bytes) throw std::invalid_argument("not hexadecimal bytes: " + w[2]);
      simulator.SetRawReply(ParseCode(w[1]), std::move(*bytes));
    } else if (command == "payload-length") {
      Want(w, 3, "payload-length CODE N|off");
      // "off" is passed on as -1, which no parsed length can be, since those run from 0 to 65535;
      // 0 remains usable as a length.
      simulator.SetWrongPayloadLength(ParseCode(w[1]), w[2] == "off" ? -1 : static_cast<int>(ParseNumber(w[2], 0xFFFF)));
    } else if (command == "one-byte-per-write") {
      Want(w, 2, "one-byte-per-write on|off");
      simulator.SetReplyOneBytePerWrite(ParseOnOff(w[1]));
    } else if (command == "reply-delay") {
      Want(w, 2, "reply-delay MS");
      simulator.SetReplyDelay(std::chrono::milliseconds(ParseNumber(w[1], 600000)));
    } else if (command == "status-byte") {
      Want(w, 3, "status-byte CODE CHAR|off");
      // "off" is passed on as 0. It cannot be mistaken for a status, since ParseCode takes one
      // character or 0xNN.
      simulator.SetStatusByte(ParseCode(w[1]), w[2] == "off" ? 0 : ParseCode(w[2]));
    } else if (command == "reply-text") {
      if (w.size() < 2) throw std::invalid_argument("usage: reply-text CODE [TEXT]");
      // Without TEXT the success text is set to an empty string.
      simulator.SetReplyText(ParseCode(w[1]), RestAfterWords(line, 2));
    } else {
      return "error unknown command " + command;
    }
    // Reached by the branches that returned no reply of their own, after their call to the
    // simulator has come back without an exception.
    return "ok";
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace tavrosim
