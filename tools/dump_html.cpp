/*
 * Turns playback sessions into one self-contained HTML page with tables, charts and time lines,
 * and writes it to disk. FleetOfPackets gathers the page's input from packets held in memory,
 * SessionPage builds the page as a string, and WriteSessionPage reads Chart.js, calls SessionPage
 * and puts the result in place. While the page is built, two kinds of text grow side by side: HTML
 * with empty canvases, and JSON that says what to draw in them. Canvas ids and time line numbers
 * tie the two together, so both must be extended in step. The script at the end of the page reads
 * the JSON and draws, which is why the data and Chart.js are placed before it.
 */
#include "dump_html.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "bytes_text.h"
#include "fd_util.h"   // sta::OwnedFd, sta::TransferAll
#include "iosreport.h"
#include "packet_decode.h"

#ifndef STA_CHART_JS
// The default when the build does not define the macro itself; kChartJsPath makes the chosen path
// available at run time.
#define STA_CHART_JS "/usr/share/javascript/chart.js/chart.min.js"
#endif

namespace tools {

const char kChartJsPath[] = STA_CHART_JS;

namespace {

// The most bars the join time chart may have; SecondsHistogram widens its bins until they fit.
constexpr size_t MAX_BINS = 20;
constexpr int64_t COUNT_CAP = 20;          // counts from here share the last bar
constexpr size_t RATIO_BINS = 20;          // of 5 % each
constexpr size_t WORST_SESSIONS = 10;      // in each list of the worst
// Also bounds the list of defective packets that FleetOfPackets keeps.
constexpr size_t LATEST_SESSIONS = 20;
constexpr size_t MAX_GROUPS = 50;          // --by rows; the rest are counted
constexpr size_t EAGER_TIMELINES = 50;     // drawn at once; the others when scrolled to
constexpr int HOURS_PER_DAY = 24;
constexpr int64_t MICROS_PER_SECOND = 1000000;
// 8 MiB. A larger file is refused by WriteSessionPage, because its whole text is copied into the
// page.
constexpr size_t CHART_JS_LIMIT = 8 << 20;

// The time line's rows, as the page script names them.
constexpr int ROW_EVENTS = 0, ROW_PLAYED = 1, ROW_BUFFERING = 2, ROW_DRAG = 3;

// One colour for each time-stamp key, on the time lines and in their key.
struct EventColour {
    uint16_t key;
    // Goes unescaped into both a JSON string and a CSS style attribute, so it must be a plain
    // colour with no quotes in it.
    const char* colour;
};
// SessionPage also builds the colour key under the session lists from this table, in this order. A
// key that is missing here is drawn black and has no entry in that colour key.
constexpr EventColour kEventColours[] = {
    {REPORT_TYPE_START, "#4e79a7"},          {REPORT_TYPE_ACTIVE, "#a0cbe8"},
    {REPORT_TYPE_PLAY, "#59a14f"},           {REPORT_TYPE_LOADING, "#8cd17d"},
    {REPORT_TYPE_REQUEST, "#b6992d"},        {REPORT_TYPE_RESPONSE, "#f1ce63"},
    {REPORT_TYPE_BUFFERING_START, "#e15759"}, {REPORT_TYPE_BUFFERING_END, "#ff9d9a"},
    {REPORT_TYPE_DRAG_START, "#b07aa1"},     {REPORT_TYPE_DRAG_END, "#d4a6c8"},
    {REPORT_TYPE_PLAY_END, "#79706e"},
};
const char* ColourOf(uint16_t key) {
    for (const EventColour& c : kEventColours) {
        if (c.key == key) return c.colour;
    }
    return "#000000";
}

// A span of the time line: from one event to another, drawn when both are
// there and the end does not lie before the start.
struct SpanKind {
    const char* name;
    uint16_t from, to;
    // The row's number in the chart, which the script uses as an index into its ROWS array; the
    // ROW_ constants and that array must keep the same order.
    int row;
    const char* colour;
};
// Each span has the colour of the event that starts it, so the swatches made from kEventColours
// explain the spans as well.
constexpr SpanKind kSpans[] = {
    {"played", REPORT_TYPE_PLAY, REPORT_TYPE_PLAY_END, ROW_PLAYED, "#59a14f"},
    {"buffering", REPORT_TYPE_BUFFERING_START, REPORT_TYPE_BUFFERING_END, ROW_BUFFERING, "#e15759"},
    {"drag", REPORT_TYPE_DRAG_START, REPORT_TYPE_DRAG_END, ROW_DRAG, "#b07aa1"},
};

// "2024-05-01 12:00:00.123 UTC"
std::string UtcText(int64_t micros) {
    time_t t = static_cast<time_t>(micros / MICROS_PER_SECOND);
    struct tm tm;
    // The sign is tested because division rounds toward zero: -1 would give second 0 and a
    // negative remainder, not a moment before 1970. For 1714564800123456 the seconds are
    // 1714564800 and the remainder 123456 gives ".123", so microseconds are cut off, not rounded.
    if (micros < 0 || gmtime_r(&t, &tm) == nullptr) return "?";
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros % MICROS_PER_SECOND / 1000));
    return buf;
}

