// Files found as DOS finds them, opened without blocking, and saved beside themselves.
#include "platform/clock.h"
#include "platform/dos_files.h"
#include "support/file_size_limit.h"
#include "support/temp_cwd.h"
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using plat::DosName;

namespace {

// Lists the current directory, without descending into subdirectories. The iterator gives no fixed
// order, so the names are sorted by byte value, which puts capitals first: B.CAL, D.CAL, b.cal.
std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(".")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// An exact match wins over others that differ only in case; without one, a single match in another
// case is taken and two are ambiguous. Several rows need B1.CAL and b1.cal to be two files, so the
// test depends on a file system that tells case apart.
TEST(DosFilesTest, NamesAreFoundAsDosFindsThem) {
    struct Case {
        const char *what;
        std::vector<std::string> present;
        const char *asked;
        DosName how;
        // The name expected back, in the spelling on disk. A missing name comes back as it was
        // asked for, as DEF.CA does; an empty string here means the returned name is not compared.
        const char *found;
    } const cases[] = {
        {"the exact name", {"DEF.CAL"}, "DEF.CAL", DosName::EXACT, "DEF.CAL"},
        {"another letter case", {"DEF.CAL"}, "def.cal", DosName::CASE_BLIND, "DEF.CAL"},
        {"mixed case", {"b1.Cal"}, "B1.CAL", DosName::CASE_BLIND, "b1.Cal"},
        {"no such name", {"DEF.CAL"}, "DEF.CA", DosName::MISSING, "DEF.CA"},
        {"two by case, one exact", {"B1.CAL", "b1.cal"}, "b1.cal", DosName::EXACT, "b1.cal"},
        {"two by case, none exact", {"B1.CAL", "b1.cal"}, "B1.cal", DosName::AMBIGUOUS, ""},
        {"only ASCII letters fold", {"\xc3\x84.CAL"}, "\xc3\xa4.cal", DosName::MISSING, ""},
        {"in a directory", {"sub/KVB.HLP"}, "sub/kvb.hlp", DosName::CASE_BLIND, "sub/KVB.HLP"},
        {"the empty name", {"A"}, "", DosName::MISSING, ""},
    };
    for (const Case &c : cases) {
        // A new directory for each row, so files of an earlier row cannot match.
        TempCwd cwd;
        for (const std::string &p : c.present) {
            // Only a name with a slash has a parent directory to create first.
            if (p.find('/') != std::string::npos) fs::create_directories(fs::path(p).parent_path());
            TempCwd::write(p, "x");
        }
        std::string found;
        EXPECT_EQ(plat::find_dos_name(c.asked, found), c.how) << c.what;
        if (c.how != DosName::AMBIGUOUS && *c.found) {
            EXPECT_EQ(found, c.found) << c.what;
        }
        // Opening follows the same search: the two kinds of match give a descriptor, while a
        // missing or ambiguous name gives a negative value.
        const int fd = plat::dos_open_read_fd(c.asked);
        EXPECT_EQ(fd >= 0, c.how == DosName::EXACT || c.how == DosName::CASE_BLIND) << c.what;
        if (fd >= 0) close(fd);
    }
}

// Being found is not enough to be opened: the FIFO matches exactly and the directory matches in
// another case, yet both give a null stream.
TEST(DosFilesTest, OnlyRegularFilesAreReadAndNothingBlocks) {
    TempCwd cwd;
    ASSERT_EQ(mkfifo("KVB.HLP", 0600), 0); // no writer: opening it to read would block
    fs::create_directory("DEF.CAL");
    TempCwd::write("B1.CAL", "0x01\n");
    EXPECT_EQ(plat::dos_open_read("KVB.HLP"), nullptr);
    EXPECT_EQ(plat::dos_open_read("def.cal"), nullptr);
    FILE *f = plat::dos_open_read("b1.cal");
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, f), nullptr); // an ordinary, blocking stream again
    EXPECT_STREQ(line, "0x01\n");
    std::fclose(f);
}

