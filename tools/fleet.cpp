/*
 * Turns received packets into one row per session and works out figures, groups and rankings from
 * those rows. SessionsOfPackets builds the rows; FiguresOf then gathers counts and sorted samples,
 * which the FleetFigures methods turn into rates, percentiles and means on request. Grouping,
 * hours and rankings hand out pointers into the caller's row vector, so it must outlive them and
 * not be resized meanwhile. A measure that is absent stays an empty optional throughout, so that
 * "no data" is not mistaken for zero.
 */
#include "fleet.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>

namespace tools {

namespace {

constexpr double MS_PER_HOUR = 3600.0 * 1000.0;
constexpr int64_t MICROS_PER_SECOND = 1000000;
constexpr int HOURS_PER_DAY = 24;

std::optional<double> Share(size_t n, size_t of) {
    if (of == 0) return std::nullopt;
    return static_cast<double>(n) / static_cast<double>(of);
}

// Sums in double, so many large values cannot overflow an integer.
std::optional<double> Mean(const std::vector<int64_t>& v) {
    if (v.empty()) return std::nullopt;
    double sum = 0;
    for (int64_t x : v) sum += static_cast<double>(x);
    return sum / static_cast<double>(v.size());
}

// NearestRank gives 0 for an empty list; this gives nullopt, so that a missing sample does not
// read as a real 0.
std::optional<double> PercentileOf(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return std::nullopt;
    return NearestRank(sorted, p);
}

}  // namespace

// With 4 values, p50 has rank ceil(2.0) = 2, the second value, and p90 has rank ceil(3.6) = 4, the
// last. The rank counts from 1 and is held to 1..size before the 1 is taken off, so percent 0
// gives the first value. The input must already be sorted ascending.
double NearestRank(const std::vector<double>& sorted, double percent) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

// A play time of 9000 ms with 1000 ms of rebuffering gives 0.1. Negative times count as 0, and a
// session whose times are both 0 has no ratio, which also avoids dividing by zero.
std::optional<double> RebufferRatioOf(const SessionMeasures& m) {
    if (!m[SESSION_PLAY_TIME_MS]) return std::nullopt;
    double play = std::max(0, *m[SESSION_PLAY_TIME_MS]);
    double rebuffer = std::max(0, m[SESSION_REBUFFER_TIME_MS].value_or(0));
    if (play + rebuffer <= 0) return std::nullopt;
    return rebuffer / (play + rebuffer);
}

std::optional<double> FleetFigures::OfFinished(size_t n) const { return Share(n, finished); }
std::optional<double> FleetFigures::JoinPercentile(double p) const { return PercentileOf(joinMs, p); }
std::optional<double> FleetFigures::RatioPercentile(double p) const { return PercentileOf(rebufferRatio, p); }
std::optional<double> FleetFigures::WithRebufferShare() const { return Share(withRebuffer, rebufferRatio.size()); }
// 3 rebuffers in 1,800,000 ms of play are 3 / 0.5 = 6 per hour.
std::optional<double> FleetFigures::RebuffersPerHour() const {
    if (playMs <= 0) return std::nullopt;
    return static_cast<double>(rebuffers) / (static_cast<double>(playMs) / MS_PER_HOUR);
}
std::optional<double> FleetFigures::SeeksPerSession() const { return Mean(seekCounts); }
std::optional<double> FleetFigures::RebuffersPerSession() const { return Mean(rebufferCounts); }

FleetFigures FiguresOf(const std::vector<const SessionRow*>& rows) {
    FleetFigures f;
    f.sessions = rows.size();
    for (const SessionRow* r : rows) {
        const SessionMeasures& m = r->m;
        std::optional<int32_t> end = m[SESSION_END_STATE];
        bool before = m[SESSION_BEFORE_FIRST_FRAME].value_or(0) == 1;
        if (end == END_ENDED || end == END_ABANDONED || end == END_FAILED) f.finished++;
        if (end == END_ABANDONED && before) f.exitBeforeStart++;
        // Compared without a default: a failed session that lacks the before-first-frame measure
        // counts as finished but as neither kind of failure.
        if (end == END_FAILED && m[SESSION_BEFORE_FIRST_FRAME] == 1) f.startFailures++;
        if (end == END_FAILED && m[SESSION_BEFORE_FIRST_FRAME] == 0) f.playbackFailures++;
        if (m[SESSION_JOIN_TIME_MS]) f.joinMs.push_back(*m[SESSION_JOIN_TIME_MS]);
        if (std::optional<double> ratio = RebufferRatioOf(m)) {
            f.rebufferRatio.push_back(*ratio);
            f.withRebuffer += *ratio > 0;
        }
        // Both totals come from the same sessions, so rebuffers of a session without a play time
        // cannot inflate the hourly rate. Such a session still adds to rebufferCounts below.
        if (m[SESSION_PLAY_TIME_MS]) {
            f.playMs += std::max(0, *m[SESSION_PLAY_TIME_MS]);
            f.rebuffers += std::max(0, m[SESSION_REBUFFER_COUNT].value_or(0));
        }
        if (m[SESSION_SEEK_COUNT]) f.seekCounts.push_back(*m[SESSION_SEEK_COUNT]);
        if (m[SESSION_REBUFFER_COUNT]) f.rebufferCounts.push_back(*m[SESSION_REBUFFER_COUNT]);
    }
    // The percentile methods rely on this order.
    std::sort(f.joinMs.begin(), f.joinMs.end());
    std::sort(f.rebufferRatio.begin(), f.rebufferRatio.end());
    return f;
}

FleetFigures FiguresOf(const std::vector<SessionRow>& rows) {
    std::vector<const SessionRow*> all;
    all.reserve(rows.size());
    for (const SessionRow& r : rows) all.push_back(&r);
    return FiguresOf(all);
}

std::vector<FleetGroup> GroupsOf(const std::vector<SessionRow>& rows) {
    std::map<std::string, std::vector<const SessionRow*>> byValue;
    FleetGroup none;
    for (const SessionRow& r : rows) {
        if (r.group) {
            byValue[*r.group].push_back(&r);
        } else {
            none.rows.push_back(&r);
        }
    }
    std::vector<FleetGroup> groups;
    for (auto& g : byValue) groups.push_back({g.first, std::move(g.second)});
    // Appended after the map's values, which come in key order; the stable sort then keeps this
    // group behind valued groups of equal size.
    if (!none.rows.empty()) groups.push_back(std::move(none));
    std::stable_sort(groups.begin(), groups.end(),
                     [](const FleetGroup& a, const FleetGroup& b) { return a.rows.size() > b.rows.size(); });
    return groups;
}

std::vector<std::vector<const SessionRow*>> ByHourOfDay(const std::vector<SessionRow>& rows) {
    std::vector<std::vector<const SessionRow*>> hours(HOURS_PER_DAY);
    for (const SessionRow& r : rows) {
        int64_t seconds = r.receivedMicros / MICROS_PER_SECOND;
        // 90,000 seconds is hour 25, so index 1. Adding a day before the second % keeps the index
        // from going negative, since % keeps the sign of its left operand.
        hours[static_cast<size_t>(((seconds / 3600) % HOURS_PER_DAY + HOURS_PER_DAY) % HOURS_PER_DAY)].push_back(&r);
    }
    return hours;
}

namespace {

// The n rows of the highest value, worst first; rows without one are left out.
template <typename Value>
std::vector<const SessionRow*> Worst(const std::vector<SessionRow>& rows, size_t n, Value value) {
    std::vector<std::pair<double, const SessionRow*>> ranked;
    for (const SessionRow& r : rows) {
        if (std::optional<double> v = value(r.m)) ranked.push_back({*v, &r});
    }
    auto worse = [](const std::pair<double, const SessionRow*>& a, const std::pair<double, const SessionRow*>& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->receivedMicros < b.second->receivedMicros;
    };
    size_t k = std::min(n, ranked.size());
    // Only the first k places get sorted, which is all that is returned; k is capped at the number
    // of ranked rows so the middle iterator stays in range.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end(), worse);
    std::vector<const SessionRow*> out;
    for (size_t i = 0; i < k; i++) out.push_back(ranked[i].second);
    return out;
}

}  // namespace

std::vector<const SessionRow*> WorstByRebufferRatio(const std::vector<SessionRow>& rows, size_t n) {
    return Worst(rows, n, RebufferRatioOf);
}

std::vector<const SessionRow*> WorstByJoinTime(const std::vector<SessionRow>& rows, size_t n) {
    return Worst(rows, n, [](const SessionMeasures& m) -> std::optional<double> {
        if (!m[SESSION_JOIN_TIME_MS]) return std::nullopt;
        return *m[SESSION_JOIN_TIME_MS];
    });
}

std::optional<std::string> GroupValueOf(const DecodedPacket& p, int byKey) {
    for (size_t i = 0; i < p.items.size(); i++) {
        const PacketItem& it = p.items[i];
        // An item counts only if its lookupIndex is its own position; others with the same key are
        // passed over.
        if (it.key != byKey || it.lookupIndex != i) continue;
        // A time value gives no group, so the row joins those without the item.
        if (it.value.kind == ValueKind::Time) return std::nullopt;
        return it.value.text;
    }
    return std::nullopt;
}

std::vector<SessionRow> SessionsOfPackets(const std::vector<ReceivedPacket>& packets, uint16_t base, int byKey) {
    std::vector<SessionRow> rows;
    std::unordered_map<std::string, size_t> byId;   // session id -> its row
    for (size_t i = 0; i < packets.size(); i++) {
        const ReceivedPacket& r = packets[i];
        DecodedPacket p = DecodePacket(r.bytes.data(), r.bytes.size(), base);
        if (!p.ok()) continue;
        SessionRow row;
        row.m = MeasuresOf(p, base);
        // The index in packets, not in rows: the two drift apart once a packet is skipped or
        // merged.
        row.packetId = static_cast<int64_t>(i);
        row.receivedMicros = r.receivedMicros;
        if (byKey >= 0) row.group = GroupValueOf(p, byKey);
        // Rows with an empty id are never merged with one another.
        if (!row.m.id.empty()) {
            auto found = byId.find(row.m.id);
            if (found != byId.end()) {
                SessionRow& kept = rows[found->second];
                int32_t packetsSoFar = kept.packets;
                // The newer packet replaces the whole row, including its packetId, received time
                // and group, but the row keeps its place. The count is saved beforehand because
                // the move overwrites it with the new row's 1.
                if (Supersedes(row.m[SESSION_SEQUENCE], kept.m[SESSION_SEQUENCE])) kept = std::move(row);
                kept.packets = packetsSoFar + 1;
                continue;
            }
            // Must run before the push_back, while size() is still the new row's index and
            // row.m.id has not been moved from.
            byId[row.m.id] = rows.size();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tools
