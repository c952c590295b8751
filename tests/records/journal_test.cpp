// The station's journal when records.db cannot take a record (a file-size limit here, which
// fails every write past it as a full disk does): the cause is told once, as SQLite gave it
// first, the records wait in memory in their order, and the next write once records.db can take
// them again writes them all.
#include "../support/records_sample.h"
#include "records/local_journal.h"
#include "records/source.h"
#include "support/file_size_limit.h"
#include "support/temp_cwd.h"
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::map<std::string, std::string> verdicts(records::SqliteStore &s) {
    std::vector<records::Run> runs;
    std::string err;
    EXPECT_TRUE(records::list_runs(s, records::Filter{}, runs, err)) << err;
    std::map<std::string, std::string> out;
    for (const records::Run &r : runs) out[r.uuid] = r.verdict;
    return out;
}

// The larger of records.db and its WAL now: a limit there fails the next write.
rlim_t journal_size() {
    std::error_code ec;
    uintmax_t n = std::filesystem::file_size("records.db", ec);
    const uintmax_t w = std::filesystem::file_size("records.db-wal", ec);
    if (!ec && w > n) n = w;
    return (rlim_t)n;
}

// A WAL of one page: its header and one frame; no run fits in it.
constexpr rlim_t WAL_OF_ONE_PAGE = 32 + 24 + 4096;

// One run through the recorder, as a procedure makes it; its long version text takes pages of
// its own, so each run makes the database grow.
std::string one_run(bool pass) {
    records::begin_run(records::SLEEP_CURRENT, false);
    records::set_hw_version(std::string(6000, 'v'));
    records::record_step("Sleep current   [0.0114]", pass);
    records::record_measurement("sleep current", 0.0114, "A", 0.0057, 0.0135, pass);
    const std::string uuid = records::current_run().uuid;
    records::end_run(pass);
    return uuid;
}

struct RecordsJournal : ::testing::Test {
    TempCwd cwd;
    void TearDown() override { records::install_journal(nullptr); }
};

} // namespace

TEST_F(RecordsJournal, RecordsTheDiskRefusesWaitInMemoryAndAreWrittenWhenItTakesThemAgain) {
    // Two ways a disk refuses: a file-size limit that leaves the WAL no room even when it is
    // emptied into the database fails the WAL's write at COMMIT (EFBIG), a database that may not
    // grow fails the first page it needs ("database or disk is full", what a full disk says).
    struct Cause {
        const char *name, *says;
        std::function<std::shared_ptr<void>(records::SqliteStore &)> refuse;
    } causes[] = {
        {"file-size limit", "File too large",
         [](records::SqliteStore &s) {
             s.query("PRAGMA wal_checkpoint(TRUNCATE)", {})->next(); // the WAL starts empty
             return std::make_shared<FileSizeLimit>(WAL_OF_ONE_PAGE);
         }},
        {"full", "database or disk is full",
         [](records::SqliteStore &s) {
             s.query("PRAGMA max_page_count = 1", {})->next(); // as many as it has
             return std::shared_ptr<void>(nullptr, [&s](void *) {
                 s.query("PRAGMA max_page_count = 1073741823", {})->next();
             });
         }},
    };
    for (const Cause &c : causes) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("records.db");
        std::filesystem::remove("records.db-wal");
        std::filesystem::remove("records.db-shm");
        records::OpenFault fault;
        std::string err;
        auto store = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(store) << err;
        records::LocalJournal journal(*store, nullptr);
        records::install_journal(&journal);
        std::map<std::string, std::string> expected;
        expected[one_run(true)] = "pass";

        testing::internal::CaptureStderr();
        {
            std::shared_ptr<void> refused = c.refuse(*store);
            expected[one_run(false)] = "fail";
            expected[one_run(true)] = "pass";
            records::record_setting_change("CHANGE CFG", "Power_s", "0", "1");
            EXPECT_EQ(journal.kept(), 3u);
            EXPECT_FALSE(journal.flush()); // still refused: named as lost if the program ended now
        }
        const std::string said = testing::internal::GetCapturedStderr();
        // The write's own cause, once; not the ROLLBACK's complaint that came after it.
        EXPECT_EQ(count_of(said, "not being written"), 1u) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("no transaction is active"), std::string::npos) << said;
        EXPECT_NE(said.find("3 test records could not be written"), std::string::npos) << said;
        // Nothing half-written: a run is there whole, or as the header its start wrote.
        for (const auto &[uuid, verdict] : verdicts(*store))
            EXPECT_TRUE(verdict == expected[uuid] || verdict == "running") << uuid << verdict;

        testing::internal::CaptureStderr();
        expected[one_run(false)] = "fail"; // the next record writes what waited, in order
        const std::string again = testing::internal::GetCapturedStderr();
        EXPECT_NE(again.find("records.db takes the test records again"), std::string::npos)
            << again;
        EXPECT_EQ(journal.kept(), 0u);
        EXPECT_TRUE(journal.flush());
        EXPECT_EQ(verdicts(*store), expected);
        std::vector<records::SettingChange> changes;
        ASSERT_TRUE(records::list_setting_changes(*store, 10, changes, err)) << err;
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].field, "Power_s");
        EXPECT_EQ(store->pending_count(), 5); // every record queued for a line server
        records::install_journal(nullptr);
    }
}

