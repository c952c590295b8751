// The pages, scripts and styles are compiled in by kvb_embed: each symbol holds its file's
// bytes exactly, its length beside it, and a NUL after them (the pages are used as C strings).
#include "records/report.h"
#include "web/routes.h"
#include <cstddef>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>

namespace web {
extern const std::size_t PAGE_HTML_size, PAGE_JS_size, PAGE_CSS_size;
extern const std::size_t LINE_HTML_size, LINE_JS_size, LINE_CSS_size;
} // namespace web

namespace {

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(EmbeddedFiles, EachSymbolHoldsItsFilesBytesAndANulAfterThem) {
    struct Case {
        const char *data;
        std::size_t size;
        const char *file;
    };
    const std::string page = std::string(KVB_SOURCE_DIR) + "/src/web/page/";
    const Case cases[] = {
        {web::PAGE_HTML, web::PAGE_HTML_size, "index.html"},
        {web::PAGE_JS, web::PAGE_JS_size, "live.js"},
        {web::PAGE_CSS, web::PAGE_CSS_size, "live.css"},
        {web::LINE_HTML, web::LINE_HTML_size, "line.html"},
        {web::LINE_JS, web::LINE_JS_size, "line.js"},
        {web::LINE_CSS, web::LINE_CSS_size, "line.css"},
    };
    for (const Case &c : cases) {
        const std::string want = file_bytes(page + c.file);
        ASSERT_FALSE(want.empty()) << c.file;
        EXPECT_EQ(std::string_view(c.data, c.size), want) << c.file;
        EXPECT_EQ(c.data[c.size], '\0') << c.file;
        EXPECT_EQ(std::string_view(c.data).size(), c.size) << c.file << ": no NUL inside";
    }
}

// The report's plotting library, the build's file of it (some 200 KB).
TEST(EmbeddedFiles, TheReportsPlottingLibraryIsTheBuildsFile) {
    const std::string want = file_bytes(KVB_CHARTJS_FILE);
    ASSERT_GT(want.size(), 10000u);
    EXPECT_TRUE(records::chart_js() == want);
}
