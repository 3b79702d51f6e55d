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
#define STA_CHART_JS "/usr/share/javascript/chart.js/chart.min.js"
#endif

namespace tools {

const char kChartJsPath[] = STA_CHART_JS;

namespace {

constexpr size_t MAX_BINS = 20;
constexpr size_t EAGER_TIMELINES = 50;   // drawn at once; the others when scrolled to
constexpr int64_t MICROS_PER_SECOND = 1000000;
constexpr size_t CHART_JS_LIMIT = 8 << 20;

// The time line's rows, as the page script names them.
constexpr int ROW_EVENTS = 0, ROW_PLAYED = 1, ROW_BUFFERING = 2, ROW_DRAG = 3;

// One colour for each time-stamp key, on the time lines and in their key.
struct EventColour {
    uint16_t key;
    const char* colour;
};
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
    int row;
    const char* colour;
};
constexpr SpanKind kSpans[] = {
    {"played", REPORT_TYPE_PLAY, REPORT_TYPE_PLAY_END, ROW_PLAYED, "#59a14f"},
    {"buffering", REPORT_TYPE_BUFFERING_START, REPORT_TYPE_BUFFERING_END, ROW_BUFFERING, "#e15759"},
    {"drag", REPORT_TYPE_DRAG_START, REPORT_TYPE_DRAG_END, ROW_DRAG, "#b07aa1"},
};

// "2024-05-01 12:00:00.123 UTC"
std::string UtcText(int64_t micros) {
    time_t t = static_cast<time_t>(micros / MICROS_PER_SECOND);
    struct tm tm;
    if (micros < 0 || gmtime_r(&t, &tm) == nullptr) return "?";
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros % MICROS_PER_SECOND / 1000));
    return buf;
}

// What the distributions are drawn from: one value a sound session.
struct Distributions {
    std::vector<int64_t> toPlay;     // microseconds
    std::vector<int64_t> buffering;  // microseconds
    std::vector<int64_t> drags;      // per session with a time line
    std::vector<int64_t> durations[kDurationPairCount];
};

void AddTo(Distributions& d, const DecodedPacket& p, const Timeline& t) {
    if (t.empty()) return;
    for (const SessionDuration& s : t.durations) {
        if (s.status != DurationStatus::Measured) continue;
        size_t i = static_cast<size_t>(s.pair - kDurationPairs);
        d.durations[i].push_back(s.micros);
        if (s.pair->from == REPORT_TYPE_START && s.pair->to == REPORT_TYPE_PLAY) d.toPlay.push_back(s.micros);
        if (s.pair->from == REPORT_TYPE_BUFFERING_START) d.buffering.push_back(s.micros);
    }
    int64_t drags = 0;
    for (const PacketItem& it : p.items) drags += it.key == REPORT_TYPE_DRAG_START && it.value.kind == ValueKind::Time;
    d.drags.push_back(drags);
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
    "td.items{min-width:30em}.v{white-space:pre-wrap;overflow-wrap:anywhere}";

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

std::string Seconds(int64_t micros) { return SecondsText(micros); }

// One distribution's figure, and its entry in the page's data.
void AddDistribution(std::string& html, std::string& json, const char* id, const char* title, const char* unit,
                     const std::vector<int64_t>& values, bool seconds) {
    DurationStats s = Summarize(values);
    Histogram h = seconds ? SecondsHistogram(values, MAX_BINS) : CountHistogram(values);
    auto show = [seconds](int64_t v) { return seconds ? Seconds(v) + " s" : std::to_string(v); };
    html += "<figure><h3>" + std::string(title) + "</h3><canvas id=\"" + id +
            "\" class=\"distribution\" width=\"420\" height=\"240\"></canvas><figcaption>";
    if (s.count == 0) {
        html += "no session has it";
    } else {
        html += std::to_string(s.count) + (s.count == 1 ? " session" : " sessions") + ": median <b>" +
                show(s.median) + "</b>, 90th percentile <b>" + show(s.p90) + "</b>, maximum " + show(s.max);
    }
    html += "</figcaption></figure>\n";

    std::string labels, counts;
    for (size_t i = 0; i < h.labels.size(); i++) {
        labels += (i ? "," : "") + ScriptJsonString(h.labels[i]);
        counts += (i ? "," : "") + std::to_string(h.counts[i]);
    }
    if (json.back() != '[') json += ",";
    json += "{\"canvas\":" + ScriptJsonString(id) + ",\"title\":" + ScriptJsonString(title) +
            ",\"unit\":" + ScriptJsonString(unit) + ",\"labels\":[" + labels + "],\"counts\":[" + counts + "]}";
}

// The items of a packet, one list entry each.
void AddItems(std::string& html, const DecodedPacket& p) {
    if (p.items.empty()) return;
    html += "<ul class=\"items\">";
    for (const PacketItem& it : p.items) {
        html += "<li>key ";
        html += std::to_string(it.key);
        if (it.name) html += std::string(" (") + it.name + ")";
        html += " <i>";
        html += KindName(it.value.kind);
        html += "</i> <span class=\"v\">";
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
            if (e.key == key) return &e;
        }
        return nullptr;
    };
    for (const TimelineEvent& e : t.events) {
        if (!events.empty()) events += ",";
        events += std::string("{\"name\":\"") + e.name + "\",\"t\":" + Seconds(e.offset) +
                  ",\"row\":" + std::to_string(ROW_EVENTS) + ",\"colour\":\"" + ColourOf(e.key) + "\"}";
    }
    for (const SpanKind& k : kSpans) {
        const TimelineEvent* from = find(k.from);
        const TimelineEvent* to = find(k.to);
        if (!from || !to || to->micros < from->micros) continue;
        if (!spans.empty()) spans += ",";
        spans += std::string("{\"name\":\"") + k.name + "\",\"from\":" + Seconds(from->offset) +
                 ",\"to\":" + Seconds(to->offset) + ",\"row\":" + std::to_string(k.row) + ",\"colour\":\"" +
                 k.colour + "\"}";
    }
    return "{\"from\":" + ScriptJsonString(t.events.front().time) + ",\"events\":[" + events + "],\"spans\":[" +
           spans + "]}";
}

