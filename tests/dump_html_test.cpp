// The pieces of sta-dump's page that stand between packet text and the
// browser, and the bins of its distributions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump_html.h"

using tools::Histogram;

TEST(DumpHtml, TextIsEscapedForHtml) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"movie-0042 示例", "movie-0042 示例"},
        {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
        {"</script><script>x()</script>", "&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},   // ill-formed UTF-8
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, tools::HtmlText(c.in)) << c.in;
}

TEST(DumpHtml, TextIsEscapedForAScriptElement) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"</script><script>", "\"\\u003c/script\\u003e\\u003cscript\\u003e\""},
        {"<!--", "\"\\u003c!--\""},
        {"a&b", "\"a\\u0026b\""},
        {"\"\\\n", "\"\\\"\\\\\\n\""},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "\"x\\u2028y\\u2029z\""},   // JavaScript's line terminators
        {"\xC0", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, tools::ScriptJsonString(c.in)) << c.in;
}

TEST(DumpHtml, Histograms) {
    // 1.2 s, 3.1 s, ...: at most 20 bins of 1, 2, 5 x 10^k ms: 200 ms.
    Histogram h = tools::SecondsHistogram({0, 999, 1200000, 3100000, 3199999}, 20);
    ASSERT_EQ(16u, h.counts.size());
    EXPECT_EQ("0.000", h.labels.front());
    EXPECT_EQ("3.000", h.labels.back());
    EXPECT_EQ(2u, h.counts[0]);    // 0 and 999 µs
    EXPECT_EQ(1u, h.counts[6]);    // 1.2 s
    EXPECT_EQ(2u, h.counts[15]);   // 3.1 s and 3.199999 s
    EXPECT_EQ(1u, tools::SecondsHistogram({500}, 20).counts.size());
    EXPECT_EQ(10u, tools::SecondsHistogram({9999000}, 10).counts.size());   // 1 s bins up to 9 s
    EXPECT_EQ(6u, tools::SecondsHistogram({10000000}, 10).counts.size());   // 2 s bins up to 10 s
    EXPECT_TRUE(tools::SecondsHistogram({}, 20).counts.empty());

    Histogram drags = tools::CountHistogram({0, 1, 1, 3});
    EXPECT_THAT(drags.labels, testing::ElementsAre("0", "1", "2", "3"));
    EXPECT_THAT(drags.counts, testing::ElementsAre(1u, 2u, 0u, 1u));
}

TEST(DumpHtml, RefusesAChartLibraryThatCannotBeInlined) {
    std::string page, err;
    EXPECT_TRUE(tools::SessionPage({}, "var Chart = 1;", &page, &err)) << err;
    EXPECT_THAT(page, testing::HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"));
    for (const char* js : {"x = '</SCRIPT>';", "/* <!-- */"}) {
        EXPECT_FALSE(tools::SessionPage({}, js, &page, &err)) << js;
        EXPECT_THAT(err, testing::HasSubstr("cannot be inlined"));
    }
}
