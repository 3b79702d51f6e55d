// The page of sta-dump --html as a developer sees it: loaded in a real
// browser (Debian's chromium, headless), from a database of 100,000
// sessions (written straight into it), one of them with a hostile title.
// The rendered page stays within 3 MB, draws a chart for each distribution
// and a time line for each session it lists, fits 1280 px without a
// horizontal scroll, shows the hostile text as text and runs it nowhere,
// with no error on the console and no request made. A screenshot stays in
// the build tree (tests/artifacts/sta_dump_page.png), beside the page. How fast it opens is
// measured in `make bench`, not here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bytes_text.h"
#include "child_process.h"
#include "dump_db.h"
#include "dump_html.h"
#include "headless_browser.h"
#include "iosreport.h"
#include "session_packet.h"

using testing::HasSubstr;

namespace {

const Millis kLimit(20000);

const char kHostile[] = "</script><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">";
constexpr size_t SESSIONS = 100000;
constexpr size_t PAGE_LIMIT = 3 << 20;
constexpr int64_t DAY_MICROS = 86400LL * 1000000;

// Session i of a fleet: its measures vary with i, its packets are spread
// over a day.
SessionFixture FleetSession(size_t i) {
    SessionFixture s;
    s.id = SessionId(static_cast<unsigned>(i));
    s.sequence = 2;
    int32_t n = static_cast<int32_t>(i);
    s.endState = i % 50 == 0 ? 3 : i % 33 == 0 ? 2 : 1;
    s.beforeFirstFrame = i % 100 == 0 || i % 33 == 0 ? 1 : 0;
    if (s.beforeFirstFrame == 0) {
        s.joinMs = 300 + n * 37 % 4000;
        s.playMs = 10000 + n * 7919 % 600000;
        s.rebufferCount = i % 7 == 0 ? n % 5 : 0;
        s.rebufferMs = *s.rebufferCount * 350;
        s.seekCount = n % 4;
        s.toPlayMs = *s.joinMs;
    }
    s.title = i == 4242 ? kHostile : "movie-" + std::to_string(i % 40);
    return s;
}

// What the page script shows of the rendered page, one "name=value" a line.
const char kProbe[] = R"JS((() => {
  const out = [];
  out.push("groups=" + document.querySelectorAll("#groups tr.group").length);
  for (const c of document.querySelectorAll("canvas.distribution")) {
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let drawn = 0;
    for (let i = 3; i < px.length; i += 4) drawn += px[i] !== 0;
    out.push(c.id + "=" + (Chart.getChart(c) ? "chart" : "none") + "," + (drawn > 500 ? "drawn" : "blank"));
  }
  out.push("timelines=" + [...document.querySelectorAll("canvas.timeline")].filter(c => Chart.getChart(c)).length);
  out.push("hostile=" + [...document.querySelectorAll("#groups .v")].filter(e => e.textContent === HOSTILE).length);
  out.push("wide=" + (document.documentElement.scrollWidth > 1280 ? "yes" : "no"));
  out.push("pwned=" + (window.pwned === undefined ? "no" : "yes"));
  out.push("scripts=" + document.scripts.length + " images=" + document.images.length);
  out.push("listed=" + document.querySelectorAll("tr.session").length);
  return out.join("\n");
})())JS";

}  // namespace

