// One packet as sta-dump got it: its bytes, when and from where. The
// collectors, the database (dump_db.h) and the page (dump_html.h) all
// speak in these.
#ifndef STA_TOOLS_RECEIVED_PACKET_H
#define STA_TOOLS_RECEIVED_PACKET_H

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The transports a packet can come by.
constexpr char TRANSPORT_UDP[] = "udp";
constexpr char TRANSPORT_TCP[] = "tcp";
constexpr char TRANSPORT_FILE[] = "file";

struct ReceivedPacket {
    int64_t receivedMicros = 0;  // when it was received (a file: read), microseconds since 1970 UTC
    std::string transport;       // TRANSPORT_UDP, TRANSPORT_TCP or TRANSPORT_FILE
    std::string peer;            // the sender's "ADDR:PORT", or the file's path
    std::vector<uint8_t> bytes;  // as received, whether they decode or not
};

// The wall clock now, in microseconds since 1970 UTC.
int64_t WallClockMicros();

}  // namespace tools

#endif  // STA_TOOLS_RECEIVED_PACKET_H
