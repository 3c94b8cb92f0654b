#pragma once
// Remote control of a stand-in sender that runs as a process of its own (tavro-standin-sender):
// for benchmarks whose receiver must not share a process with the sender (its CPU time is then
// the receiver's alone), and for those that cannot run the sender themselves (the Windows build
// under Wine, Python). One TCP connection; one plan at a time.
//   StandInSenderControl sender("127.0.30.5:49579");
//   sender.Begin(receiverAddress, plan);     // returns at once; the sender starts within ms
//   while (!sender.Done()) ...receive...;
//   SendReport report = sender.Finish();     // offered = report.Offered(), report.KeptUp()
// Failures (no connection, a refused plan) raise tavro::MessageError.
#include <string>

#include "foundation/winsock_startup.h"
#include "foundation/wsocket.h"
#include "send_plan.h"

namespace tavrobench {

class StandInSenderControl {
 public:
  // `control` is the sender's control address, "a.b.c.d:port".
  explicit StandInSenderControl(const std::string& control);

  // The sender sends `plan` to `destination`.
  void Begin(const tavro::Ipv4SocketAddress& destination, const SendPlan& plan);
  // The sender waits (up to 10 s) for a one-byte start datagram on its data port and sends
  // `plan` to whoever sent it, as the device does.
  void BeginOnStart(const SendPlan& plan);
  // True once the sender has finished the plan (its report is waiting). Never blocks.
  bool Done();
  // Waits for the end of the plan and returns the sender's report.
  SendReport Finish();
  SendReport Send(const tavro::Ipv4SocketAddress& destination, const SendPlan& plan) {
    Begin(destination, plan);
    return Finish();
  }

 private:
  void Request(const std::string& to, const SendPlan& plan);

  tavro::WinsockStartup winsock_;
  tavro::WSocket socket_;
  std::string pending_;
  bool busy_ = false;
};

}  // namespace tavrobench
