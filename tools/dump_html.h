// The page of a fleet's playback sessions that `sta-dump --html` writes:
// one HTML file that opens offline and needs nothing but itself. Chart.js
// (Debian's libjs-chart.js) and the page's own script are inlined; a
// Content-Security-Policy forbids every request. Its figures are computed
// here (fleet.h), so its size grows with the number of groups and the
// sessions it lists, not with the sessions it counts. It shows
//
//   - the packets and the sessions counted, and the fleet's figures;
//   - the distributions of join time, rebuffer ratio, seeks and rebuffers
//     per session, and of the sessions over the hour of the day received;
//   - the figures for each hour of the day, and with --by KEY for each
//     value of that item, largest groups first;
//   - the sessions worth a look: the worst by rebuffer ratio and by join
//     time, then the latest, each with its measures, its items and its
//     time line (its events and the played, buffering and drag spans), and
//     the sqlite3 query that lists the rest;
//   - the latest packets with a defect, each with its first defect.
//
// Packets are outside input. Every text from a packet or a peer reaches the
// page either as HTML text (HtmlText) or inside the page's JSON data, which
// sits in a <script type="application/json"> element and is read with
// JSON.parse (ScriptJsonString): a text such as "</script><script>..."
// shows as text and runs nothing.
#ifndef STA_TOOLS_DUMP_HTML_H
#define STA_TOOLS_DUMP_HTML_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "fleet.h"
#include "received_packet.h"

namespace tools {

// Where sta-dump reads Chart.js from (fixed when it is built).
extern const char kChartJsPath[];

// The text for an HTML element's content or a quoted attribute: & < > " '
// as character references, each byte that is no part of well-formed UTF-8
// as U+FFFD.
std::string HtmlText(const std::string& text);

// The text as a JSON string literal that may stand inside a <script>
// element: JsonString's escapes, then < > & U+2028 U+2029 as \u escapes, so
// that no "</script", "<!--" or line terminator of JavaScript appears;
// ill-formed UTF-8 as U+FFFD.
std::string ScriptJsonString(const std::string& text);

// The bars of a distribution: a label and a count for each bin.
struct Histogram {
    std::vector<std::string> labels;
    std::vector<size_t> counts;
};
// Durations in microseconds, in bins from 0 of one width in seconds that is
// 1, 2 or 5 times a power of ten, the smallest that gives at most maxBins
// bins, each labelled with its start in seconds ("0.500"); no bins for no
// values.
Histogram SecondsHistogram(const std::vector<int64_t>& micros, size_t maxBins);
// Whole counts, one bin for each value from 0 to the largest; with cap > 0
// the values from cap up share the last bin, labelled "cap+".
Histogram CountHistogram(const std::vector<int64_t>& counts, int64_t cap = 0);

// What the page is made of.
struct FleetPageData {
    std::vector<SessionRow> sessions;      // one per session, in the order received
    size_t packets = 0, defective = 0;     // packets counted, and those not sound
    std::vector<ReceivedPacket> defects;   // the latest packets that are not sound, newest first
    // The packet of a session's packetId, for its items and time line.
    std::function<bool(int64_t packetId, ReceivedPacket* out)> packetOf;
    uint16_t base = SESSION_KEY_BASE;      // of the session measures' keys
    int byKey = -1;                        // --by KEY, or -1
    std::string database;                  // the database's path, for the query on the page; "" for none
};

// The page's data from packets received in this run (no database).
FleetPageData FleetOfPackets(const std::vector<ReceivedPacket>& packets, uint16_t base, int byKey);

// The whole page, with chartJs (the library's source) inlined. False with
// *err only when chartJs cannot be inlined: it holds "</script" or "<!--".
bool SessionPage(const FleetPageData& data, const std::string& chartJs, std::string* page, std::string* err);

// Reads Chart.js from chartJsPath and writes the page to path, through a
// temporary file beside it renamed over it, so that nobody sees half a page.
// False with *err (naming the file) when a file cannot be read or written.
bool WriteSessionPage(const std::string& path, const FleetPageData& data, const std::string& chartJsPath,
                      std::string* err);

}  // namespace tools

#endif  // STA_TOOLS_DUMP_HTML_H
