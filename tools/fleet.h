// The figures of a fleet's playback sessions, as sta-dump's page shows
// them: computed here, from one row per session, so that the page carries
// numbers and not sessions.
//
// A session is one session id, its packet the one with the highest
// sequence (Supersedes); a sound packet without a session id is a session
// of its own. Every figure is taken over the sessions that have what it
// needs, and says over how many:
//
//   finished            end state ended, abandoned or failed
//   exit before start   abandoned with before-first-frame 1, of the finished
//   start failure       failed with before-first-frame 1, of the finished
//   playback failure    failed with before-first-frame 0, of the finished
//   join time           p50, p90 over the sessions with a join time
//   rebuffer ratio      rebuffer time / (play + rebuffer time), over the
//                       sessions with a play time whose sum is above 0
//                       (no rebuffer time: 0); p50, p90, and the share
//                       above 0
//   rebuffers per hour  all rebuffers / all play time in hours, of the
//                       sessions with a play time
//   seeks, rebuffers per session   means, over the sessions with the count
//
// Percentiles are nearest rank: the value at rank ceil(p/100 * n) of the
// sorted values.
#ifndef STA_TOOLS_FLEET_H
#define STA_TOOLS_FLEET_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "received_packet.h"
#include "session_measures.h"

namespace tools {

struct SessionRow {
    SessionMeasures m;
    int64_t packetId = 0;        // of the packet that holds it (the database's id, or an index)
    int64_t receivedMicros = 0;  // when that packet was received
    int32_t packets = 1;         // how many packets carried it
    std::optional<std::string> group;   // the --by item's value
};

// Nearest rank over sorted values; 0 for none.
double NearestRank(const std::vector<double>& sorted, double percent);

struct FleetFigures {
    size_t sessions = 0;
    size_t finished = 0;
    size_t exitBeforeStart = 0, startFailures = 0, playbackFailures = 0;
    std::vector<double> joinMs;          // sorted
    std::vector<double> rebufferRatio;   // sorted, 0..1
    size_t withRebuffer = 0;             // of the sessions with a ratio, those above 0
    int64_t rebuffers = 0;               // of the sessions with a play time
    int64_t playMs = 0;
    std::vector<int64_t> seekCounts, rebufferCounts;   // of the sessions with them

    // A rate of the finished sessions, and the others; nullopt with no value.
    std::optional<double> OfFinished(size_t n) const;
    std::optional<double> JoinPercentile(double p) const;
    std::optional<double> RatioPercentile(double p) const;
    std::optional<double> WithRebufferShare() const;
    std::optional<double> RebuffersPerHour() const;
    std::optional<double> SeeksPerSession() const;
    std::optional<double> RebuffersPerSession() const;
};

FleetFigures FiguresOf(const std::vector<const SessionRow*>& rows);
FleetFigures FiguresOf(const std::vector<SessionRow>& rows);

// The rows by their group's value, largest groups first (equal sizes in
// the order of the value); the rows without the item form one group with
// no value, placed by its size as well.
struct FleetGroup {
    std::optional<std::string> value;
    std::vector<const SessionRow*> rows;
};
std::vector<FleetGroup> GroupsOf(const std::vector<SessionRow>& rows);

// The rows by the hour of the day (UTC, 0..23) their packet was received.
std::vector<std::vector<const SessionRow*>> ByHourOfDay(const std::vector<SessionRow>& rows);

// The n rows of the highest rebuffer ratio, and of the longest join time,
// worst first (ties: the earlier received first).
std::vector<const SessionRow*> WorstByRebufferRatio(const std::vector<SessionRow>& rows, size_t n);
std::vector<const SessionRow*> WorstByJoinTime(const std::vector<SessionRow>& rows, size_t n);
// A session's rebuffer ratio as defined above, or nullopt.
std::optional<double> RebufferRatioOf(const SessionMeasures& m);

// One copy of each session from packets received in order, as the
// database's sessions table keeps them: each packet is decoded with the
// session block at base, malformed ones are left out; packetId is the
// packet's index. byKey >= 0 fills each row's group from that item.
std::vector<SessionRow> SessionsOfPackets(const std::vector<ReceivedPacket>& packets, uint16_t base, int byKey);

// The --by item's value as the page groups it: its text, or its integer.
std::optional<std::string> GroupValueOf(const DecodedPacket& p, int byKey);

}  // namespace tools

#endif  // STA_TOOLS_FLEET_H