TEST_F(RecordsJournal, AWalThatReachesAFileSizeLimitIsEmptiedIntoTheDatabaseAndTheRecordWritten) {
    // The limit at the size the WAL has now: it holds every page of the new file, and the
    // database they make when copied into it stays under the limit.
    records::OpenFault fault;
    std::string err;
    auto store = records::SqliteStore::open("records.db", {}, fault, err);
    ASSERT_TRUE(store) << err;
    records::LocalJournal journal(*store, nullptr);
    records::install_journal(&journal);
    std::map<std::string, std::string> expected;
    expected[one_run(true)] = "pass";
    const rlim_t limit = journal_size();
    ASSERT_GT(std::filesystem::file_size("records.db-wal"),
              std::filesystem::file_size("records.db"));
    testing::internal::CaptureStderr();
    {
        FileSizeLimit refused(limit);
        for (int i = 0; i < 4; ++i) {
            expected[one_run(i % 2 == 0)] = i % 2 == 0 ? "pass" : "fail";
            EXPECT_EQ(journal.kept(), 0u) << "run " << i;
        }
        EXPECT_TRUE(journal.flush());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    EXPECT_EQ(verdicts(*store), expected);
    EXPECT_EQ(store->pending_count(), 5);
}

TEST_F(RecordsJournal, ARecordsFileThatCannotBeMadeAtStartIsMadeAtTheFirstRecordThatFits) {
    records::OpenFault fault = records::OpenFault::NONE;
    std::string err;
    std::unique_ptr<records::SqliteStore> store;
    auto open = [&](records::LocalJournal &j, std::string &why) {
        records::OpenFault f;
        store = records::SqliteStore::open("records.db", {}, f, why);
        if (store) j.attach(*store, nullptr);
        return store != nullptr;
    };
    std::map<std::string, std::string> expected;
    testing::internal::CaptureStderr();
    {
        FileSizeLimit limit(8192); // the schema alone takes more
        EXPECT_FALSE(records::SqliteStore::open("records.db", {}, fault, err));
        EXPECT_EQ(fault, records::OpenFault::CANNOT_WRITE) << err;
        records::LocalJournal journal(open, err);
        records::install_journal(&journal);
        expected[one_run(true)] = "pass";
        EXPECT_FALSE(store);
        EXPECT_EQ(journal.kept(), 1u);
        records::install_journal(nullptr);
        FileSizeLimit lifted(RLIM_INFINITY);
        EXPECT_TRUE(journal.flush()); // as at the end of the program
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(said, "not being written"), 1u) << said;
    EXPECT_NE(said.find("File too large"), std::string::npos) << said;
    ASSERT_TRUE(store);
    EXPECT_EQ(verdicts(*store), expected);
}
