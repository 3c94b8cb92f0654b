#pragma once
// The commands of the simulator's management port (see management_server.h), one line each.
// The reply is one line "ok [...]" or "error TEXT"; replies of several lines end with "end".
// Numbers are decimal or 0x-prefixed hexadecimal. CODE is a request code letter (or 0xNN).
//
//   ping                              ok
//   reset                             start configuration again; requests and faults cleared
//   identity SERIAL VERSION           serial number and protocol version of the Z reply
//   headstage SLOT TYPE STATUS READY SERIAL   one inventory record (slot 1 to 10)
//   headstage SLOT:KIND[:ITEM]...     the same in the command line's form (e.g. 1:64:ready:0x1234)
//   requests                          one line per recorded request, then "end":
//                                       CODEHEX PAYLOADHEX|- [refused REASON]
//   clear                             forget the recorded requests
//   wait-requests N MS                "ok COUNT" once N requests are recorded, else after MS ms
//                                     "error timed out with COUNT requests"
//   state                             "key value" lines, then "end": channel-set HEX,
//                                     headstage-running, panel-running, digital-running (0/1),
//                                     speaker-level, monitor-ordinal, divider-minus-one,
//                                     control-connections; per stream kind K (headstage,
//                                     panel-analog, panel-digital): destination-K ADDR:PORT|-,
//                                     sent-K, dropped-K, starts-K; probes-received,
//                                     probes-answered, other-datagrams; sent-stream-ID per stream
//   wait-datagrams KIND N MS          "ok COUNT" once N datagrams of the kind were sent, else
//                                     "error timed out with COUNT datagrams"
// Data streams (settings stay until changed or reset):
//   samples KIND N                    samples per datagram, 1 to 744
//   payload-type KIND BYTE            payload type byte of the kind's datagrams
//   start-sequence N                  first sequence number of every stream after a start
//   rate realtime | rate blast [BUDGET]   real time, or as fast as possible (BUDGET datagrams
//                                     per start, none: no limit)
//   data-fault KIND [stream=ID] [from=K] [count=N] [every=M] [value=V]   see data_faults.h
//   drop-probability P [SEED]         drop each datagram with probability P (seeded per start)
//   clear-data-faults                 no data faults, no probabilistic drop
// Discovery:
//   discovery answer|silent           answer probes (0x04) or not
//   discovery-delay MS                answer MS ms late
//   discovery-other-port on|off       answer from a port other than the device port
//   discovery-size BYTES              answer datagram size (may exceed 1500)
// Control faults (once: the next request with that code; persistent: until changed or reset):
//   fail-next CODE STATUS nul|nonul [TEXT]   once: failure reply STATUS ('4', '5') with TEXT
//   close-before-reply CODE                  once: close the connection instead of replying
//   close-mid-reply CODE BYTES               once: send BYTES bytes of the reply, then close
//   stall-mid-reply CODE BYTES               once: send BYTES bytes of the reply, then fall silent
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
