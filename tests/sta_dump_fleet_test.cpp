// The figures of sta-dump's page of a fleet: from a fixture of sessions
// with known measures (copies delivered twice, a snapshot and its finished
// packet in either order, a packet without a session id), the page's
// rates, percentiles, groups (--by) and lists of the worst sessions equal
// what this test computes from the fixture itself; texts from packets and
// peers show as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "dump_html.h"
#include "session_packet.h"

using testing::HasSubstr;

namespace {

const char kHostile[] = "</script><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">";
const char kHostileFile[] = "<img src=x onerror=alert(1)>.bin";

constexpr int32_t ENDED = 1, ABANDONED = 2, FAILED = 3, UNFINISHED = 0;

// The packets in the order they arrive.
std::vector<SessionFixture> Fixture() {
    std::vector<SessionFixture> f;
    auto add = [&f](SessionFixture s) { f.push_back(s); };
    const std::string a = SessionId(1), b = SessionId(2), c = SessionId(3), d = SessionId(4), e = SessionId(5),
                      g = SessionId(6), h = SessionId(7);
    // A: its snapshot, then its finished packet, delivered twice.
    add({a, 1, 500, 1000, {}, 0, {}, 0, {}, UNFINISHED, {}, {}, "movie-1", 500});
    add({a, 2, 500, 60000, 2000, 2, 3000, 1, 400, ENDED, {}, 0, "movie-1", 500});
    add({a, 2, 500, 60000, 2000, 2, 3000, 1, 400, ENDED, {}, 0, "movie-1", 500});
    // B: the finished packet (a playback failure) before its snapshot.
    add({b, 3, 800, 20000, {}, 1, 1500, 0, {}, FAILED, 1002, 0, "movie-2", 800});
    add({b, 2, 800, 5000, {}, 0, {}, 0, {}, UNFINISHED, {}, {}, "movie-2", 800});
    // C: left before the first frame; D: failed to start.
    add({c, 1, {}, {}, {}, 0, {}, 0, {}, ABANDONED, {}, 1, "movie-1", -1});
    add({d, 1, {}, {}, {}, 0, {}, 0, {}, FAILED, 2001, 1, "movie-2", -1});
    // E: no rebuffer time at all; F: the longest join.
    add({e, 1, 1500, 30000, 500, 0, {}, 3, 900, ENDED, {}, 0, kHostile, 1500});
    add({g, 1, 2500, 90000, {}, 4, 6000, 2, 700, ENDED, {}, 0, "movie-1", 2500});
    // A packet without a session id, and a session seen only in its snapshot.
    add({"", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "movie-1", -1});
    add({h, 1, 700, 10000, {}, 1, 200, 0, {}, UNFINISHED, {}, {}, "movie-3", 700});
    return f;
}

// ---- the figures, computed here from the fixture ----------------------------------

// One row for each session: the packet of the highest sequence, the first
// of equal ones; a packet without an id is a session of its own.
std::vector<SessionFixture> Kept(const std::vector<SessionFixture>& packets) {
    std::vector<SessionFixture> kept;
    for (const SessionFixture& p : packets) {
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&p](const SessionFixture& k) { return !p.id.empty() && k.id == p.id; });
        if (same == kept.end()) {
            kept.push_back(p);
        } else if (p.sequence.value_or(0) > same->sequence.value_or(0)) {
            *same = p;
        }
    }
    return kept;
}

double Rank(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::max<size_t>(rank, 1) - 1];
}

using Figures = std::map<std::string, std::optional<double>>;

std::optional<double> Ratio(const SessionFixture& s) {
    if (!s.playMs) return std::nullopt;
    double rebuffer = s.rebufferMs.value_or(0);
    if (*s.playMs + rebuffer <= 0) return std::nullopt;
    return rebuffer / (*s.playMs + rebuffer);
}