bool Inlinable(const std::string& js) {
    std::string lower(js.size(), '\0');
    std::transform(js.begin(), js.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return lower.find("</script") == std::string::npos && lower.find("<!--") == std::string::npos;
}

}  // namespace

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
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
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
    int64_t maxMs = std::max<int64_t>(0, *std::max_element(micros.begin(), micros.end())) / 1000;
    // Bin widths in milliseconds: 1, 2, 5, 10, 20, 50, ...
    static const int64_t steps[] = {1, 2, 5};
    int64_t width = 1;
    for (int64_t scale = 1, i = 1; maxMs / width + 1 > static_cast<int64_t>(maxBins); i++) {
        if (i % 3 == 0) scale *= 10;
        width = steps[i % 3] * scale;
    }
    size_t bins = static_cast<size_t>(maxMs / width + 1);
    h.counts.assign(bins, 0);
    for (int64_t v : micros) h.counts[static_cast<size_t>(std::max<int64_t>(v, 0) / 1000 / width)]++;
    for (size_t i = 0; i < bins; i++) {
        int64_t from = static_cast<int64_t>(i) * width * 1000;
        h.labels.push_back(Seconds(from));
    }
    return h;
}

Histogram CountHistogram(const std::vector<int64_t>& counts) {
    Histogram h;
    if (counts.empty()) return h;
    int64_t max = std::max<int64_t>(0, *std::max_element(counts.begin(), counts.end()));
    h.counts.assign(static_cast<size_t>(max) + 1, 0);
    for (int64_t c : counts) h.counts[static_cast<size_t>(std::max<int64_t>(c, 0))]++;
    for (int64_t i = 0; i <= max; i++) h.labels.push_back(std::to_string(i));
    return h;
}