// ---- the page's parts ------------------------------------------------------------

const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;font-size:13px}"
    "th,td{border:1px solid #ccc;padding:3px 6px;vertical-align:top;text-align:left}"
    "th{background:#f0f0f0}"
    "ul.items{margin:0;padding-left:1.1em}"
    ".ok{color:#2a7a2a}.defect{color:#b00020}"
    ".dists{display:flex;flex-wrap:wrap;gap:1.5em}"
    "figure{margin:0}figcaption{font-size:13px}"
    ".swatch{display:inline-block;width:.9em;height:.9em;margin:0 .3em 0 .8em;vertical-align:middle}"
    ".v{white-space:pre-wrap;overflow-wrap:anywhere}"
    "td.num{text-align:right}tr.timeline-row td{border-top:none}"
    "code{background:#f4f4f4;padding:2px 4px;overflow-wrap:anywhere}";

// The page's script: it reads the JSON data and draws every chart with
// Chart.js. Animations and resizing are off, so each chart is drawn when
// it is made; time lines beyond the first ones are drawn when they scroll
// into view.
const char kScript[] = R"JS((function () {
  "use strict";
  var data = JSON.parse(document.getElementById("sta-data").textContent);
  Chart.defaults.animation = false;
  Chart.defaults.responsive = false;
  data.distributions.forEach(function (d) {
    new Chart(document.getElementById(d.canvas), {
      type: "bar",
      data: { labels: d.labels, datasets: [{ label: d.title, data: d.counts, backgroundColor: "#4e79a7" }] },
      options: {
        plugins: { legend: { display: false } },
        scales: { x: { title: { display: true, text: d.unit } },
                  y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: "sessions" } } }
      }
    });
  });
  var ROWS = ["events", "played", "buffering", "drag"];
  function drawTimeline(canvas) {
    var t = data.timelines[Number(canvas.dataset.timeline)];
    var sets = t.spans.map(function (s) {
      return { label: s.name, data: [{ x: s.from, y: s.row }, { x: s.to, y: s.row }], showLine: true,
               borderColor: s.colour, backgroundColor: s.colour, borderWidth: 6, pointRadius: 0 };
    });
    t.events.forEach(function (e) {
      sets.push({ label: e.name, data: [{ x: e.t, y: e.row }], backgroundColor: e.colour, borderColor: e.colour,
                  pointRadius: 5, pointStyle: "rectRot" });
    });
    new Chart(canvas, {
      type: "scatter",
      data: { datasets: sets },
      options: {
        plugins: { legend: { display: false },
                   tooltip: { callbacks: { label: function (c) { return c.dataset.label + " +" + c.parsed.x + " s"; } } } },
        scales: { x: { min: 0, title: { display: true, text: "seconds after " + t.from } },
                  y: { min: -0.5, max: 3.5, reverse: true,
                       afterBuildTicks: function (axis) { axis.ticks = ROWS.map(function (r, i) { return { value: i }; }); },
                       ticks: { autoSkip: false, callback: function (v) { return ROWS[v] || ""; } } } }
      }
    });
  }
  var canvases = document.querySelectorAll("canvas.timeline");
  var observer = "IntersectionObserver" in window ? new IntersectionObserver(function (entries) {
    entries.forEach(function (en) {
      if (en.isIntersecting) { observer.unobserve(en.target); drawTimeline(en.target); }
    });
  }) : null;
  canvases.forEach(function (c, i) {
    if (i < data.eager || !observer) drawTimeline(c); else observer.observe(c);
  });
})();
)JS";

// The result must stay a bare number without a unit: TimelineJson puts it into the JSON unquoted,
// and the callers that show it to a reader add " s" themselves.
std::string Seconds(int64_t micros) { return SecondsText(micros); }

// A distribution's figure, and its entry in the page's data.
void AddChart(std::string& html, std::string& json, const char* id, const char* title, const char* unit,
              const Histogram& h, const std::string& caption) {
    // The id, title and caption go in as HTML without escaping, which lets a caption carry <b>
    // tags; a caller must escape foreign text first. The id must be unique in the page, as the
    // script finds the canvas by it.
    html += "<figure><h3>" + std::string(title) + "</h3><canvas id=\"" + id +
            "\" class=\"distribution\" width=\"420\" height=\"240\"></canvas><figcaption>" + caption +
            "</figcaption></figure>\n";
    std::string labels, counts;
    for (size_t i = 0; i < h.labels.size(); i++) {
        // Labels and counts are paired by position, so the histogram must hold as many counts as
        // labels.
        labels += (i ? "," : "") + ScriptJsonString(h.labels[i]);
        counts += (i ? "," : "") + std::to_string(h.counts[i]);
    }
    // The caller starts the string with "[" and closes it after the last chart. A "[" at the end
    // therefore means that no entry was written yet and no comma is due. An empty string is not
    // allowed here, since back() needs a character.
    if (json.back() != '[') json += ",";
    json += "{\"canvas\":" + ScriptJsonString(id) + ",\"title\":" + ScriptJsonString(title) +
            ",\"unit\":" + ScriptJsonString(unit) + ",\"labels\":[" + labels + "],\"counts\":[" + counts + "]}";
}

