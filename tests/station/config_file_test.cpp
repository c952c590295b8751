// The configuration record and its file: layout, defaults, loading, saving, failures, and a
// save that is cut off at any moment.
#include "config_fixture.h"
#include "platform/keys.h"
#include "ui/dialogs.h"
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

// Checks the packed 129-byte configuration record and the file that holds it, down to single
// bytes. The fixture tests run in a fresh current directory: they usually plant a file with
// put_file, let CHECK_CFG load it into CONF and save it again, then compare file() and
// bytes_of(CONF) with the expected bytes. READ_FROM_CONFIG and WRITE_TO_CONFIG are also called
// directly, for a missing file, for saves that must fail and for saves killed midway. The later
// tests cover what a replaced file must keep: its permissions, a symlink in its place and the
// spelling of its name.
TEST(ConfigRecordTest, FieldsLieBackToBackAtTheirOffsets) {
    struct Field {
        const char *name;
        size_t offset, size;
    } const fields[] = {
        {"Power_s", offsetof(config, Power_s), sizeof(config::Power_s)},
        {"NotePc", offsetof(config, NotePc), sizeof(config::NotePc)},
        {"NiCvAd", offsetof(config, NiCvAd), sizeof(config::NiCvAd)},
        {"supply", offsetof(config, supply), sizeof(config::supply)},
        {"Country", offsetof(config, Country), sizeof(config::Country)},
        {"lastfile", offsetof(config, lastfile), sizeof(config::lastfile)},
        {"LineBuffer", offsetof(config, LineBuffer), sizeof(config::LineBuffer)},
        {"bcd", offsetof(config, bcd), sizeof(config::bcd)},
        {"written", offsetof(config, written), sizeof(config::written)},
        {"BL501", offsetof(config, BL501), sizeof(config::BL501)},
        {"hardver", offsetof(config, hardver), sizeof(config::hardver)},
        {"Lcd_cont", offsetof(config, Lcd_cont), sizeof(config::Lcd_cont)},
        {"WrLcdFlag", offsetof(config, WrLcdFlag), sizeof(config::WrLcdFlag)},
    };
    // Written as plain numbers so that a changed field type or order fails here instead of
    // silently shifting the file format. Each offset is the sum of the sizes before it: lastfile
    // takes 80 bytes from 10, so LineBuffer starts at 90.
    const size_t offsets[] = {0, 2, 4, 6, 8, 10, 90, 92, 110, 114, 116, 125, 128};
    const size_t sizes[] = {2, 2, 2, 2, 2, 80, 2, 18, 4, 2, 9, 3, 1};
    size_t next = 0;
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(fields[i].offset, offsets[i]) << fields[i].name;
        EXPECT_EQ(fields[i].size, sizes[i]) << fields[i].name;
        EXPECT_EQ(fields[i].offset, next) << fields[i].name << " follows without a gap";
        next = fields[i].offset + fields[i].size;
    }
    EXPECT_EQ(next, 129u);
    EXPECT_EQ(sizeof(config), 129u);

    config c{};
    c.written = 0x01020304;
    // In 16-bit two's complement -2 is 0xFFFE, so the low byte 0xFE comes first, at offset 6.
    c.supply = -2;
    const auto *b = reinterpret_cast<const unsigned char *>(&c);
    EXPECT_EQ(b[110], 0x04); // little-endian
    EXPECT_EQ(b[113], 0x01);
    EXPECT_EQ(b[6], 0xFE);
    EXPECT_EQ(b[7], 0xFF);
}

namespace {
// The 129 bytes of a first start, written out by hand.
std::string default_bytes() {
    std::string b(129, '\0');
    const unsigned char bcd[9] = {8, 0x5A, 0x02, 0x20, 0x98, 0x09, 0, 0, 0};
    // Each value takes the low byte of a two-byte element: 0x5A lands at 94, the last one at 108,
    // and byte 109 ends the field just before written at 110.
    for (int i = 0; i < 9; ++i) b[92 + 2 * i] = (char)bcd[i]; // high bytes stay 0
    // The explicit length 9 takes in the final zero, which a string built from the bare literal
    // would drop; the text fills bytes 116 to 124.
    b.replace(116, 9, std::string("MVT1.100\0", 9));
    b[125] = '3';
    b[126] = '2';
    return b;
}
} // namespace

