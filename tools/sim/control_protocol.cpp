/*
 * Holds the byte layouts of the control connection as functions without state. A server looks up
 * the length of a request by its first byte, and for an answer builds a payload where the code has
 * one and hands it to BuildReply, which adds the header and the length. Numbers of two bytes go
 * out low byte first.
 */
#include "sim/control_protocol.h"

#include "sim/simulator.h"

namespace tavrosim {

std::optional<std::size_t> RequestLength(std::uint8_t code) {
  switch (code) {
    case 'G': return 801;
    case 'X':
    case 'Y': return 3;
    case 'W': return 2;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
    case 'T':
    case 'U':
    case 'V':
    case 'Z': return 1;
    default: return std::nullopt;
  }
}

bool HasPayload(std::uint8_t code) { return code == 'Z' || code == 'V'; }

std::vector<std::uint8_t> BuildReply(std::uint8_t status, const std::string& text, bool withNul,
                                     const std::vector<std::uint8_t>* payload) {
  std::vector<std::uint8_t> reply;
  // The 3 covers the NUL and the two length bytes.
  reply.reserve(2 + text.size() + 3 + (payload ? payload->size() : 0));
  reply.push_back(status);
  reply.push_back(kReplyFiller);
  reply.insert(reply.end(), text.begin(), text.end());
  if (withNul) reply.push_back(0);
  // Without a payload the length is left out too, not sent as 0. An identity reply with the text
  // "OK" has 2 + 2 + 1 + 2 + 6 = 13 bytes, with 6, 0 as its length.
  if (payload) {
    std::size_t length = payload->size();
    reply.push_back(static_cast<std::uint8_t>(length & 0xFF));
    reply.push_back(static_cast<std::uint8_t>((length >> 8) & 0xFF));
    reply.insert(reply.end(), payload->begin(), payload->end());
  }
  return reply;
}

std::vector<std::uint8_t> IdentityPayload(std::uint16_t serial, std::uint8_t protocolVersion) {
  return {static_cast<std::uint8_t>(serial & 0xFF), static_cast<std::uint8_t>(serial >> 8), protocolVersion, 0, 0, 0};
}

std::vector<std::uint8_t> InventoryPayload(const std::array<HeadstageRecord, 10>& headstages) {
  std::vector<std::uint8_t> payload;
  // Ten slots of 7 bytes each; empty slots must be sent as well, since a slot is known only by its
  // position.
  payload.reserve(70);
  for (const HeadstageRecord& record : headstages) {
    payload.push_back(static_cast<std::uint8_t>(record.serial & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(record.serial >> 8));
    payload.push_back(0);
    payload.push_back(0);
    payload.push_back(record.type);
    payload.push_back(record.status);
    payload.push_back(record.ready);
  }
  return payload;
}

void ForcePayloadLength(std::vector<std::uint8_t>& payload, std::size_t length) { payload.resize(length, 0); }

}  // namespace tavrosim