std::string Count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// A figure's cell: its value shown, and exactly in data-value for a reader.
std::string Cell(const char* figure, const std::optional<double>& v, const std::string& shown) {
    // A missing figure shows "-" and gets no data-value attribute, so a reader of the page can
    // tell "not known" from a real 0.
    if (!v) return std::string("<td class=\"num\" data-figure=\"") + figure + "\">-</td>";
    char exact[40];
    // 17 significant digits are enough to read back the same double, whatever rounding the shown
    // text has.
    snprintf(exact, sizeof exact, "%.17g", *v);
    return std::string("<td class=\"num\" data-figure=\"") + figure + "\" data-value=\"" + exact + "\">" + shown +
           "</td>";
}
std::string PercentCell(const char* figure, const std::optional<double>& v) {
    char t[32];
    // Takes a share, not a percentage: 0.1234 becomes "12.34 %". The 0 that stands in for a
    // missing value is never seen, because Cell drops the text and shows "-".
    snprintf(t, sizeof t, "%.2f %%", v.value_or(0) * 100);
    return Cell(figure, v, t);
}
std::string NumberCell(const char* figure, const std::optional<double>& v, const char* unit = "") {
    char t[32];
    snprintf(t, sizeof t, "%.2f%s", v.value_or(0), unit);
    return Cell(figure, v, t);
}
std::string MillisCell(const char* figure, const std::optional<double>& v) {
    // Fractions of a millisecond are dropped before the change to microseconds: 1234.7 ms becomes
    // 1234000.
    return Cell(figure, v, Seconds(static_cast<int64_t>(v.value_or(0)) * 1000) + " s");
}

// The columns of a row of figures (the fleet's, an hour's, a group's).
const char kFigureHeads[] =
    "<th>sessions</th><th>finished</th><th>exit before start</th><th>start failure</th><th>playback failure</th>"
    "<th>join time p50</th><th>join time p90</th><th>rebuffer ratio p50</th><th>rebuffer ratio p90</th>"
    "<th>with a rebuffer</th><th>rebuffers per hour</th><th>seeks per session</th><th>rebuffers per session</th>";

// The cells must follow kFigureHeads in number and order. The fleet, hour and group tables all use
// this pair, so a new figure needs a change in both places.
std::string FigureCells(const FleetFigures& f) {
    return Cell("sessions", static_cast<double>(f.sessions), std::to_string(f.sessions)) +
           Cell("finished", static_cast<double>(f.finished), std::to_string(f.finished)) +
           PercentCell("exit_before_start", f.OfFinished(f.exitBeforeStart)) +
           PercentCell("start_failure", f.OfFinished(f.startFailures)) +
           PercentCell("playback_failure", f.OfFinished(f.playbackFailures)) +
           MillisCell("join_p50", f.JoinPercentile(50)) + MillisCell("join_p90", f.JoinPercentile(90)) +
           PercentCell("rebuffer_ratio_p50", f.RatioPercentile(50)) +
           PercentCell("rebuffer_ratio_p90", f.RatioPercentile(90)) +
           PercentCell("with_rebuffer", f.WithRebufferShare()) +
           NumberCell("rebuffers_per_hour", f.RebuffersPerHour()) +
           NumberCell("seeks_per_session", f.SeeksPerSession()) +
           NumberCell("rebuffers_per_session", f.RebuffersPerSession());
}

Histogram RatioHistogram(const std::vector<double>& ratios) {
    Histogram h;
    if (ratios.empty()) return h;
    h.counts.assign(RATIO_BINS, 0);
    // A ratio r falls into bin r * 20, rounded down: 0.07 gives 1.4 and so bin 1, labelled "5 %".
    // A ratio of exactly 1 would give bin 20, one past the end, and is put into the last bin.
    // Ratios must not be negative, as the result is cast to an unsigned index.
    for (double r : ratios) h.counts[std::min(RATIO_BINS - 1, static_cast<size_t>(r * RATIO_BINS))]++;
    // The label is the lower edge of the bin, so the last one reads "95 %" and covers 95 to 100.
    for (size_t i = 0; i < RATIO_BINS; i++) h.labels.push_back(std::to_string(i * 100 / RATIO_BINS) + " %");
    return h;
}

std::string DistCaption(size_t n, const std::optional<double>& p50, const std::optional<double>& p90,
                        const std::function<std::string(double)>& show) {
    // With no values there are no percentiles to show. Below, p90 is read whenever p50 is set, so
    // a caller must pass two percentiles of the same list.
    if (n == 0) return "no session has it";
    std::string c = Count(n, "session", "sessions");
    if (p50) c += ": median <b>" + show(*p50) + "</b>, 90th percentile <b>" + show(*p90) + "</b>";
    return c;
}

