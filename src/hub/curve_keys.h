#pragma once
// The ZeroMQ CURVE keys of a hub and of its consumers, kept as files of 40-character Z85 text
// (docs/hub.md). A hub's directory holds its pair, hub.public and hub.secret, and the public keys
// of the consumers it lets in as clients/NAME.public; a consumer's directory (TAVRO_HUB_KEYS)
// holds hub.public and its own client.public and client.secret. Secret files are written
// readable by their owner only.
//
// Safe from any thread (each call works on the files it names). Raises tavro::Error naming the
// file that is missing, unreadable or holds no key.
#include <string>
#include <vector>

namespace tavro::hub {

struct CurveKeyPair {
  std::string publicKey;  // Z85, 40 characters
  std::string secretKey;
};

struct HubKeys {
  CurveKeyPair hub;
  std::vector<std::string> clients;  // the consumers' public keys
  bool created = false;              // the hub's pair was made just now
};

struct ConsumerKeys {
  std::string hubPublic;
  CurveKeyPair client;
};

CurveKeyPair MakeCurveKeyPair();
// The hub's keys from `directory`, its pair made there first when it has none.
HubKeys LoadHubKeys(const std::string& directory);
ConsumerKeys LoadConsumerKeys(const std::string& directory);
// Writes a new pair as DIRECTORY/NAME.public and DIRECTORY/NAME.secret (refusing to replace
// either); returns the pair.
CurveKeyPair WriteKeyPair(const std::string& directory, const std::string& name);

}  // namespace tavro::hub