TEST_F(ConfigTest, AFirstStartCreatesTheFileWithTheDefaults) {
    CHECK_CFG();
    EXPECT_EQ(file(), default_bytes());
    EXPECT_EQ(bytes_of(CONF), default_bytes());
    EXPECT_EQ(clock_.delays, std::vector<int64_t>{1500});
}

TEST_F(ConfigTest, AFileIsLoadedAsItIsAndSavedAgain) {
    config c = default_config();
    c.Power_s = 1;
    c.supply = 1;
    c.written = 123456;
    std::memcpy(c.lastfile, "IMEI\\990101.DAT", 16);
    put_file(bytes_of(c));
    CHECK_CFG();
    EXPECT_EQ(bytes_of(CONF), bytes_of(c));
    EXPECT_EQ(file(), bytes_of(c));
}

TEST_F(ConfigTest, AShortFileLoadsWhatItHoldsALongOneLosesItsExtraBytes) {
    std::string whole = bytes_of(default_config());
    whole[0] = 1; // Power_s
    // The cut at 20 falls inside lastfile, ten bytes after its start. The missing 109 bytes are
    // expected as zeros, the state SetUp gave CONF, and not as defaults: byte 125 becomes 0, not
    // '3'.
    put_file(whole.substr(0, 20));
    CHECK_CFG();
    EXPECT_EQ(CONF.Power_s, 1);
    EXPECT_EQ(file(), whole.substr(0, 20) + std::string(109, '\0'));

    put_file(whole + "extra bytes");
    // Clears what the first load left, so the second result can come only from the file.
    CONF = config{};
    CHECK_CFG();
    EXPECT_EQ(file(), whole);
}

TEST_F(ConfigTest, EveryByteIsKeptAsTheFileHoldsIt) {
    std::string b = bytes_of(default_config());
    b.replace(10, 80, std::string(80, 'L')); // lastfile without its end: byte 89 is 'L'
    b.replace(116, 9, "ABCDEFGHI");          // byte 124
    b.replace(125, 3, "999");                // byte 127
    put_file(b);
    CHECK_CFG();
    EXPECT_EQ(bytes_of(CONF), b);
    EXPECT_EQ(file(), b);
}

TEST_F(ConfigTest, ReadingReportsAMissingFileAndLeavesTheRecord) {
    config c = default_config();
    EXPECT_EQ(READ_FROM_CONFIG(&c), -1);
    EXPECT_EQ(bytes_of(c), bytes_of(default_config()));
    put_file(std::string(129, '\x01'));
    EXPECT_GE(READ_FROM_CONFIG(&c), 0);
    EXPECT_EQ(c.Power_s, 0x0101);
}

