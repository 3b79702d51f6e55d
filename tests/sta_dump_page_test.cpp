// The page of sta-dump --html as a developer sees it: loaded in a real
// browser (Debian's chromium, headless), from a database of several
// sessions, one of them with a hostile text. The rendered page has a row
// for each packet, a drawn chart for each distribution and each time line,
// the hostile text shown as text and run nowhere, no error on the console
// and no request made. A screenshot stays in the build tree
// (tests/artifacts/sta_dump_page.png).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bytes_text.h"
#include "child_process.h"
#include "dump_html.h"
#include "headless_browser.h"
#include "iosreport.h"
#include "report_record.h"

using testing::HasSubstr;

namespace {

const Millis kLimit(20000);

const char kHostile[] = "</script><script>window.pwned=1</script><img src=x onerror=\"window.pwned=2\">";

// A session: start at 0, play at toPlay, a buffering and a drag when their
// lengths are not 0, play end at `end`; all in milliseconds.
Bytes SessionOf(int64_t toPlay, int64_t buffering, int64_t drag, int64_t end, const std::string& title) {
    m_Statistic.Clear();
    m_Statistic.SetCmd(21);
    StoreTimeAt(REPORT_TYPE_START, 0);
    StoreTimeAt(REPORT_TYPE_PLAY, toPlay);
    if (buffering) {
        StoreTimeAt(REPORT_TYPE_BUFFERING_START, toPlay + 1000);
        StoreTimeAt(REPORT_TYPE_BUFFERING_END, toPlay + 1000 + buffering);
    }
    if (drag) {
        StoreTimeAt(REPORT_TYPE_DRAG_START, toPlay + 5000);
        StoreTimeAt(REPORT_TYPE_DRAG_END, toPlay + 5000 + drag);
    }
    StoreTimeAt(REPORT_TYPE_PLAY_END, end);
    EXPECT_EQ(STAT_OK, StoreBytes(101, Text(title)));
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

// What the page script shows of the rendered page, one "name=value" a line.
const char kProbe[] = R"JS((() => {
  const out = [];
  out.push("rows=" + document.querySelectorAll("#sessions tr.session").length);
  for (const c of document.querySelectorAll("canvas.distribution")) {
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let drawn = 0;
    for (let i = 3; i < px.length; i += 4) drawn += px[i] !== 0;
    out.push(c.id + "=" + (Chart.getChart(c) ? "chart" : "none") + "," + (drawn > 500 ? "drawn" : "blank"));
  }
  out.push("timelines=" + [...document.querySelectorAll("canvas.timeline")].filter(c => Chart.getChart(c)).length);
  out.push("hostile=" + [...document.querySelectorAll("#sessions .v")].filter(e => e.textContent === HOSTILE).length);
  out.push("pwned=" + (window.pwned === undefined ? "no" : "yes"));
  out.push("scripts=" + document.scripts.length + " images=" + document.images.length);
  out.push("defects=" + document.querySelectorAll("#sessions td.defect").length);
  return out.join("\n");
})())JS";

}  // namespace

TEST(StaDumpPage, RendersInABrowser) {
    TempDir dir;
    std::string db = dir.File("sessions.db");
    std::vector<std::string> argv = {STA_DUMP, "--db", db};
    argv.push_back(Saved(dir, "s1.bin", SessionOf(1200, 500, 300, 60000, "movie-0042")));
    argv.push_back(Saved(dir, "s2.bin", SessionOf(800, 0, 0, 30000, "示例影片")));
    argv.push_back(Saved(dir, "s3.bin", SessionOf(2500, 1500, 200, 90000, kHostile)));
    argv.push_back(Saved(dir, "s4.bin", SessionOf(950, 200, 0, 45000, "movie-0043")));
    Bytes broken = SessionOf(100, 0, 0, 1000, "cut");
    broken.resize(40);
    argv.push_back(Saved(dir, "broken.bin", broken));
    ASSERT_EQ(1, RunProgram(argv).status);   // the broken one is malformed, and kept
    std::string page = dir.File("sessions.html");
    RunResult r = RunProgram({STA_DUMP, "--html", page, "--db", db});
    ASSERT_EQ(0, r.status) << r.err;

    // The page as it stands: the hostile text escaped, once in each form.
    std::string html(reinterpret_cast<const char*>(ReadFileBytes(page).data()), ReadFileBytes(page).size());
    EXPECT_THAT(html, HasSubstr(tools::HtmlText(kHostile)));
    EXPECT_THAT(html, testing::Not(HasSubstr(kHostile)));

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
    EXPECT_THAT(seen, testing::ElementsAre("rows=5", "dist-time-to-play=chart,drawn", "dist-buffering=chart,drawn",
                                           "dist-drags=chart,drawn", "timelines=4", "hostile=1", "pwned=no",
                                           "scripts=3 images=0", "defects=1"))
        << answer;

    std::string shot = browser.Call("Page.captureScreenshot", "{\"format\":\"png\",\"captureBeyondViewport\":true}",
                                    kLimit);
    std::vector<unsigned char> png = Base64Decode(JsonMember(shot, "data"));
    ASSERT_GT(png.size(), 1000u) << shot.substr(0, 200);
    mkdir(STA_ARTIFACT_DIR, 0755);
    WriteFileBytes(std::string(STA_ARTIFACT_DIR) + "/sta_dump_page.png", Bytes(png.begin(), png.end()));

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