std::string EndStateText(const std::optional<int32_t>& state) {
    // An empty text tells the caller to show nothing, while a state without a name is shown as its
    // number so that it is not lost.
    if (!state) return "";
    const char* name = EndStateName(*state);
    return name ? name : std::to_string(*state);
}

// The items of a packet, one list entry each.
void AddItems(std::string& html, const DecodedPacket& p) {
    if (p.items.empty()) return;
    html += "<ul class=\"items\">";
    for (const PacketItem& it : p.items) {
        html += "<li>key ";
        html += std::to_string(it.key);
        // A key without a known name is shown by its number alone; name is null then.
        if (it.name) html += std::string(" (") + it.name + ")";
        html += " <i>";
        html += KindName(it.value.kind);
        html += "</i> <span class=\"v\">";
        // The value comes out of a packet and may hold markup or broken UTF-8, so it must pass
        // HtmlText before it enters the page.
        html += HtmlText(it.value.text);
        html += "</span></li>";
    }
    html += "</ul>";
}

// A session's time line in the page's data.
std::string TimelineJson(const Timeline& t) {
    std::string events, spans;
    auto find = [&t](uint16_t key) -> const TimelineEvent* {
        for (const TimelineEvent& e : t.events) {
            // The first event with the key wins, so if a key occurs twice its span is measured
            // from the earlier entry in the list.
            if (e.key == key) return &e;
        }
        return nullptr;
    };
    for (const TimelineEvent& e : t.events) {
        if (!events.empty()) events += ",";
        // The name is placed between quotes without escaping, so event names must hold no quotes
        // or backslashes. The time is the offset from the start of the time line, written as a
        // number.
        events += std::string("{\"name\":\"") + e.name + "\",\"t\":" + Seconds(e.offset) +
                  ",\"row\":" + std::to_string(ROW_EVENTS) + ",\"colour\":\"" + ColourOf(e.key) + "\"}";
    }
    for (const SpanKind& k : kSpans) {
        const TimelineEvent* from = find(k.from);
        const TimelineEvent* to = find(k.to);
        // A session may have begun buffering without a recorded end, or may carry stamps in the
        // wrong order. Such a span is left out, while its single events are still drawn.
        if (!from || !to || to->micros < from->micros) continue;
        if (!spans.empty()) spans += ",";
        spans += std::string("{\"name\":\"") + k.name + "\",\"from\":" + Seconds(from->offset) +
                 ",\"to\":" + Seconds(to->offset) + ",\"row\":" + std::to_string(k.row) + ",\"colour\":\"" +
                 k.colour + "\"}";
    }
    // front() needs at least one event; Row calls this only for a time line that is not empty.
    return "{\"from\":" + ScriptJsonString(t.events.front().time) + ",\"events\":[" + events + "],\"spans\":[" +
           spans + "]}";
}

// A browser ends a script element at "</script" even inside a JavaScript string, and "<!--" can
// change how it looks for that end. Library text can't be escaped without knowing its syntax, so
// text with either sequence is refused. Both are sought in lower case because HTML ignores case
// here.
bool Inlinable(const std::string& js) {
    std::string lower(js.size(), '\0');
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(js.begin(), js.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return lower.find("</script") == std::string::npos && lower.find("<!--") == std::string::npos;
}

}  // namespace

// Escapes both kinds of quote too, so the result fits element text and quoted attributes alike.
// The output is not scanned again, so nothing is escaped twice: "a<b&c" becomes "a&lt;b&amp;c".
// Bytes of multi-byte UTF-8 characters are above 127 and match none of the cases.
std::string HtmlText(const std::string& text) {
    std::string valid = ToValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string ScriptJsonString(const std::string& text) {
    std::string json = JsonString(ToValidUtf8(text));
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); i++) {
        char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            // U+2028 and U+2029 take three bytes in UTF-8 and differ only in the last one, which
            // picks the escape here.
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips two bytes, and the loop's own step skips the third.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Histogram SecondsHistogram(const std::vector<int64_t>& micros, size_t maxBins) {
    Histogram h;
    if (micros.empty() || maxBins == 0) return h;
    // Negative times count as 0, here and in the counting loop below; the two must agree for the
    // indexes to stay in range.
    int64_t maxMs = std::max<int64_t>(0, *std::max_element(micros.begin(), micros.end())) / 1000;
    // Bin widths in milliseconds: 1, 2, 5, 10, 20, 50, ...
    static const int64_t steps[] = {1, 2, 5};
    int64_t width = 1;
    // Widens the bins along 1, 2, 5, 10, 20, 50 until they fit; scale grows tenfold at each third
    // step. For a maximum of 4321 ms and 20 bins, width 200 would need 22 bins, so 500 is taken
    // and gives 9.
    for (int64_t scale = 1, i = 1; maxMs / width + 1 > static_cast<int64_t>(maxBins); i++) {
        if (i % 3 == 0) scale *= 10;
        width = steps[i % 3] * scale;
    }
    size_t bins = static_cast<size_t>(maxMs / width + 1);
    h.counts.assign(bins, 0);
    // Rounds in the same order as the bin count above, milliseconds first and then the width, so
    // the largest value lands exactly in the last bin. In the example, 4321 / 500 is bin 8,
    // labelled with its start of 4 seconds.
    for (int64_t v : micros) h.counts[static_cast<size_t>(std::max<int64_t>(v, 0) / 1000 / width)]++;
    for (size_t i = 0; i < bins; i++) {
        int64_t from = static_cast<int64_t>(i) * width * 1000;
        h.labels.push_back(Seconds(from));
    }
    return h;
}

