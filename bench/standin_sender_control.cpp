/*
 * Hands plans to a sender in another process over one TCP connection, as text lines. Request
 * writes one line and marks the sender busy, Done only looks for an answer, and Finish collects
 * the reply line and turns it into a report. Requests and Finish must alternate, which busy_
 * enforces with a MessageError.
 */
#include "standin_sender_control.h"

#include <stdexcept>

#include "foundation/exceptions.h"

namespace tavrobench {

StandInSenderControl::StandInSenderControl(const std::string& control) : socket_(tavro::WSocket::Kind::StreamTcp) {
  try {
    socket_.Connect(ParseEndpoint(control));
  } catch (const std::invalid_argument& bad) {
    throw tavro::MessageError(bad.what());
  }
}

void StandInSenderControl::Request(const std::string& to, const SendPlan& plan) {
  if (busy_) throw tavro::MessageError("the stand-in sender is still sending the last plan");
  const std::string line = "send to=" + to + " " + PlanText(plan) + "\n";
  // Send may take only part of the line, so the loop goes on from the first unsent byte.
  for (std::size_t sent = 0; sent < line.size();) sent += socket_.Send(line.data() + sent, line.size() - sent);
  busy_ = true;
}

void StandInSenderControl::Begin(const tavro::Ipv4SocketAddress& destination, const SendPlan& plan) {
  Request(EndpointText(destination), plan);
}

void StandInSenderControl::BeginOnStart(const SendPlan& plan) { Request("start", plan); }

// Readable may mean only part of the reply has come; Finish then waits for the rest.
bool StandInSenderControl::Done() { return pending_.find('\n') != std::string::npos || socket_.ReadableNow(); }

SendReport StandInSenderControl::Finish() {
  if (!busy_) throw tavro::MessageError("the stand-in sender was given no plan");
  std::size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    char chunk[512];
    const std::size_t got = socket_.Receive(chunk, sizeof chunk);
    if (got == 0) throw tavro::MessageError("the stand-in sender closed its control connection");
    pending_.append(chunk, got);
  }
  const std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  // Cleared before the reply is judged, so a refused plan does not block the next Request.
  busy_ = false;
  if (line.rfind("ok ", 0) != 0) throw tavro::MessageError("stand-in sender: " + line);
  try {
    return ParseReport(line.substr(3));
  } catch (const std::invalid_argument& bad) {
    throw tavro::MessageError(std::string("stand-in sender report: ") + bad.what());
  }
}

}  // namespace tavrobench
