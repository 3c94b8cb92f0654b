/*
 * Makes, stores and loads CURVE key pairs as small text files. MakeCurveKeyPair gets a pair from
 * ZeroMQ and WriteKeyPair puts it on disk through WriteKeyFile; both loaders read through
 * ReadKeyFile, which checks a key before returning it. LoadHubKeys joins the two paths, since it
 * may write a pair and then reads it back from the files.
 */
#include "hub/curve_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zmq.h>

#include "tavro/error.h"

namespace tavro::hub {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kZ85KeyLength = 40;

std::string ReadKeyFile(const fs::path& path) {
  std::ifstream file(path);
  if (!file) throw Error("cannot read the key file " + path.string() + ": " + std::strerror(errno));
  std::string key;
  // Stops at white space, so the newline that WriteKeyFile appends is not part of the key.
  file >> key;
  std::uint8_t binary[32];
  // The length is tested first because decoding writes 4 bytes for every 5 characters: 40
  // characters fill the 32-byte buffer exactly, and longer text would overrun it.
  if (key.size() != kZ85KeyLength || zmq_z85_decode(binary, key.c_str()) == nullptr)
    throw Error("the key file " + path.string() + " holds no key (40 characters of Z85 text)");
  return key;
}

// Creates `path` (never replacing a file), readable by its owner only when `secret`.
void WriteKeyFile(const fs::path& path, const std::string& key, bool secret) {
  // The mode is given at creation, so a secret is at no moment open to other users; O_EXCL makes
  // the call fail if the file exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) throw Error("cannot write the key file " + path.string() + ": " + std::strerror(errno));
  const std::string text = key + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close may change errno, so the write's error is kept for the message.
  const int saved = errno;
  ::close(fd);
  if (!written) throw Error("cannot write the key file " + path.string() + ": " + std::strerror(saved));
}

}  // namespace

CurveKeyPair MakeCurveKeyPair() {
  // One extra character for the terminating zero.
  char publicKey[kZ85KeyLength + 1], secretKey[kZ85KeyLength + 1];
  if (zmq_curve_keypair(publicKey, secretKey) != 0)
    throw Error(std::string("cannot make a CURVE key pair: ") + zmq_strerror(zmq_errno()));
  return {publicKey, secretKey};
}

CurveKeyPair WriteKeyPair(const std::string& directory, const std::string& name) {
  const fs::path dir(directory);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw Error("cannot make the key directory " + directory + ": " + error.message());
  CurveKeyPair pair = MakeCurveKeyPair();
  WriteKeyFile(dir / (name + ".secret"), pair.secretKey, true);
  WriteKeyFile(dir / (name + ".public"), pair.publicKey, false);
  return pair;
}

HubKeys LoadHubKeys(const std::string& directory) {
  const fs::path dir(directory);
  HubKeys keys;
  // A pair is made only when both files are missing. If just one exists, it is left alone and
  // reading the other throws below.
  if (!fs::exists(dir / "hub.secret") && !fs::exists(dir / "hub.public")) {
    WriteKeyPair(directory, "hub");
    keys.created = true;
  }
  keys.hub = {ReadKeyFile(dir / "hub.public"), ReadKeyFile(dir / "hub.secret")};
  std::error_code error;
  // With the error argument, a missing clients directory gives an empty loop and so no clients,
  // not an exception. A .public file without a valid key still fails the whole load.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "clients", error)) {
    if (entry.path().extension() == ".public") keys.clients.push_back(ReadKeyFile(entry.path()));
  }
  return keys;
}

ConsumerKeys LoadConsumerKeys(const std::string& directory) {
  const fs::path dir(directory);
  return {ReadKeyFile(dir / "hub.public"), {ReadKeyFile(dir / "client.public"), ReadKeyFile(dir / "client.secret")}};
}

}  // namespace tavro::hub