Histogram CountHistogram(const std::vector<int64_t>& counts, int64_t cap) {
    Histogram h;
    if (counts.empty()) return h;
    int64_t max = std::max<int64_t>(0, *std::max_element(counts.begin(), counts.end()));
    // A cap of 0 or less means no cap; the number of bars then follows the largest count.
    if (cap > 0) max = std::min(max, cap);
    h.counts.assign(static_cast<size_t>(max) + 1, 0);
    // Negative counts go to bar 0 and counts above the cap to the last bar: with a cap of 20, a
    // count of 37 is added to bar 20.
    for (int64_t c : counts) h.counts[static_cast<size_t>(std::min(max, std::max<int64_t>(c, 0)))]++;
    // The "+" appears only if some count reached the cap. Without one, the last bar stands for
    // exactly its number.
    for (int64_t i = 0; i <= max; i++) h.labels.push_back(std::to_string(i) + (cap > 0 && i == cap ? "+" : ""));
    return h;
}

FleetPageData FleetOfPackets(const std::vector<ReceivedPacket>& packets, uint16_t base, int byKey) {
    FleetPageData d;
    d.sessions = SessionsOfPackets(packets, base, byKey);
    d.packets = packets.size();
    // Runs from the newest packet back, so the list of defects is newest first. Testing and
    // decrementing in one step lets the unsigned index end at 0 without wrapping.
    for (size_t i = packets.size(); i-- > 0;) {
        if (DecodePacket(packets[i].bytes.data(), packets[i].bytes.size(), base).ok()) continue;
        d.defective++;
        // The list is bounded but the count above is not, so the page still states the full number
        // of defective packets.
        if (d.defects.size() < LATEST_SESSIONS) d.defects.push_back(packets[i]);
    }
    // The function holds a reference to the caller's vector, not a copy. The vector must outlive
    // the returned data and stay unchanged while it is in use, since ids are taken as positions in
    // it.
    d.packetOf = [&packets](int64_t id, ReceivedPacket* out) {
        if (id < 0 || static_cast<size_t>(id) >= packets.size()) return false;
        *out = packets[static_cast<size_t>(id)];
        return true;
    };
    // SessionPage decodes packets again for their items and verdicts, so it needs the same key
    // base that was used here.
    d.base = base;
    d.byKey = byKey;
    return d;
}

namespace {

// A list of sessions: a row of its measures and items, and a row of its
// time line across the table, wide enough to read at 1280 px.
class SessionList {
public:
    // Keeps references to the caller's string and counter, which must outlive the list. They run
    // on across all tables made by one object, so time line numbers are unique in the page and not
    // only in a table.
    SessionList(const FleetPageData& d, std::string* timelines, size_t* timelineCount)
        : d_(d), timelines_(*timelines), count_(*timelineCount) {}