// A directory bearing the name blocks either step of a save, creating the temporary file or
// putting it in place of the old one, and both report EISDIR.
TEST_F(ConfigTest, ASaveThatCannotBeMadeEndsTheProgramAfterItsBox) {
    struct Case {
        const char *what;
        const char *blocker; // a directory where the save needs a file
        bool jig;
    } const cases[] = {
        {"the new record cannot be created", "KVBZ730.CFG.tmp", false},
        {"the file cannot be replaced", "KVBZ730.CFG", false},
        {"in jig mode the box does not wait", "KVBZ730.CFG", true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(mkdir(c.blocker, 0755), 0) << c.what;
        AUTOBDFLAG = c.jig;
        clear_texts();
        // The key that closes the box is typed beforehand; the empty key queue checked below shows
        // that the box took it. In jig mode none is typed.
        if (!c.jig) type({plat::KEY_ENTER});
        config rec = default_config();
        testing::internal::CaptureStderr();
        EXPECT_EQ(expect_end([&] { WRITE_TO_CONFIG(&rec); }), 1) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(drawn(" Fail to open the config file ! ")) << c.what;
        // and one line on stderr, naming the file that stopped the save and why
        const std::string blocker = (std::filesystem::current_path() / c.blocker).string();
        EXPECT_EQ(said, "kvbstation: cannot save the configuration to '" + blocker +
                            "': " + std::strerror(EISDIR) + "\n")
            << c.what;
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
        // Checked only when the final name is blocked, because in the first case the temporary
        // name is the blocking directory itself and does exist.
        if (std::string(c.blocker) == FNAME) {
            EXPECT_NE(access("KVBZ730.CFG.tmp", F_OK), 0) << "no record is left beside the file";
        }
        ASSERT_EQ(rmdir(c.blocker), 0) << c.what;
    }
}

TEST_F(ConfigTest, ASaveCutOffAtAnyMomentLeavesTheOldOrTheNewRecord) {
    config a = default_config();
    config b = default_config();
    b.Power_s = 1;
    b.written = 0xFFFFFFFF;
    // The two records differ at the start, through lastfile and in written, so a mixture of both
    // equals neither.
    std::memset(b.lastfile, 'B', sizeof b.lastfile - 1);
    WRITE_TO_CONFIG(&a);
    const std::string old_bytes = bytes_of(a), new_bytes = bytes_of(b);
    std::mt19937 rng(4711);
    int saw_new = 0;
    for (int round = 0; round < 40; ++round) {
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) { // saves without end, switching records, until it is killed
            close(saved[0]);
            try {
                for (int i = 0;; ++i) {
                    WRITE_TO_CONFIG(i % 2 ? &a : &b);
                    // the kill moments count from the first save, however slow the machine
                    if (i == 0 && (write(saved[1], "", 1) != 1 || close(saved[1]) != 0)) _exit(3);
                }
            } catch (...) {
            }
            // Leaves the child at once, without returning into the test framework or running the
            // fixture's teardown in a second process.
            _exit(2);
        }
        // While the parent held its own write end, the read below would never see end of file if
        // the child died before its first save.
        close(saved[1]);
        char byte;
        const bool first_saved = read(saved[0], &byte, 1) == 1;
        close(saved[0]);
        ASSERT_TRUE(first_saved) << "round " << round << ": the saver ended before its first save";
        usleep(std::uniform_int_distribution<unsigned>(0, 50000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so no save is still running when the file is read.
        waitpid(pid, &status, 0);
        const std::string now = file();
        ASSERT_TRUE(now == old_bytes || now == new_bytes)
            << "round " << round << ": " << now.size() << " bytes, torn record";
        saw_new += now == new_bytes;
    }
    // Without this the test could pass with the old record in place every time, proving nothing
    // about the child's saves.
    EXPECT_GT(saw_new, 0);
    WRITE_TO_CONFIG(&a); // whatever a killed save left behind does not stop the next one
    EXPECT_EQ(file(), old_bytes);
    EXPECT_NE(access("KVBZ730.CFG.tmp", F_OK), 0);
}

TEST_F(ConfigTest, TheFileKeepsItsPermissions) {
    put_file(bytes_of(default_config()));
    // A save that puts a newly created file in place must carry the mode over; 0640 differs from
    // the 0644 that the common umask 022 would give.
    ASSERT_EQ(chmod(FNAME, 0640), 0);
    CHECK_CFG();
    struct stat st {};
    ASSERT_EQ(stat(FNAME, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfigTest, ASymlinkedFileStaysALinkWhoseTargetHoldsTheRecord) {
    ASSERT_EQ(mkdir("shared", 0755), 0);
    config c = default_config();
    c.written = 77;
    write_file(dir_.file("shared/station.cfg"), bytes_of(c));
    ASSERT_EQ(symlink("shared/station.cfg", FNAME), 0);
    CHECK_CFG();
    EXPECT_EQ(uint32_t{CONF.written}, 77u); // a copy: the packed field is not aligned
    CONF.written = 78;
    WRITE_TO_CONFIG(&CONF);
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report the target. Renaming a
    // new file over the link would leave a regular file here.
    ASSERT_EQ(lstat(FNAME, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir_.file("shared/station.cfg")), bytes_of(CONF));
    EXPECT_NE(access("KVBZ730.CFG.tmp", F_OK), 0);
    EXPECT_NE(access("shared/station.cfg.tmp", F_OK), 0);
}

TEST_F(ConfigTest, AFileCopiedFromADosDiskIsFoundInAnyLetterCase) {
    config c = default_config();
    c.BL501 = 3;
    write_file(dir_.file("kvbz730.cfg"), bytes_of(c));
    CHECK_CFG();
    EXPECT_EQ(int{CONF.BL501}, 3);
    EXPECT_EQ(read_file(dir_.file("kvbz730.cfg")), bytes_of(c)); // saved where it was found
    EXPECT_NE(access(FNAME, F_OK), 0) << "no second file of the same DOS name";
}