// A save runs in three steps: dos_save_begin finds the target and opens save.f, the caller writes
// to it, and dos_save_commit puts the contents in place. An existing file keeps its spelling on
// disk, and a new one takes the spelling asked for.
TEST(DosFilesTest, ASaveReplacesTheFileItFindsOrCreatesTheNameAsSpelt) {
    struct Case {
        const char *what;
        std::vector<std::string> present;
        const char *saved;
        std::vector<std::string> after; // the directory afterwards
        const char *written;            // the file holding the new contents
    } const cases[] = {
        {"a new file", {}, "Batt2.Cal", {"Batt2.Cal"}, "Batt2.Cal"},
        {"an existing file in another case",
         {"BATT2.CAL"},
         "batt2.cal",
         {"BATT2.CAL"},
         "BATT2.CAL"},
        {"two by case, one exact", {"B.CAL", "b.cal"}, "b.cal", {"B.CAL", "b.cal"}, "b.cal"},
    };
    for (const Case &c : cases) {
        TempCwd cwd;
        for (const std::string &p : c.present) TempCwd::write(p, "old");
        plat::DosSave save;
        ASSERT_TRUE(plat::dos_save_begin(c.saved, save)) << c.what;
        std::fputs("new", save.f);
        ASSERT_TRUE(plat::dos_save_commit(save)) << c.what;
        // Comparing the whole listing also shows that no working file stays behind after the
        // commit.
        EXPECT_EQ(entries(), c.after) << c.what;
        EXPECT_EQ(TempCwd::read(c.written), "new") << c.what;
    }
    // From here on the saves are refused at the start, before there is a stream to write to, and
    // the directory must stay as it was.
    TempCwd cwd;
    TempCwd::write("B.CAL", "old");
    TempCwd::write("b.cal", "old");
    plat::DosSave save;
    EXPECT_FALSE(plat::dos_save_begin("B.Cal", save)) << "two by case, none exact";
    fs::create_directory("D.CAL");
    EXPECT_FALSE(plat::dos_save_begin("d.cal", save)) << "a directory";
    EXPECT_EQ(entries(), (std::vector<std::string>{"B.CAL", "D.CAL", "b.cal"}));
}

// Both kinds of link are followed to the end: KVBZ730.CFG leads through shared/hop to
// shared/deep/real.cfg, and DANGLING.CFG leads to a file that the save itself creates.
TEST(DosFilesTest, ASymbolicLinkIsSavedToItsTargetAndStaysALink) {
    TempCwd cwd;
    fs::create_directories("shared/deep");
    TempCwd::write("shared/deep/real.cfg", "old");
    fs::create_symlink("deep/real.cfg", "shared/hop");     // relative to its own directory
    fs::create_symlink("shared/hop", "KVBZ730.CFG");       // a chain of two links
    fs::create_symlink("shared/none.cfg", "DANGLING.CFG"); // a target not made yet
    // The first two names reach the same target, once exactly and once by case. Each save writes
    // the name it was given, so real.cfg ends up holding kvbz730.cfg, the later of the two.
    for (const char *name : {"KVBZ730.CFG", "kvbz730.cfg", "DANGLING.CFG"}) {
        plat::DosSave save;
        ASSERT_TRUE(plat::dos_save_begin(name, save)) << name;
        std::fputs(name, save.f);
        ASSERT_TRUE(plat::dos_save_commit(save)) << name;
    }
    EXPECT_TRUE(fs::is_symlink("KVBZ730.CFG"));
    EXPECT_TRUE(fs::is_symlink("shared/hop"));
    EXPECT_EQ(TempCwd::read("shared/deep/real.cfg"), "kvbz730.cfg");
    EXPECT_TRUE(fs::is_symlink("DANGLING.CFG"));
    EXPECT_EQ(TempCwd::read("shared/none.cfg"), "DANGLING.CFG");
    // The working file must not be left beside the real target either, a place the link's own
    // directory would not show.
    EXPECT_FALSE(fs::exists("shared/deep/real.cfg.tmp"));
}

