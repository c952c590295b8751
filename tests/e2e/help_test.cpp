// The HELP item of the PRODUCTION menu end to end: the station started headless in a directory
// holding a help file, driven into the viewer and out again by a key script, judged by what it
// wrote on the screen.
#include "support/headless_station.h"
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// No to the start-up configuration question; in the PRODUCTION drop-down from TEST MODE past
// RESET MOB. and B'D & BATT (the separators are skipped) to HELP, and open it.
const std::string TO_HELP = "Esc\nDown\nDown\nDown\nEnter\n";
// The drop-down reopens on HELP: down to EXIT, open it, YES.
const std::string TO_EXIT = "Down\nEnter\nEnter\n";

constexpr int X1 = 120, Y1 = 70, PN = 18;
constexpr int Y2 = Y1 + 16 * PN + 61;
const std::string LEGEND_NAMES = "   UP/PGUP        DOWN/PGDN        ESC";

int row_y(int k) {
    return Y1 + 28 + 16 * k;
}

struct HelpFile {
    std::vector<std::string> rows; // as shown: line feed dropped, padded to the longest row
    int longest = 0;               // the longest row, its line feed counted
};

// The rows of a help file made of lines shorter than a row.
HelpFile rows_of(const std::string &content) {
    HelpFile f;
    size_t at = 0;
    while (at < content.size()) {
        size_t nl = content.find('\n', at);
        const bool has_lf = nl != std::string::npos;
        std::string row = content.substr(at, has_lf ? nl - at : std::string::npos);
        if (!row.empty() && row.back() == '\r' && has_lf) row.pop_back();
        f.longest = std::max(f.longest, (int)row.size() + (has_lf ? 1 : 0));
        f.rows.push_back(row);
        at = has_lf ? nl + 1 : content.size();
    }
    for (std::string &r : f.rows) r.resize(std::max<size_t>(r.size(), f.longest - 1), ' ');
    return f;
}

std::string numbered_lines(int n, const char *eol) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, i == 3 ? "Help row %02d, the longest" : "Help row %02d",
                      i);
        s += line;
        s += eol;
    }
    return s;
}

struct Write {
    int row, y;
};

// Rows first..last written one below the other from the top of the text area.
std::vector<Write> page(int first, int last) {
    std::vector<Write> w;
    for (int i = first; i <= last; ++i) w.push_back({i, row_y(i - first)});
    return w;
}

std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows first..last each written at the bottom of the text area, as Down brings them in.
std::vector<Write> at_bottom(int first, int last) {
    std::vector<Write> w;
    for (int i = first; i <= last; ++i) w.push_back({i, Y1 + 12 + 16 * PN});
    return w;
}

std::string read_source(const std::string &rel) {
    return read_file(std::string(KVB_SOURCE_DIR) + "/" + rel);
}

struct ViewerCase {
    const char *name;
    std::string file;         // KVB.HLP in the start directory
    std::string keys;         // typed in the viewer before Esc
    std::vector<Write> shown; // every row the viewer writes, in order
};

} // namespace

TEST(HelpViewerE2E, ShowsAndScrollsTheHelpFileOfTheStartDirectory) {
    const ViewerCase cases[] = {
        {"25 rows: seven Downs reach the last row, an eighth does nothing, PgUp goes back one",
         numbered_lines(25, "\n"), "Down\nDown\nDown\nDown\nDown\nDown\nDown\nDown\nPgUp\n",
         page(0, 17) + at_bottom(18, 24) + page(6, 6)},
        {"5 rows with CR LF: the rows show, Up and Down do nothing", numbered_lines(5, "\r\n"),
         "Down\nPgDn\nUp\nPgUp\nEnter\n", page(0, 4)},
        {"empty file: no rows, only Esc acts", "", "Down\nUp\nPgDn\nPgUp\nEnter\n", {}},
        {"the shipped help text", read_source("data/KVB.HLP"), "", page(0, 17)},
    };
    for (const ViewerCase &c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessStation st;
        write_file(st.dir.file("KVB.HLP"), c.file);
        ProcResult r = st.run(TO_HELP + c.keys + "Esc\n" + TO_EXIT);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err, "") << "a clean run reports nothing, no sanitizer report either";
        const HelpFile hf = rows_of(c.file);
        auto log = st.log();

        // The window reaches from x1 to x1 + 8L + 50: the title is centred between the two.
        const int x2 = X1 + 8 * hf.longest + 50;
        const size_t title = index_of(log, "HELP");
        ASSERT_LT(title, log.size());
        EXPECT_EQ(log[title].x, (X1 + x2 - 32) / 2);
        EXPECT_EQ(log[title].y, Y1 + 6);
        EXPECT_EQ(log[title].fg, 15);
        EXPECT_EQ(log[title].bg, 4);
        const size_t legend = index_of(log, LEGEND_NAMES, title);
        ASSERT_LT(legend, log.size());
        EXPECT_EQ(log[legend].x, X1 + 20);
        EXPECT_EQ(log[legend].y, Y2 - 20);

        // Everything written from the legend until the viewer closes and the LCD window
        // panel is labelled again.
        const size_t closed = index_of(log, "LCD Window", legend);
        ASSERT_LT(closed, log.size());
        EXPECT_EQ(log[closed].x, 40);
        EXPECT_EQ(log[closed].y, 359);
        ASSERT_EQ(closed - legend - 1, c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            const LogLine &l = log[legend + 1 + i];
            const Write &w = c.shown[i];
            SCOPED_TRACE("write " + std::to_string(i) + ", row " + std::to_string(w.row));
            EXPECT_EQ(l.text, hf.rows.at(w.row));
            EXPECT_EQ(l.x, X1 + 10);
            EXPECT_EQ(l.y, w.y);
            EXPECT_EQ(l.fg, 0);
            EXPECT_EQ(l.bg, 11);
        }
    }
}

TEST(HelpViewerE2E, MissingHelpFileShowsTheFixedMessageAndRedrawsTheLcdPanel) {
    HeadlessStation st;
    // A help file of another name does not stand in for KVB.HLP.
    write_file(st.dir.file("GSM.HLP"), "not this one\n");
    // The message box waits for a key; the drop-down then reopens on HELP.
    ProcResult r = st.run(TO_HELP + "Esc\n" + TO_EXIT);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    auto log = st.log();
    const std::string text = " Cannot open 'GSM.HLP' file ! ";
    const size_t box = index_of(log, text);
    ASSERT_LT(box, log.size());
    EXPECT_EQ(log[box].x, (639 - 8 * (int)text.size()) / 2);
    EXPECT_EQ(log[box].y, 224 + 8);
    EXPECT_EQ(log[box].fg, 9);
    EXPECT_EQ(log[box].bg, 0);
    EXPECT_EQ(index_of(log, "HELP"), log.size()) << "no viewer window";
    EXPECT_EQ(index_of(log, "not this one"), log.size());
    const size_t panel = index_of(log, "LCD Window", box);
    ASSERT_LT(panel, log.size());
    EXPECT_EQ(log[panel].x, 40);
    EXPECT_EQ(log[panel].y, 359);
    EXPECT_EQ(log[panel].fg, 12);
    EXPECT_EQ(log[panel].bg, 8);
    // The menu comes back on the HELP item's drop-down and its status line.
    EXPECT_LT(index_of(log, " HELP       ", panel), log.size());
}