    std::string Table(const char* id, const std::vector<const SessionRow*>& rows) {
        if (rows.empty()) return "<p>none</p>\n";
        std::string html = std::string("<table id=\"") + id +
                           "\" class=\"sessions\"><thead><tr><th>#</th><th>received</th><th>from</th>"
                           "<th>session</th><th>measures</th><th>items</th></tr></thead><tbody>\n";
        for (size_t i = 0; i < rows.size(); i++) html += Row(i + 1, *rows[i]);
        return html + "</tbody></table>\n";
    }

private:
    std::string Row(size_t n, const SessionRow& s) {
        ReceivedPacket r;
        // The measures come from the session row itself, so a session whose packet can't be
        // fetched still gets a row, with its sender and items left empty.
        bool have = d_.packetOf && d_.packetOf(s.packetId, &r);
        DecodedPacket p;
        if (have) p = DecodePacket(r.bytes.data(), r.bytes.size(), d_.base);
        const SessionMeasures& m = s.m;
        std::string measures;
        auto add = [&measures](const char* name, const std::string& v) {
            // A measure that is missing arrives as an empty text and gets no line at all.
            if (!v.empty()) measures += std::string(measures.empty() ? "" : "<br>") + name + " " + v;
        };
        // Widened to 64 bits before multiplying: in 32 bits, anything from 2147484 ms, about 36
        // minutes, would overflow.
        auto ms = [](const std::optional<int32_t>& v) { return v ? Seconds(int64_t{*v} * 1000) + " s" : ""; };
        auto n32 = [](const std::optional<int32_t>& v) { return v ? std::to_string(*v) : ""; };
        add("join", ms(m[SESSION_JOIN_TIME_MS]));
        add("played", ms(m[SESSION_PLAY_TIME_MS]));
        add("paused", ms(m[SESSION_PAUSE_TIME_MS]));
        if (std::optional<double> ratio = RebufferRatioOf(m)) {
            char t[24];
            snprintf(t, sizeof t, "%.2f %%", *ratio * 100);
            add("rebuffer ratio", t);
        }
        add("rebuffers", n32(m[SESSION_REBUFFER_COUNT]) + (m[SESSION_REBUFFER_TIME_MS] ? ", " + ms(m[SESSION_REBUFFER_TIME_MS]) : ""));
        add("seeks", n32(m[SESSION_SEEK_COUNT]) + (m[SESSION_SEEK_TIME_MS] ? ", " + ms(m[SESSION_SEEK_TIME_MS]) : ""));
        std::string end = EndStateText(m[SESSION_END_STATE]);
        // Only the value 1 reads as "before"; any other value that is present reads as "after".
        if (m[SESSION_BEFORE_FIRST_FRAME]) end += *m[SESSION_BEFORE_FIRST_FRAME] == 1 ? ", before the first frame" : ", after the first frame";
        if (m[SESSION_ERROR_CODE]) end += ", error " + std::to_string(*m[SESSION_ERROR_CODE]);
        add("end", end);
        std::string id = m.id.empty() ? "(no id)" : HtmlText(m.id);
        id += "<br>" + Count(static_cast<size_t>(s.packets), "packet", "packets");
        std::string html = "<tr class=\"session\"><td>" + std::to_string(n) + "</td><td>" + UtcText(s.receivedMicros) +
                           "</td><td>" + (have ? HtmlText(r.transport + " " + r.peer) : "") + "</td><td class=\"v\">" +
                           id + "</td><td>" + measures + "</td><td>";
        if (have) AddItems(html, p);
        html += "</td></tr>\n";
        Timeline t = MakeTimeline(p);
        // Without events there is no canvas and no JSON entry, so the numbering has no gaps.
        if (!t.empty()) {
            // The canvas gets the index its entry will have in the JSON array, so the counter and
            // the array must grow together. The cell spans the six columns that Table declares.
            html += "<tr class=\"timeline-row\"><td colspan=\"6\"><canvas class=\"timeline\" width=\"1180\" "
                    "height=\"130\" data-timeline=\"" + std::to_string(count_++) + "\"></canvas></td></tr>\n";
            if (!timelines_.empty()) timelines_ += ",";
            timelines_ += TimelineJson(t);
        }
        return html;
    }

    const FleetPageData& d_;
    std::string& timelines_;
    size_t& count_;
};

// Inside single quotes a shell treats no character as special except the quote that ends them.
// Each quote in the text therefore closes the string, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool SessionPage(const FleetPageData& d, const std::string& chartJs, std::string* page, std::string* err) {
    // Checked before anything is built, so on failure *page keeps what it held.
    if (!Inlinable(chartJs)) {
        *err = "Chart.js holds \"</script\" or \"<!--\" and cannot be inlined";
        return false;
    }
    const std::vector<SessionRow>& all = d.sessions;
    FleetFigures f = FiguresOf(all);
    std::string body;

    // The fleet.
    size_t copies = 0;
    // A session seen in three packets adds 2 here. The lower bound of 0 keeps a row with no packet
    // count from wrapping to a huge unsigned number.
    for (const SessionRow& r : all) copies += static_cast<size_t>(std::max(0, r.packets - 1));
    // The subtraction is unsigned, so defective must not exceed packets.
    body += "<p id=\"counts\">" + Count(d.packets, "packet", "packets") + ": " + std::to_string(d.packets - d.defective) +
            " sound, " + std::to_string(d.defective) + " with a defect; " +
            Count(all.size(), "session", "sessions") + " (" + std::to_string(copies) +
            " packets were further copies or snapshots of a session, kept once).</p>\n";
    body += "<table id=\"figures\"><tr>" + std::string(kFigureHeads) + "</tr>\n<tr>" + FigureCells(f) + "</tr></table>\n";

