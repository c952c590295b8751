// The board id asked before each board test and battery calibration (--board-id prompt): the
// box as drawn while it waits, before the power cycle; the id typed (as a scanner types it)
// in the run's record; Esc and an empty field let the run go on without one; in jig mode and
// without the option no box is shown and no key is taken.
#include "board_fixture.h"
#include "platform/keys.h"
#include "procedures/battery_cal.h"
#include "procedures/board_id.h"
#include "procedures/board_test.h"
#include "records/local_journal.h"
#include "records/sqlite_store.h"
#include "screen/surface.h"
#include "sim/sim_supply.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Keys one at a time as the fixture types them; the screen, the handset bytes and the supply
// commands so far are kept when the first key is taken, that is while the first box waits.
struct WatchedKeys final : plat::KeySource {
    TestKeys *keys;
    const plat::MemorySerial *serial;
    std::unique_ptr<scr::Surface> shot;
    size_t serial_bytes = 0, supply_commands = 0;
    void pump(bool buffer_empty) override {
        if (buffer_empty && !keys->keys.empty() && !shot) {
            shot = std::make_unique<scr::Surface>(scr::surface());
            serial_bytes = serial->tx.size();
            supply_commands = sim::sim_supply().received.size();
        }
        keys->pump(buffer_empty);
    }
    bool exhausted() const override { return keys->exhausted(); }
};

class BoardIdTest : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        records::OpenFault fault;
        std::string err;
        store_ = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store_) << err;
        journal_ = std::make_unique<records::LocalJournal>(*store_, nullptr);
        records::install_journal(journal_.get());
        watched_.keys = &keys_;
        watched_.serial = &serial_;
        plat::install_key_source(&watched_);
        board_id_prompt = true;
    }
    void TearDown() override {
        board_id_prompt = false;
        records::install_journal(nullptr);
        BoardFixture::TearDown();
    }
    // The runs of records.db, oldest first.
    std::vector<records::Run> runs() {
        std::vector<records::Run> out;
        std::string err;
        EXPECT_TRUE(records::list_runs(*store_, {}, out, err)) << err;
        std::reverse(out.begin(), out.end());
        return out;
    }
    size_t index_of(const std::string &text) const {
        for (size_t i = 0; i < texts().size(); ++i)
            if (texts()[i].text == text) return i;
        return texts().size();
    }

    std::unique_ptr<records::SqliteStore> store_;
    std::unique_ptr<records::LocalJournal> journal_;
    WatchedKeys watched_;
};

// Keys a scanner types: the id, then Enter.
void scan(TestKeys &k, const std::string &id) {
    for (unsigned char c : id) k.keys.push_back(c);
    k.keys.push_back(plat::KEY_ENTER);
}

} // namespace

// The box is the input box of 20 characters, centred: (234, 224)-(414, 284), the prompt
// " Board S/N : " in 15 on the prompt bar's 4, the field in 7 on 8 at (244, 259); it waits
// before anything is sent to the handset or the supply, and the power cycle follows it.
TEST_F(BoardIdTest, TheBoxWaitsBeforeThePowerCycleAndTheIdIsInTheRecord) {
    const size_t commands_before = sim::sim_supply().received.size();
    scan(keys_, "KVB-0001234");
    type({plat::KEY_ENTER}); // the result window
    BOARDTEST();

    ASSERT_TRUE(watched_.shot);
    const scr::Surface &s = *watched_.shot;
    const int x1 = 234, y1 = 224, x2 = 414, y2 = 284;
    // the grey frame from x1 to x2 on the black screen, the prompt bar, the input bar
    for (int y : {y1 + 3, y2 - 3}) {
        EXPECT_EQ(s.at(x1 - 1, y), 0);
        EXPECT_NE(s.at(x1 + 1, y), 0);
        EXPECT_NE(s.at(x2 - 1, y), 0);
        EXPECT_EQ(s.at(x2 + 1, y), 0);
    }
    EXPECT_EQ(s.at((x1 + x2) / 2, y1 - 1), 0);
    EXPECT_EQ(s.at((x1 + x2) / 2, y2 + 1), 0);
    EXPECT_EQ(s.at(x1 + 8, y1 + 8), 4);
    EXPECT_EQ(s.at(x2 - 10, y1 + 20), 4);
    EXPECT_EQ(s.at(x1 + 8, y1 + 45), 8);
    EXPECT_EQ(watched_.serial_bytes, 0u);
    EXPECT_EQ(watched_.supply_commands, commands_before);

    const DrawnText *prompt = find_text(BOARD_ID_PROMPT_TEXT);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ((std::vector<int>{prompt->x, prompt->y, prompt->fg, prompt->bg}),
              (std::vector<int>{272, 235, 15, 4}));
    // the field as the editor last drew it: the id and the blanks of its 20 cells
    const DrawnText *field = find_text("KVB-0001234         ");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ((std::vector<int>{field->x, field->y, field->fg, field->bg}),
              (std::vector<int>{244, 259, 7, 8}));
    EXPECT_LT(index_of(BOARD_ID_PROMPT_TEXT), index_of(" Wait Reset Power...  "));

    const auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].board_id, "KVB-0001234");
    EXPECT_EQ(r[0].verdict, "pass");
    // the run begins when the box has closed: the operator's wait is no part of it
    EXPECT_TRUE(keys_.keys.empty());
}

