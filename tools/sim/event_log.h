#pragma once
// The simulator's event log: one JSON object per line for every request and event, handed to a
// sink (the program writes the lines to stdout or to --log FILE). An entry is an ordered JSON
// object, so that its keys keep the order they were written in.
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrosim {

using LogEntry = nlohmann::ordered_json;

// Raw bytes (such as a request code) as a JSON string: each byte the character of the same
// number, so that a byte outside printable ASCII is written \u00XX.
LogEntry ByteString(const std::string& bytes);

class EventLog {
 public:
  // The sink is called on the simulator's threads, at times with the lock of one of its parts
  // held: it must not call back into the simulator. Null: entries are dropped.
  void SetSink(std::function<void(const std::string&)> sink);
  void Write(const LogEntry& entry);

 private:
  std::mutex mutex_;
  std::function<void(const std::string&)> sink_;  // guarded by mutex_
};

}  // namespace tavrosim