bool SessionPage(const std::vector<ReceivedPacket>& sessions, const std::string& chartJs, std::string* page,
                 std::string* err) {
    if (!Inlinable(chartJs)) {
        *err = "Chart.js holds \"</script\" or \"<!--\" and cannot be inlined";
        return false;
    }
    Distributions dist;
    size_t sound = 0;
    std::string rows, timelines;
    size_t timelineCount = 0;
    rows.reserve(sessions.size() * 1024);
    for (size_t i = 0; i < sessions.size(); i++) {
        const ReceivedPacket& r = sessions[i];
        DecodedPacket p = DecodePacket(r.bytes.data(), r.bytes.size());
        Timeline t = MakeTimeline(p);
        sound += p.ok();
        AddTo(dist, p, t);
        rows += "<tr class=\"session\"><td>" + std::to_string(i + 1) + "</td><td>" + UtcText(r.receivedMicros) +
                "</td><td>" + HtmlText(r.transport + " " + r.peer) + "</td><td>" +
                (p.hasHeader ? std::to_string(p.nCmd) : "") + "</td><td class=\"items\">";
        AddItems(rows, p);
        rows += p.ok() ? "</td><td class=\"verdict ok\">ok</td><td>"
                       : "</td><td class=\"verdict defect\">" + HtmlText(p.error.Message()) + "</td><td>";
        if (!t.empty()) {
            rows += "<canvas class=\"timeline\" width=\"420\" height=\"130\" data-timeline=\"" +
                    std::to_string(timelineCount++) + "\"></canvas>";
            if (!timelines.empty()) timelines += ",";
            timelines += TimelineJson(t);
        }
        rows += "</td></tr>\n";
    }

    std::string figures, distJson = "[";
    AddDistribution(figures, distJson, "dist-time-to-play", "time to play", "seconds from start to play (bin start)", dist.toPlay,
                    true);
    AddDistribution(figures, distJson, "dist-buffering", "buffering time", "seconds of the last buffering (bin start)",
                    dist.buffering, true);
    AddDistribution(figures, distJson, "dist-drags", "drags per session", "drags", dist.drags, false);
    distJson += "]";

    std::string durations =
        "<table id=\"durations\"><tr><th>duration</th><th>sessions</th><th>median</th><th>90th percentile</th>"
        "<th>maximum</th></tr>\n";
    for (size_t i = 0; i < kDurationPairCount; i++) {
        DurationStats s = Summarize(dist.durations[i]);
        auto sec = [&s](int64_t v) { return s.count ? Seconds(v) + " s" : std::string("-"); };
        durations += std::string("<tr><td>") + kDurationPairs[i].name + "</td><td>" + std::to_string(s.count) +
                     "</td><td>" + sec(s.median) + "</td><td>" + sec(s.p90) + "</td><td>" + sec(s.max) +
                     "</td></tr>\n";
    }
    durations += "</table>\n";

    std::string legend;
    for (const EventColour& c : kEventColours)
        legend += std::string("<span class=\"swatch\" style=\"background:") + c.colour + "\"></span>" +
                  TimeKeyName(c.key);

    std::string& out = *page;
    out.clear();
    out.reserve(rows.size() + timelines.size() + chartJs.size() + 16384);
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
           "<title>sta-dump: " + std::to_string(sessions.size()) + " sessions</title>\n<style>" + kStyle +
           "</style></head><body>\n<h1>Report sessions</h1>\n<p id=\"counts\">" + std::to_string(sessions.size()) +
           (sessions.size() == 1 ? " packet: " : " packets: ") + std::to_string(sound) + " sound, " +
           std::to_string(sessions.size() - sound) + " with a defect.</p>\n"
           "<h2>Over all sound sessions</h2>\n<div class=\"dists\">\n" + figures + "</div>\n" + durations +
           "<h2>Sessions</h2>\n<p>Time line:" + legend + "</p>\n"
           "<table id=\"sessions\"><thead><tr><th>#</th><th>received</th><th>from</th><th>command</th>"
           "<th>items</th><th>verdict</th><th>time line</th></tr></thead><tbody>\n";
    out += rows;
    out += "</tbody></table>\n<script type=\"application/json\" id=\"sta-data\">{\"eager\":" +
           std::to_string(EAGER_TIMELINES) + ",\"distributions\":" + distJson + ",\"timelines\":[";
    out += timelines;
    out += "]}</script>\n<script>\n";
    out += chartJs;
    out += "\n</script>\n<script>\n";
    out += kScript;
    out += "</script>\n</body></html>\n";
    return true;
}

bool WriteSessionPage(const std::string& path, const std::vector<ReceivedPacket>& sessions,
                      const std::string& chartJsPath, std::string* err) {
    std::ifstream in(chartJsPath, std::ios::binary);
    std::ostringstream js;
    js << in.rdbuf();
    if (!in || js.str().empty() || js.str().size() > CHART_JS_LIMIT) {
        *err = chartJsPath + ": cannot read Chart.js (Debian's libjs-chart.js)";
        return false;
    }
    std::string page;
    if (!SessionPage(sessions, js.str(), &page, err)) {
        *err = chartJsPath + ": " + *err;
        return false;
    }
    std::string tmp = path + ".tmp";
    sta::OwnedFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int e = 0;
    bool ok = fd.valid() && sta::TransferAll(page.data(), page.size(), &e, [&fd](const void* p, size_t n) {
                  return write(fd.get(), p, n);
              });
    if (!fd.valid()) e = errno;
    if (ok && close(fd.release()) != 0) {
        ok = false;
        e = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        *err = path + ": cannot write the page: " + (e ? strerror(e) : "no byte written");
    }
    return ok;
}

}  // namespace tools