// Each procedure asks once, and each run keeps its own id; Esc and an empty field leave the
// run without one, and the run goes on as it would have; a scanner's control characters
// (a GS separator) are not kept.
TEST_F(BoardIdTest, EachRunKeepsWhatWasTypedForItOrNoneAfterEsc) {
    struct Case {
        const char *what;
        std::function<void(TestKeys &)> keys;
        std::function<void()> run;
        std::string procedure, board_id, verdict;
    } cases[] = {
        {"board test",
         [](TestKeys &k) {
             scan(k, "SN 1");
             k.keys.push_back(plat::KEY_ENTER); // the result window
         },
         BOARDTEST, "board test", "SN 1", "pass"},
        {"board test, Esc",
         [](TestKeys &k) {
             k.keys.insert(k.keys.end(), {'X', '1', plat::KEY_ESC, plat::KEY_ENTER});
         },
         BOARDTEST, "board test", "", "pass"},
        {"battery cal only, a GS in the code",
         [](TestKeys &k) {
             k.keys.insert(k.keys.end(), {'A', 'B', 0x1D, '1', '2', plat::KEY_ENTER});
             k.keys.push_back(plat::KEY_ENTER); // the result window
         },
         BATTERYONLY, "battery cal only", "AB12", "pass"},
        {"battery cal only, empty field",
         [](TestKeys &k) {
             k.keys.insert(k.keys.end(), {plat::KEY_ENTER, plat::KEY_ENTER});
         },
         BATTERYONLY, "battery cal only", "", "pass"},
        {"manual battery cal",
         [](TestKeys &k) {
             scan(k, "MB-77");
             for (int i = 0; i < 4; ++i) k.keys.push_back(plat::KEY_ENTER); // its prompts
         },
         MANUAL_BATT, "manual battery cal", "MB-77", "pass"},
        {"manual battery cal, Esc",
         [](TestKeys &k) {
             k.keys.push_back(plat::KEY_ESC);
             for (int i = 0; i < 4; ++i) k.keys.push_back(plat::KEY_ENTER);
         },
         MANUAL_BATT, "manual battery cal", "", "pass"},
    };
    for (const Case &c : cases) {
        c.keys(keys_);
        clear_texts();
        c.run();
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
        EXPECT_EQ(std::count_if(texts().begin(), texts().end(),
                                [](const DrawnText &t) { return t.text == BOARD_ID_PROMPT_TEXT; }),
                  1)
            << c.what;
    }
    const auto r = runs();
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].procedure, cases[i].procedure) << cases[i].what;
        EXPECT_EQ(r[i].board_id, cases[i].board_id) << cases[i].what;
        EXPECT_EQ(r[i].verdict, cases[i].verdict) << cases[i].what;
    }
}

// In jig mode the station does not know the jig's board: no box, no key taken, no id; without
// the option the procedures run as they always did.
TEST_F(BoardIdTest, NoBoxInJigModeNorWithoutTheOption) {
    struct Case {
        const char *what;
        bool jig, prompt;
    } cases[] = {{"jig mode", true, true}, {"option off", false, false}};
    for (const Case &c : cases) {
        AUTOBDFLAG = c.jig ? 1 : 0;
        board_id_prompt = c.prompt;
        clear_texts();
        // the result windows: the battery calibration's waits in jig mode too
        if (!c.jig) type({plat::KEY_ENTER});
        type({plat::KEY_ENTER});
        BOARDTEST();
        BATTERYONLY();
        EXPECT_FALSE(drawn(BOARD_ID_PROMPT_TEXT)) << c.what;
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
    }
    AUTOBDFLAG = 0;
    for (const records::Run &r : runs()) EXPECT_EQ(r.board_id, "") << r.procedure;
    EXPECT_EQ(runs().size(), 4u);
}