// Run without and with an earlier file: the first must leave an empty directory, the second the
// old contents under the old name.
TEST(DosFilesTest, AFailedSaveLeavesTheOldFileAndNothingBeside) {
    for (const bool existed : {false, true}) {
        TempCwd cwd;
        if (existed) TempCwd::write("BATT2.CAL", "old contents");
        plat::DosSave save;
        ASSERT_TRUE(plat::dos_save_begin("BATT2.CAL", save));
        {
            // The limit has to cover the commit as well, because the stream buffers its output and
            // the write may fail only when it is flushed. That is why the result of fputs is not
            // looked at and the commit has to report the failure.
            FileSizeLimit full(64); // the disk is full after 64 bytes
            std::fputs(std::string(4096, 'x').c_str(), save.f);
            EXPECT_FALSE(plat::dos_save_commit(save));
        }
        if (existed) {
            EXPECT_EQ(entries(), std::vector<std::string>{"BATT2.CAL"});
            EXPECT_EQ(TempCwd::read("BATT2.CAL"), "old contents");
        } else {
            EXPECT_TRUE(entries().empty());
        }
    }
}

// Appending: the file found as DOS finds it grows by the data whole, or not at all.
TEST(DosFilesTest, AnAppendAddsTheWholeDataOrNothing) {
    struct Case {
        const char *name;                // as the station names it
        std::vector<std::string> before; // entries made first: "NAME=contents", "NAME/" a
                                         // directory, "NAME|" a FIFO
        plat::DosAppend result;
        // The error code expected through the last argument; it is compared only when the append
        // fails.
        int err;
        // Null where the row leaves no file whose contents can be compared, such as a FIFO or a
        // directory.
        const char *file;     // the file to look at afterwards
        const char *contents; // what it holds then
    } cases[] = {
        {"S_cur.dat", {}, plat::DosAppend::DONE, 0, "S_cur.dat", "rec\n"},
        {"S_cur.dat", {"s_cur.DAT=old\n"}, plat::DosAppend::DONE, 0, "s_cur.DAT", "old\nrec\n"},
        {"S_cur.dat",
         {"S_CUR.DAT=a\n", "s_cur.dat=b\n"},
         plat::DosAppend::CANNOT_OPEN,
         ENOENT,
         "S_CUR.DAT",
         "a\n"},
        {"S_cur.dat",
         {"S_cur.dat|"},
         plat::DosAppend::CANNOT_OPEN,
         ENXIO,
         nullptr,
         nullptr}, // a FIFO with no reader
        {"S_cur.dat", {"S_cur.dat/"}, plat::DosAppend::CANNOT_OPEN, EISDIR, nullptr, nullptr},
        {"NO/S_cur.dat", {}, plat::DosAppend::CANNOT_OPEN, ENOENT, nullptr, nullptr},
        {"", {}, plat::DosAppend::CANNOT_OPEN, ENOENT, nullptr, nullptr},
    };
    // Each row appends the same four bytes. With s_cur.DAT holding "old\n", the append to
    // S_cur.dat finds that file and leaves "old\nrec\n" in it, without creating a second one. Two
    // files that differ only in case, with no exact match, are refused with ENOENT, and the first
    // must still hold just "a\n".
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(c.before.size()));
        TempCwd cwd;
        for (const std::string &b : c.before) {
            // The equals sign is looked for first; an entry without one is told apart by its last
            // character, which is then cut off to get the name.
            const size_t eq = b.find('=');
            if (eq != std::string::npos)
                TempCwd::write(b.substr(0, eq), b.substr(eq + 1));
            else if (b.back() == '/')
                fs::create_directory(b.substr(0, b.size() - 1));
            else
                ASSERT_EQ(mkfifo(b.substr(0, b.size() - 1).c_str(), 0600), 0);
        }
        std::string path;
        int err = 0;
        EXPECT_EQ(plat::dos_append(c.name, "rec\n", 0, path, err), c.result);
        if (c.result != plat::DosAppend::DONE) {
            EXPECT_EQ(err, c.err) << std::strerror(err);
        }
        if (c.file) {
            EXPECT_EQ(TempCwd::read(c.file), c.contents);
        }
    }
}

