#pragma once
// The commands of the simulator's management port (see management_server.h), one line each.
// The reply is one line "ok [...]" or "error TEXT"; replies of several lines end with "end".
// Numbers are decimal or 0x-prefixed hexadecimal. CODE is a request code letter (or 0xNN).
//
//   ping                              ok
//   reset                             start configuration again; requests and faults cleared
//   identity SERIAL VERSION           serial number and protocol version of the Z reply
//   headstage SLOT TYPE STATUS READY SERIAL   one inventory record (slot 1 to 10)
//   headstage SPEC                    the same in the command line's form (e.g. 1:64:ready:0x1234)
//   requests                          one line per recorded request, then "end":
//                                       CODEHEX PAYLOADHEX|- [refused REASON]
//   clear                             forget the recorded requests
//   wait-requests N MS                "ok COUNT" once N requests are recorded, else after MS ms
//                                     "error timed out with COUNT requests"
//   state                             "key value" lines, then "end": channel-set HEX,
//                                     headstage-running, panel-running, digital-running (0/1),
//                                     speaker-level, monitor-ordinal, divider-minus-one,
//                                     control-connections
// Control faults (once: the next request with that code; persistent: until changed or reset):
//   fail-next CODE STATUS nul|nonul [TEXT]   once: failure reply STATUS ('4', '5') with TEXT
//   close-before-reply CODE                  once: close the connection instead of replying
//   close-mid-reply CODE BYTES               once: send BYTES bytes of the reply, then close
//   raw-reply CODE HEX                       once: answer with exactly these bytes
//   payload-length CODE N|off                persistent: Z or V payload of N bytes
//   one-byte-per-write on|off                persistent: every reply byte in a write of its own
//   reply-delay MS                           persistent: wait before every reply
//   status-byte CODE CHAR|off                persistent: this status character on success
//   reply-text CODE [TEXT]                   persistent: this success text in place of "OK"
#include <string>

#include "sim/simulator.h"

namespace tavrosim {

// Executes one command line against the simulator; the reply lines joined by LF, without a
// final line end.
std::string ExecuteManagementCommand(Simulator& simulator, const std::string& line);

}  // namespace tavrosim