    // Their distributions.
    std::string charts, chartJson = "[";
    std::vector<int64_t> joinMicros;
    for (double ms : f.joinMs) joinMicros.push_back(static_cast<int64_t>(ms) * 1000);
    auto msText = [](double v) { return Seconds(static_cast<int64_t>(v) * 1000) + " s"; };
    auto pct = [](double v) {
        char t[24];
        snprintf(t, sizeof t, "%.2f %%", v * 100);
        return std::string(t);
    };
    AddChart(charts, chartJson, "dist-join", "join time", "seconds from start to the first frame (bin start)",
             SecondsHistogram(joinMicros, MAX_BINS),
             DistCaption(f.joinMs.size(), f.JoinPercentile(50), f.JoinPercentile(90), msText));
    AddChart(charts, chartJson, "dist-rebuffer-ratio", "rebuffer ratio", "rebuffer time / (play + rebuffer time)",
             RatioHistogram(f.rebufferRatio),
             DistCaption(f.rebufferRatio.size(), f.RatioPercentile(50), f.RatioPercentile(90), pct));
    auto meanCaption = [](const std::vector<int64_t>& v, const std::optional<double>& mean) {
        // The mean is read without a test further down, which relies on it being set whenever
        // there is at least one count.
        if (v.empty()) return std::string("no session has it");
        char t[32];
        snprintf(t, sizeof t, "%.2f", *mean);
        return Count(v.size(), "session", "sessions") + ": mean <b>" + t + "</b>";
    };
    AddChart(charts, chartJson, "dist-seeks", "seeks per session", "seeks", CountHistogram(f.seekCounts, COUNT_CAP),
             meanCaption(f.seekCounts, f.SeeksPerSession()));
    AddChart(charts, chartJson, "dist-rebuffers", "rebuffers per session", "rebuffers",
             CountHistogram(f.rebufferCounts, COUNT_CAP), meanCaption(f.rebufferCounts, f.RebuffersPerSession()));

    // Over the hours of the day.
    std::vector<std::vector<const SessionRow*>> hours = ByHourOfDay(all);
    Histogram perHour;
    std::string hourRows;
    // An hour without sessions still gets its row and a bar of 0, so the axis always shows the
    // whole day.
    for (int h = 0; h < HOURS_PER_DAY; h++) {
        char label[8];
        snprintf(label, sizeof label, "%02d", h);
        perHour.labels.push_back(label);
        perHour.counts.push_back(hours[static_cast<size_t>(h)].size());
        hourRows += std::string("<tr><td>") + label + ":00</td>" + FigureCells(FiguresOf(hours[static_cast<size_t>(h)])) +
                    "</tr>\n";
    }
    AddChart(charts, chartJson, "dist-hours", "sessions by hour received", "hour of the day (UTC)", perHour,
             "the hour its packet was received");
    // Closes the array opened before the first chart; a chart added after this point would break
    // the JSON.
    chartJson += "]";
    body += "<div class=\"dists\">\n" + charts + "</div>\n";
    body += "<h2>By hour of the day received (UTC)</h2>\n<table id=\"hours\"><tr><th>hour</th>" +
            std::string(kFigureHeads) + "</tr>\n" + hourRows + "</table>\n";

    // By the values of one item.
    if (d.byKey >= 0) {
        std::vector<FleetGroup> groups = GroupsOf(all);
        body += "<h2>By item " + std::to_string(d.byKey) + "</h2>\n<table id=\"groups\"><tr><th>value</th>" +
                kFigureHeads + "</tr>\n";
        for (size_t i = 0; i < groups.size() && i < MAX_GROUPS; i++) {
            const FleetGroup& g = groups[i];
            // A group without a value is set in italics, which tells it from sessions whose item
            // really holds the text "(none)".
            body += "<tr class=\"group\"><td class=\"v\">" + (g.value ? HtmlText(*g.value) : std::string("<i>(none)</i>")) +
                    "</td>" + FigureCells(FiguresOf(g.rows)) + "</tr>\n";
        }
        body += "</table>\n";
        // The wording relies on GroupsOf putting larger groups first.
        if (groups.size() > MAX_GROUPS)
            body += "<p>" + std::to_string(groups.size() - MAX_GROUPS) + " smaller groups are not shown.</p>\n";
    }

    // The sessions worth a look.
    std::string timelines;
    size_t timelineCount = 0;
    SessionList list(d, &timelines, &timelineCount);
    // C++ does not fix which of these two tables is built first. That does no harm, because each
    // row takes its number and adds its JSON entry together. A session that stands in several
    // lists gets a canvas and an entry in each.
    body += "<h2>Sessions worth a look</h2>\n<h3>The highest rebuffer ratio</h3>\n" +
            list.Table("worst-rebuffer", WorstByRebufferRatio(all, WORST_SESSIONS)) +
            "<h3>The longest join time</h3>\n" + list.Table("worst-join", WorstByJoinTime(all, WORST_SESSIONS));
    // Points into d.sessions, which must not change until the table is made.
    std::vector<const SessionRow*> latest;
    for (size_t i = all.size(); i-- > 0 && latest.size() < LATEST_SESSIONS;) latest.push_back(&all[i]);
    body += "<h3>The latest</h3>\n" + list.Table("latest", latest);
    // FleetOfPackets leaves the name empty, so a page made from packets in memory shows no
    // command.
    if (!d.database.empty()) {
        std::string query =
            "SELECT session_id, packet_id, datetime(received_us / 1000000, 'unixepoch') AS received, join_time_ms, "
            "play_time_ms, rebuffer_count, rebuffer_time_ms, seek_count, end_state, "
            "1.0 * coalesce(rebuffer_time_ms, 0) / (play_time_ms + coalesce(rebuffer_time_ms, 0)) AS rebuffer_ratio "
            "FROM sessions ORDER BY rebuffer_ratio DESC";
        // Two layers of quoting, in this order: first for the shell, as the query itself holds
        // single quotes around unixepoch, then for HTML. The browser undoes the outer layer, so
        // the copied text is a valid shell command.
        body += "<p>Every session, worst rebuffer ratio first (<code>ORDER BY join_time_ms DESC</code> for the "
                "longest join): <code id=\"query\">sqlite3 " +
                HtmlText(ShellQuoted(d.database)) + " " + HtmlText(ShellQuoted(query)) + "</code></p>\n";
    }
    std::string legend;
    for (const EventColour& c : kEventColours)
        legend += std::string("<span class=\"swatch\" style=\"background:") + c.colour + "\"></span>" +
                  TimeKeyName(c.key);
    body += "<p>Time line:" + legend + "</p>\n";

