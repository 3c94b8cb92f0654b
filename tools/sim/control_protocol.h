#pragma once
// The device's side of the control wire format: how long each request is, and how a reply is laid
// out. A request is a one-letter code followed by a payload whose length the code fixes; a reply is
// a status character, one further byte, a text ending in NUL and, for the two queries, a 2-byte
// little-endian length followed by the payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrosim {

struct HeadstageRecord;

// Whole request length, code included (G 801, X and Y 3, W 2, the others 1); nothing for a code
// the device does not know.
std::optional<std::size_t> RequestLength(std::uint8_t code);

// True for the two queries whose reply carries a payload: Z and V.
bool HasPayload(std::uint8_t code);

// The byte the device puts after the status character. Nobody reads it.
constexpr std::uint8_t kReplyFiller = '0';

// status, filler, text, NUL (when withNul); then, when payload is given, its length and bytes.
std::vector<std::uint8_t> BuildReply(std::uint8_t status, const std::string& text, bool withNul,
                                     const std::vector<std::uint8_t>* payload);

// The 6-byte identity: serial little-endian, protocol version, three zero bytes.
std::vector<std::uint8_t> IdentityPayload(std::uint16_t serial, std::uint8_t protocolVersion);

// The 70-byte inventory: per slot serial little-endian, two zero bytes, type, status, ready.
std::vector<std::uint8_t> InventoryPayload(const std::array<HeadstageRecord, 10>& headstages);

// Resizes a payload to `length` bytes (zero-filled or cut), the form of a wrong-length fault.
void ForcePayloadLength(std::vector<std::uint8_t>& payload, std::size_t length);

}  // namespace tavrosim
