// The page of sessions that `sta-dump --html` writes: one HTML file that
// opens offline and needs nothing but itself. Chart.js (Debian's
// libjs-chart.js) and the page's own script are inlined; a
// Content-Security-Policy forbids every request. It shows
//
//   - the sessions, one table row per packet: when it came, from where,
//     its command, each item's key and value, and "ok" or its first defect,
//     with the session's time line drawn (its events, and the played,
//     buffering and drag spans);
//   - over all sound sessions, the distributions of the time to play, of
//     the (last) buffering time and of the drags per session, each with its
//     median and 90th percentile (nearest rank, as Summarize gives them),
//     and a table of the five durations.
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
// Whole counts, one bin for each value from 0 to the largest.
Histogram CountHistogram(const std::vector<int64_t>& counts);

// The whole page of the sessions, in the order given, with chartJs (the
// library's source) inlined. False with *err only when chartJs cannot be
// inlined: it holds "</script" or "<!--".
bool SessionPage(const std::vector<ReceivedPacket>& sessions, const std::string& chartJs, std::string* page,
                 std::string* err);

// Reads Chart.js from chartJsPath and writes the page to path, through a
// temporary file beside it renamed over it, so that nobody sees half a page.
// False with *err (naming the file) when a file cannot be read or written.
bool WriteSessionPage(const std::string& path, const std::vector<ReceivedPacket>& sessions,
                      const std::string& chartJsPath, std::string* err);

}  // namespace tools

#endif  // STA_TOOLS_DUMP_HTML_H