    // The packets with a defect.
    if (!d.defects.empty()) {
        body += "<h2>The latest packets with a defect</h2>\n<table id=\"defects\"><tr><th>received</th><th>from</th>"
                "<th>bytes</th><th>verdict</th></tr>\n";
        for (const ReceivedPacket& r : d.defects) {
            // The stored packet carries only its bytes, so its verdict is worked out again here.
            DecodedPacket p = DecodePacket(r.bytes.data(), r.bytes.size(), d.base);
            body += "<tr><td>" + UtcText(r.receivedMicros) + "</td><td>" + HtmlText(r.transport + " " + r.peer) +
                    "</td><td>" + std::to_string(r.bytes.size()) + "</td><td class=\"verdict defect\">" +
                    HtmlText(p.error.Message()) + "</td></tr>\n";
        }
        body += "</table>\n";
    }

    std::string& out = *page;
    out.clear();
    // Only saves reallocation while the large library text is appended; the fixed amount is a
    // rough allowance for the rest, and a wrong guess does no harm.
    out.reserve(body.size() + timelines.size() + chartJs.size() + 16384);
    // The policy forbids loading anything from outside and allows inline scripts and styles, as
    // the page has no others. An external image, font or script added later would be blocked until
    // the policy names it.
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
           "<title>sta-dump: " + Count(all.size(), "session", "sessions") + "</title>\n<style>" + kStyle +
           "</style></head><body>\n<h1>Playback sessions</h1>\n";
    out += body;
    // A browser does not run a script element of this type; the page script reads its text and
    // parses it. That is why strings inside it are escaped with ScriptJsonString.
    out += "<script type=\"application/json\" id=\"sta-data\">{\"eager\":" + std::to_string(EAGER_TIMELINES) +
           ",\"distributions\":" + chartJson + ",\"timelines\":[";
    out += timelines;
    out += "]}</script>\n<script>\n";
    // Must come before the page script, which uses the Chart object as soon as it runs.
    out += chartJs;
    out += "\n</script>\n<script>\n";
    out += kScript;
    out += "</script>\n</body></html>\n";
    return true;
}

bool WriteSessionPage(const std::string& path, const FleetPageData& data, const std::string& chartJsPath,
                      std::string* err) {
    std::ifstream in(chartJsPath, std::ios::binary);
    std::ostringstream js;
    js << in.rdbuf();
    // A file that can't be opened leaves the stream in a failed state, and an empty one yields an
    // empty string; both are refused here, as is one over the limit.
    if (!in || js.str().empty() || js.str().size() > CHART_JS_LIMIT) {
        *err = chartJsPath + ": cannot read Chart.js (Debian's libjs-chart.js)";
        return false;
    }
    std::string page;
    if (!SessionPage(data, js.str(), &page, err)) {
        *err = chartJsPath + ": " + *err;
        return false;
    }
    // Written beside the target so that both are on one file system and rename can replace the
    // page in one step. A reader sees the old page or the new one, not half of either.
    std::string tmp = path + ".tmp";
    sta::OwnedFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int e = 0;
    bool ok = fd.valid() && sta::TransferAll(page.data(), page.size(), &e, [&fd](const void* p, size_t n) {
                  return write(fd.get(), p, n);
              });
    // If open failed, the && above stopped at once and errno is still the one open set.
    if (!fd.valid()) e = errno;
    // close can report a write error that came late, so its result counts before the rename.
    // release gives up ownership first, which keeps the destructor from closing the descriptor a
    // second time.
    if (ok && close(fd.release()) != 0) {
        ok = false;
        e = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        // Removes the partial file; a page already at path stays as it was. The message uses the
        // saved e, since unlink may change errno, and an e of 0 means the write stopped without an
        // error code.
        unlink(tmp.c_str());
        *err = path + ": cannot write the page: " + (e ? strerror(e) : "no byte written");
    }
    return ok;
}

}  // namespace tools