Figures Expected(const std::vector<SessionFixture>& rows) {
    double finished = 0, exits = 0, startFailures = 0, playFailures = 0, withRebuffer = 0, rebuffers = 0,
           playMs = 0, seeks = 0, rebufferCounts = 0;
    std::vector<double> joins, ratios;
    size_t seekRows = 0, rebufferRows = 0;
    for (const SessionFixture& s : rows) {
        int end = s.endState.value_or(-1);
        finished += end == ENDED || end == ABANDONED || end == FAILED;
        exits += end == ABANDONED && s.beforeFirstFrame == 1;
        startFailures += end == FAILED && s.beforeFirstFrame == 1;
        playFailures += end == FAILED && s.beforeFirstFrame == 0;
        if (s.joinMs) joins.push_back(*s.joinMs);
        if (std::optional<double> r = Ratio(s)) {
            ratios.push_back(*r);
            withRebuffer += *r > 0;
        }
        if (s.playMs) {
            playMs += *s.playMs;
            rebuffers += s.rebufferCount.value_or(0);
        }
        if (s.seekCount) seeks += *s.seekCount, seekRows++;
        if (s.rebufferCount) rebufferCounts += *s.rebufferCount, rebufferRows++;
    }
    auto of = [](double n, double d) -> std::optional<double> {
        if (d == 0) return std::nullopt;
        return n / d;
    };
    auto rank = [](const std::vector<double>& v, double p) -> std::optional<double> {
        if (v.empty()) return std::nullopt;
        return Rank(v, p);
    };
    return {{"sessions", static_cast<double>(rows.size())},
            {"finished", finished},
            {"exit_before_start", of(exits, finished)},
            {"start_failure", of(startFailures, finished)},
            {"playback_failure", of(playFailures, finished)},
            {"join_p50", rank(joins, 50)},
            {"join_p90", rank(joins, 90)},
            {"rebuffer_ratio_p50", rank(ratios, 50)},
            {"rebuffer_ratio_p90", rank(ratios, 90)},
            {"with_rebuffer", of(withRebuffer, static_cast<double>(ratios.size()))},
            {"rebuffers_per_hour", of(rebuffers, playMs / 3600000.0)},
            {"seeks_per_session", of(seeks, static_cast<double>(seekRows))},
            {"rebuffers_per_session", of(rebufferCounts, static_cast<double>(rebufferRows))}};
}

// ---- what the page says ------------------------------------------------------------