// The old record is 13 bytes long, so under the limit of 20 only 7 of the 100 new bytes could fit.
// Such a partial record has to be removed again, leaving the original 13 bytes.
TEST(DosFilesTest, AnAppendThatCannotBeWrittenWholeIsTakenBackOut) {
    TempCwd cwd;
    TempCwd::write("B990315.RES", "first record\n");
    std::string path;
    int err = 0;
    {
        FileSizeLimit full(20); // the disk is full after 20 bytes
        EXPECT_EQ(plat::dos_append("b990315.res", std::string(100, 'r'), 0, path, err),
                  plat::DosAppend::CANNOT_WRITE);
    }
    EXPECT_EQ(err, EFBIG);
    // The path handed back has the spelling found on disk, not the one asked for, and it is set
    // even though the write failed.
    EXPECT_EQ(path, "B990315.RES");
    EXPECT_EQ(TempCwd::read("B990315.RES"), "first record\n");
}

TEST(DosFilesTest, AnAppendPausesAfterTheFlushAndAfterTheClose) {
    TempCwd cwd;
    plat::VirtualClock clock;
    // With the virtual clock the pauses are recorded rather than waited for.
    plat::install_clock(&clock);
    std::string path;
    int err = 0;
    EXPECT_EQ(plat::dos_append("B990315.RES", "r\n", 200, path, err), plat::DosAppend::DONE);
    EXPECT_EQ(plat::dos_append("B990315.RES", "r\n", 0, path, err), plat::DosAppend::DONE);
    // The clock is a local variable, so it must be uninstalled before it goes out of scope;
    // otherwise later code would use a destroyed object.
    plat::install_clock(nullptr);
    // Both entries come from the first append. The second passes 0 and must not add even a zero
    // delay to the list.
    EXPECT_EQ(clock.delays, (std::vector<int64_t>{200, 200})) << "no pause asked, none made";
    EXPECT_EQ(TempCwd::read("B990315.RES"), "r\nr\n");
}

// The whole name has to match apart from case: own.cf, one letter short, does not. The check goes
// by name, and the test creates no such file.
TEST(DosFilesTest, TheStationsOwnFilesAreKnownInAnyCase) {
    plat::add_station_file("OWN.CFG");
    EXPECT_TRUE(plat::is_station_file("OWN.CFG"));
    EXPECT_TRUE(plat::is_station_file("own.cfg"));
    EXPECT_FALSE(plat::is_station_file("own.cf"));
    EXPECT_FALSE(plat::is_station_file("OTHER.CFG"));
}

// The ban follows the file and not its spelling: the name in capitals and the symbolic link both
// lead to records.db and are refused in the same way by reading, saving and appending.
TEST(DosFilesTest, AFileHeldOpenIsNeverOpenedOrReplacedUnderAnyName) {
    TempCwd cwd;
    TempCwd::write("records.db", "held");
    fs::create_symlink("records.db", "link.cal");
    plat::add_held_file("records.db");
    struct Case {
        const char *name;
    } const cases[] = {{"records.db"}, {"RECORDS.DB"}, {"link.cal"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so that the EBUSY below must come from this call and not from an earlier
        // row.
        errno = 0;
        EXPECT_EQ(plat::dos_open_read_fd(c.name), -1);
        EXPECT_EQ(errno, EBUSY);
        plat::DosSave save;
        EXPECT_FALSE(plat::dos_save_begin(c.name, save));
        std::string path;
        int err = 0;
        EXPECT_EQ(plat::dos_append(c.name, "x", 0, path, err), plat::DosAppend::CANNOT_OPEN);
        EXPECT_EQ(err, EBUSY);
    }
    EXPECT_EQ(TempCwd::read("records.db"), "held");
    // The refused saves and appends must not have created RECORDS.DB or left a working file.
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.cal", "records.db"}));
    TempCwd::write("other.cal", "free"); // any other file is read as before
    const int fd = plat::dos_open_read_fd("other.cal");
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The entry is taken off again because the list outlives this test; the check after it shows
    // that the removal took effect.
    plat::remove_held_file("records.db");
    EXPECT_FALSE(plat::is_held_file("records.db"));
}