TEST(StaDumpPage, HundredThousandSessionsInABrowser) {
    TempDir dir;
    std::string db = dir.File("sessions.db"), err;
    {
        tools::PacketDb out(SESSIONS);   // one transaction
        ASSERT_TRUE(out.OpenForWriting(db, &err)) << err;
        for (size_t i = 0; i < SESSIONS; i++) {
            tools::ReceivedPacket r{1714521600000000LL + static_cast<int64_t>(i) * DAY_MICROS / static_cast<int64_t>(SESSIONS), "udp",
                                    "127.0.0.1:40000", SessionPacket(FleetSession(i))};
            ASSERT_TRUE(out.Keep(r, tools::DecodePacket(r.bytes.data(), r.bytes.size()), &err)) << err;
        }
        ASSERT_TRUE(out.Commit(&err)) << err;
    }
    std::string page = dir.File("sessions.html");
    RunResult r = RunProgram({STA_DUMP, "--html", page, "--db", db, "--by", "101"});
    ASSERT_EQ(0, r.status) << r.err;
    Bytes html = ReadFileBytes(page);
    EXPECT_LE(html.size(), PAGE_LIMIT);
    EXPECT_THAT(std::string(html.begin(), html.end()), HasSubstr("<title>sta-dump: 100000 sessions</title>"));

    HeadlessBrowser browser(STA_CHROMIUM, dir.File("profile"), kLimit);
    ASSERT_TRUE(browser.ready()) << "chromium did not start";
    for (const char* domain : {"Page", "Runtime", "Log", "Network"})
        ASSERT_THAT(browser.Call(std::string(domain) + ".enable", "{}", kLimit), HasSubstr("\"result\"")) << domain;
    ASSERT_THAT(browser.Call("Emulation.setDeviceMetricsOverride",
                             "{\"width\":1280,\"height\":1800,\"deviceScaleFactor\":1,\"mobile\":false}", kLimit),
                HasSubstr("\"result\""));
    ASSERT_THAT(browser.Call("Page.navigate", "{\"url\":" + tools::JsonString("file://" + page) + "}", kLimit),
                HasSubstr("\"frameId\""));
    ASSERT_TRUE(browser.WaitForEvent("\"method\":\"Page.loadEventFired\"", kLimit));

    std::string probe = std::string("const HOSTILE = ") + tools::JsonString(kHostile) + ";\n" + kProbe;
    std::string answer = browser.Call(
        "Runtime.evaluate", "{\"expression\":" + tools::JsonString(probe) + ",\"returnByValue\":true}", kLimit);
    std::vector<std::string> seen = Lines(JsonMember(answer, "value"));
    // 40 sessions listed: the 10 worst twice over and the latest 20, one of
    // which left before its first frame and has no time line.
    EXPECT_THAT(seen, testing::ElementsAre("groups=41", "dist-join=chart,drawn", "dist-rebuffer-ratio=chart,drawn",
                                           "dist-seeks=chart,drawn", "dist-rebuffers=chart,drawn",
                                           "dist-hours=chart,drawn", "timelines=39", "hostile=1", "wide=no",
                                           "pwned=no", "scripts=3 images=0", "listed=40"))
        << answer;

    std::string shot = browser.Call("Page.captureScreenshot", "{\"format\":\"png\",\"captureBeyondViewport\":true}",
                                    kLimit);
    std::vector<unsigned char> png = Base64Decode(JsonMember(shot, "data"));
    ASSERT_GT(png.size(), 1000u) << shot.substr(0, 200);
    mkdir(STA_ARTIFACT_DIR, 0755);
    WriteFileBytes(std::string(STA_ARTIFACT_DIR) + "/sta_dump_page.png", Bytes(png.begin(), png.end()));
    WriteFileBytes(std::string(STA_ARTIFACT_DIR) + "/sta_dump_page.html", html);

    // Nothing went wrong on the console, and the page asked for nothing.
    for (const std::string& e : browser.events()) {
        EXPECT_THAT(e, testing::Not(HasSubstr("\"method\":\"Runtime.exceptionThrown\""))) << e;
        EXPECT_THAT(e, testing::Not(testing::AllOf(HasSubstr("Runtime.consoleAPICalled"), HasSubstr("\"type\":\"error\""))))
            << e;
        EXPECT_THAT(e, testing::Not(testing::AllOf(HasSubstr("Log.entryAdded"), HasSubstr("\"level\":\"error\"")))) << e;
        if (e.find("\"method\":\"Network.requestWillBeSent\"") != std::string::npos) {
            EXPECT_THAT(JsonMember(e, "url"), testing::StartsWith("file://")) << e;
        }
    }
}