// The text from `from` to the next `to`.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) return "";
    size_t end = text.find(to, at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

Figures FiguresIn(const std::string& row) {
    Figures f;
    static const std::regex cell(R"re(data-figure="([a-z_0-9]+)"(?: data-value="([^"]*)")?)re");
    for (std::sregex_iterator it(row.begin(), row.end(), cell), end; it != end; ++it) {
        const std::smatch& m = *it;
        f[m[1]] = m[2].matched ? std::optional<double>(std::stod(m[2])) : std::nullopt;
    }
    return f;
}

void ExpectFigures(const Figures& expected, const Figures& seen, const std::string& where) {
    ASSERT_EQ(expected.size(), seen.size()) << where;
    for (const auto& e : expected) {
        auto s = seen.find(e.first);
        ASSERT_NE(s, seen.end()) << where << " " << e.first;
        ASSERT_EQ(e.second.has_value(), s->second.has_value()) << where << " " << e.first;
        if (e.second) {
            EXPECT_NEAR(*e.second, *s->second, 1e-12 * std::max(1.0, std::fabs(*e.second))) << where << " " << e.first;
        }
    }
}

// The session ids a list of sessions shows, in its order.
std::vector<std::string> IdsIn(const std::string& table) {
    std::vector<std::string> ids;
    static const std::regex id(R"re(<td class="v">([^<]*)<br>)re");
    for (std::sregex_iterator it(table.begin(), table.end(), id), end; it != end; ++it) ids.push_back((*it)[1]);
    return ids;
}

std::string Page(const std::string& path) {
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(StaDumpFleet, FiguresGroupsAndWorstSessionsEqualTheFixtures) {
    TempDir dir;
    std::vector<SessionFixture> packets = Fixture();
    std::string db = dir.File("fleet.db");
    std::vector<std::string> argv = {STA_DUMP, "--db", db};
    for (size_t i = 0; i < packets.size(); i++)
        argv.push_back(Saved(dir, "p" + std::to_string(100 + i) + ".bin", SessionPacket(packets[i])));
    RunResult r = RunProgram(argv);
    ASSERT_EQ(0, r.status) << r.err;
    std::string page = dir.File("fleet.html");
    r = RunProgram({STA_DUMP, "--html", page, "--db", db, "--by", "101"});
    ASSERT_EQ(0, r.status) << r.err;
    std::string html = Page(page);

    std::vector<SessionFixture> kept = Kept(packets);
    ASSERT_EQ(8u, kept.size());
    ExpectFigures(Expected(kept), FiguresIn(Between(html, "<table id=\"figures\">", "</table>")), "fleet");

    // --by 101: a row for each title, largest groups first, with its own figures.
    std::map<std::string, std::vector<SessionFixture>> byTitle;
    for (const SessionFixture& s : kept) byTitle[s.title].push_back(s);
    std::vector<std::pair<std::string, std::vector<SessionFixture>>> groups(byTitle.begin(), byTitle.end());
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    std::string table = Between(html, "<table id=\"groups\">", "</table>");
    std::vector<std::string> rows;
    for (size_t at = table.find("<tr class=\"group\">"); at != std::string::npos;
         at = table.find("<tr class=\"group\">", at + 1))
        rows.push_back(table.substr(at, table.find("</tr>", at) - at));
    ASSERT_EQ(groups.size(), rows.size()) << table;
    for (size_t i = 0; i < groups.size(); i++) {
        EXPECT_THAT(rows[i], HasSubstr("<td class=\"v\">" + tools::HtmlText(groups[i].first) + "</td>"));
        ExpectFigures(Expected(groups[i].second), FiguresIn(rows[i]), groups[i].first);
    }

    // The worst sessions, worst first.
    auto worst = [&kept](auto value) {
        std::vector<std::pair<double, std::string>> ranked;
        for (const SessionFixture& s : kept) {
            if (std::optional<double> v = value(s)) ranked.push_back({*v, s.id});
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::string> ids;
        for (const auto& x : ranked) ids.push_back(x.second);
        return ids;
    };
    EXPECT_EQ(worst(Ratio), IdsIn(Between(html, "<table id=\"worst-rebuffer\"", "</table>")));
    EXPECT_EQ(worst([](const SessionFixture& s) -> std::optional<double> {
                  if (!s.joinMs) return std::nullopt;
                  return *s.joinMs;
              }),
              IdsIn(Between(html, "<table id=\"worst-join\"", "</table>")));
    EXPECT_THAT(html, HasSubstr("<td class=\"v\">(no id)<br>1 packet</td>"));
    EXPECT_THAT(html, HasSubstr("<td class=\"v\">" + SessionId(1) + "<br>3 packets</td>"));
    EXPECT_THAT(html, HasSubstr("sqlite3 &#39;" + db + "&#39; &#39;SELECT session_id"));

    // The hostile title shows as text, never as markup.
    EXPECT_THAT(html, HasSubstr(tools::HtmlText(kHostile)));
    EXPECT_THAT(html, testing::Not(HasSubstr(kHostile)));
}

// The name of a file, the peer of its packet, reaches the page as text:
// in the lists of sessions and in the list of packets with a defect.
TEST(StaDumpFleet, PeerTextIsEscaped) {
    TempDir dir;
    std::string sound = Saved(dir, kHostileFile, SessionPacket({SessionId(9), 1, 400, 1000, {}, {}, {}, {}, {}, {}, {}, {}, "", 400}));
    Bytes cut = SessionPacket({SessionId(10), 1, 400, 1000, {}, {}, {}, {}, {}, {}, {}, {}, "", -1});
    cut.resize(30);
    std::string broken = Saved(dir, std::string("cut") + kHostileFile, cut);
    std::string page = dir.File("peer.html");
    RunResult r = RunProgram({STA_DUMP, "--html", page, sound, broken});
    ASSERT_EQ(1, r.status) << r.err;
    std::string html = Page(page);
    EXPECT_THAT(Between(html, "<table id=\"latest\"", "</table>"),
                HasSubstr("<td>" + tools::HtmlText("file " + sound) + "</td>"));
    EXPECT_THAT(Between(html, "<table id=\"defects\"", "</table>"),
                HasSubstr("<td>" + tools::HtmlText("file " + broken) + "</td>"));
    EXPECT_THAT(html, testing::Not(HasSubstr("<img")));
}
