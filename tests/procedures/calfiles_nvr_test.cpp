/*
 * Exercises the reader and writer of the full radio calibration file, in which tagged text
 * sections stand for a 178-byte block. The reader opens def.cal in the current directory and shows
 * problems in boxes that wait for a key, so a test queues one Enter per expected box before the
 * call. The writer takes a typed file name and reports in MSG_BUFF. Round trips therefore save
 * under def.cal, or rename to it, before reading back. Damage tests alter one passage of the
 * shipped default file, and the closing tests call the line reader underneath directly.
 */
#include "platform/keys.h"
#include "procedures/calfiles.h"
#include "support/handset_packets.h"
#include "support/station_fixture.h"
#include "support/temp_cwd.h"
#include "ui/msgtext.h"
#include <cstring>
#include <regex>
#include <sys/stat.h>

namespace {

using Block = std::vector<uint8_t>;

std::string def_cal_text() {
    return TempCwd::read(KVB_SOURCE_DIR "/data/def.cal");
}

// Changes the first match only. If the text is absent the string comes back unchanged, so a damage
// case whose passage does not occur in def.cal would test the intact file.
std::string replace(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The low byte comes first: bytes 0x2C, 0x0E give 0x0E2C. The index counts from the start of the
// block, so the 8-byte radio name covers words 0 to 3 and the first calibration word is 4.
unsigned word(const Block &b, unsigned w) {
    return b[2 * w] | (b[2 * w + 1] << 8);
}

class NvrFileTest : public StationTest {
  protected:
    // Reads "def.cal" of the current directory; boxes are answered with Enter.
    unsigned char parse(Block &block, unsigned char &length) {
        // The buffer is larger than the 178-byte block, and the 0xEE fill reveals a write past its
        // end or a word the reader did not set.
        block.assign(256, 0xEE);
        length = 0;
        return UNMSG_PARSE_CALIBRATION_DATA_FIL(block.data(), &length);
    }
    // The boxes drawn, in order.
    std::vector<std::string> boxes() const {
        // Selects by text, so other drawings such as the file-name box are left out. Drawings add
        // up over a test until clear_texts() is called.
        std::vector<std::string> out;
        for (const DrawnText &t : texts())
            if (t.text.find("ERROR") != std::string::npos ||
                t.text.find("DCS1800") != std::string::npos)
                out.push_back(t.text);
        return out;
    }
    // Saves `block` of `length` bytes under the name typed into the file-name box.
    void save(const Block &block, unsigned length, const std::string &name) {
        type_text(name);
        type({plat::KEY_ENTER});
        // A short download still gives a complete file, so the bytes after the block have to be
        // zeros and not stray memory.
        Block receive(256, 0);
        std::memcpy(receive.data(), block.data(), std::min<size_t>(block.size(), 256));
        SAVE_CALIBRATION_DATA_FILE(receive.data(), (unsigned char)length,
                                   (unsigned char *)MSG_BUFF);
    }

    TempCwd cwd_;
};

TEST_F(NvrFileTest, DefaultFileGivesTheFullBlock) {
    TempCwd::write("def.cal", def_cal_text());
    Block b;
    unsigned char length;
    ASSERT_EQ(parse(b, length), 1);
    // 8 name bytes and 85 words of two bytes: 5 VCXO, 42 AGC, 2 TxIQ, 18 GSM900 and 18 DCS1800.
    EXPECT_EQ(length, 178);
    EXPECT_EQ(0, std::memcmp(b.data(), "KVBZ730", 8));
    EXPECT_EQ(word(b, 4), 0x0E2Cu);  // VCXO polynomial
    EXPECT_EQ(word(b, 9), 0x0010u);  // first AGC row
    EXPECT_EQ(word(b, 50), 0xFFEFu); // last AGC row
    EXPECT_EQ(word(b, 51), 0x0003u); // TxIQ
    EXPECT_EQ(word(b, 53), 0x03B4u); // GSM900
    EXPECT_EQ(word(b, 71), 0x0398u); // DCS1800
    EXPECT_EQ(word(b, 88), 0x010Cu);
    EXPECT_EQ(b[178], 0xEE); // nothing written past the block
    EXPECT_TRUE(boxes().empty());
}

TEST_F(NvrFileTest, WrittenFileHasTheFormatOfTheDefaultFileAndReadsBack) {
    TempCwd::write("def.cal", def_cal_text());
    Block original;
    unsigned char length;
    ASSERT_EQ(parse(original, length), 1);
    original.resize(178);

    // Unlike the battery save, this one may write over def.cal.
    save(original, 178, "def.cal");
    EXPECT_STREQ(MSG_BUFF, "");
    const std::string written = TempCwd::read("def.cal");
    const std::regex created("! Created by FT utility on [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                             "\\d\\d:\\d\\d:\\d\\d \\d{4}\n");
    EXPECT_TRUE(std::regex_search(written, created));
    const std::regex any_created("! Created by FT utility on [^\n]*\n");
    // Both Created lines are replaced by X first, since only the time in them may differ; every
    // other byte has to match the shipped file.
    EXPECT_EQ(std::regex_replace(written, any_created, "X\n"),
              std::regex_replace(def_cal_text(), any_created, "X\n"));

    Block again;
    ASSERT_EQ(parse(again, length), 1);
    EXPECT_EQ(length, 178);
    again.resize(178);
    EXPECT_EQ(again, original);
}

TEST_F(NvrFileTest, RadioNameReadsBackToSevenCharacters) {
    Block block(178, 0);
    std::memcpy(block.data(), "ABCDEFGH", 8); // no terminator inside the 8 bytes
    // Each byte holds its own index, so a shifted or swapped word shows up: word 4 must be 0x0908.
    for (unsigned i = 8; i < 178; ++i) block[i] = (uint8_t)i;
    save(block, 178, "long.cal");
    EXPECT_NE(TempCwd::read("long.cal").find("Radio Name\nABCDEFGH\n"), std::string::npos);

    std::filesystem::rename("long.cal", "def.cal");
    Block back;
    unsigned char length;
    ASSERT_EQ(parse(back, length), 1);
    back.resize(178);
    Block expected = block;
    // The file holds all eight letters, but the reader keeps seven and ends the name with a zero
    // byte.
    expected[7] = 0;
    EXPECT_EQ(back, expected);
}

// Whatever block the handset sends, the file written for it reads back: the words as they
// were, the radio name as far as the reader takes a name.
TEST_F(NvrFileTest, EveryWrittenFileReadsBack) {
    // A name line that is blank or begins like a comment would be skipped by the reader, and the
    // next line would then be taken for the name; such names must come back as a hyphen. A blank
    // or line feed inside a name ends it, so AB CD returns AB. The fill differs from case to case,
    // with 0x00 and 0xFF as the extremes.
    struct Case {
        const char *what;
        std::string name_bytes; // the first 8 bytes of the block
        const char *read_back;  // the radio name read from the file
        uint8_t fill;           // every word byte
        unsigned length;
    } const cases[] = {
        {"an empty radio name", std::string(8, '\0'), "-", 0x00, 178},
        {"a name of blanks", "   \0\0\0\0\0", "-", 0x11, 178},
        {"a name the reader takes for a comment", std::string("!AB\0\0\0\0\0", 8), "-", 0x22, 178},
        {"a name after a hash", std::string("#7\0\0\0\0\0\0", 8), "-", 0x33, 178},
        {"a name with a blank", std::string("AB CD\0\0\0", 8), "AB", 0x44, 178},
        {"a name with a line feed", std::string("AB\nCD\0\0\0", 8), "AB", 0x55, 178},
        {"a name with a control character",
         std::string("\x01"
                     "ABC\0\0\0\0",
                     8),
         "-", 0x66, 178},
        {"a name of eight characters", "KVB-Z730", "KVB-Z73", 0xFF, 178},
        {"bytes above 0x7F", std::string("\xB0\xA1\0\0\0\0\0\0", 8), "\xB0\xA1", 0x80, 178},
        {"the shortest block saved", std::string("RADIO\0\0\0", 8), "RADIO", 0x77, 116},
    };
    for (const Case &c : cases) {
        Block block(178, c.fill);
        std::memcpy(block.data(), c.name_bytes.data(), 8);
        if (c.length < 178) std::fill(block.begin() + c.length, block.end(), 0);
        clear_texts();
        save(block, c.length, "def.cal");
        EXPECT_STREQ(MSG_BUFF, "") << c.what;
        MSG_BUFF[0] = 0;
        Block back;
        unsigned char length = 0;
        ASSERT_EQ(parse(back, length), 1) << c.what << "\n" << TempCwd::read("def.cal");
        EXPECT_EQ(length, 178) << c.what;
        EXPECT_TRUE(boxes().empty()) << c.what;
        Block expected = block;
        // The reader fills the name field with zeros after the characters it keeps: KVB-Z730
        // returns as KVB-Z73 and one zero byte.
        std::fill(expected.begin(), expected.begin() + 8, 0);
        std::memcpy(expected.data(), c.read_back, std::strlen(c.read_back));
        back.resize(178);
        EXPECT_EQ(back, expected) << c.what;
    }
}

TEST_F(NvrFileTest, TheDefaultFileIsFoundInAnyCaseButNeverAsAFifo) {
    TempCwd::write("DEF.CAL", def_cal_text());
    Block b;
    unsigned char length = 0;
    EXPECT_EQ(parse(b, length), 1);
    EXPECT_EQ(length, 178);
    // With DEF.CAL still present the lookup could settle on the regular file and never meet the
    // FIFO.
    std::filesystem::remove("DEF.CAL");
    ASSERT_EQ(mkfifo("def.cal", 0600), 0); // opening it would wait for a writer
    type({plat::KEY_ENTER});
    EXPECT_EQ(parse(b, length), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"ERROR : Could not open def.cal --"});
}

TEST_F(NvrFileTest, ShortDownloadIsRefusedAnd116BytesGiveACompleteFile) {
    Block block(178, 0x5A);
    std::memcpy(block.data(), "KVBZ730", 8);
    Block received(block.begin(), block.begin() + 116);

    // One byte below the minimum is refused before a file name is asked for, so nothing is typed
    // here.
    SAVE_CALIBRATION_DATA_FILE(received.data(), 115, (unsigned char *)MSG_BUFF);
    EXPECT_STREQ(MSG_BUFF, "-- ERROR : Invalid downlink data length --  ");
    EXPECT_FALSE(drawn("Enter calibration data filename"));

    MSG_BUFF[0] = 0;
    // 116 bytes are the name and words 4 to 57, which ends five words into the GSM900 part that
    // starts at 53; hence five values of 0x5A5A before the zeros in the expected line.
    save(received, 116, "def.cal"); // the rest of the receive buffer is zero
    EXPECT_TRUE(drawn("Enter calibration data filename"));
    const std::string text = TempCwd::read("def.cal");
    EXPECT_NE(text.find("Tx Power Control Parameters GSM900\n0x5A5A 0x5A5A 0x5A5A 0x5A5A 0x5A5A "
                        "0x0000 0x0000"),
              std::string::npos);
    Block back;
    unsigned char length;
    ASSERT_EQ(parse(back, length), 1);
    EXPECT_EQ(length, 178);
    for (unsigned w = 58; w < 89; ++w) EXPECT_EQ(word(back, w), 0u) << w;
    EXPECT_EQ(word(back, 57), 0x5A5Au);
}

TEST_F(NvrFileTest, UnopenableFileNameIsReported) {
    Block block(178, 0);
    save(block, 178, "../out.cal");
    EXPECT_STREQ(MSG_BUFF, "-- ERROR : Could not open ../out.cal --  ");
    EXPECT_FALSE(std::filesystem::exists(cwd_.dir().parent_path() / "out.cal"));

    MSG_BUFF[0] = 0;
    type({plat::KEY_ESC}); // cancelled: an empty name
    SAVE_CALIBRATION_DATA_FILE(block.data(), 178, (unsigned char *)MSG_BUFF);
    EXPECT_STREQ(MSG_BUFF, "-- ERROR : Could not open  --  ");
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.dir()));
}

TEST_F(NvrFileTest, MissingDcs1800PartGives142BytesAndTwoBoxes) {
    std::string text = def_cal_text();
    // Everything from the DCS1800 tag on is cut away; that part is optional, so the read still
    // succeeds, with two boxes.
    text = text.substr(0, text.find("Tx Power Control Parameters DCS1800"));
    TempCwd::write("def.cal", text);
    type({plat::KEY_ENTER, plat::KEY_ENTER});
    Block b;
    unsigned char length;
    ASSERT_EQ(parse(b, length), 1);
    // 8 name bytes and words 4 to 70: 8 + 67 * 2 = 142.
    EXPECT_EQ(length, 142);
    // Words beyond the reported length are cleared too, replacing the 0xEE fill.
    for (unsigned w = 71; w < 89; ++w) EXPECT_EQ(word(b, w), 0u);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"DCS1800 Tx calibration data tag not present",
                                                 "DCS1800 Tx calibration data not present"}));
    EXPECT_TRUE(keys_.keys.empty()); // each box waited for its key
}

TEST_F(NvrFileTest, ShortDcs1800LineKeepsWhatWasRead) {
    std::string text = def_cal_text();
    // The line keeps two of its values. A short DCS1800 line shows a box but is no failure,
    // whereas a short GSM900 line fails the read.
    text = text.substr(0, text.find("0x0398")) + "0x0398 0x0356\n";
    TempCwd::write("def.cal", text);
    type({plat::KEY_ENTER});
    Block b;
    unsigned char length;
    ASSERT_EQ(parse(b, length), 1);
    EXPECT_EQ(length, 178);
    EXPECT_EQ(word(b, 72), 0x0356u);
    EXPECT_EQ(word(b, 73), 0u);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "ERROR : Could not parse DCS1800 Tx power parameter data "}));
}

TEST_F(NvrFileTest, TagsMatchInAnyCase) {
    std::string text = def_cal_text();
    // Besides changing case, the last two leave out the word Parameters, so the tag line need not
    // match in full.
    for (auto [from, to] : {std::pair{"Radio Name", "radio name"},
                            {"VCXO Poly", "vcxo poly"},
                            {"AGC Gain", "agc gain"},
                            {"TxIQ Offset", "TXIQ offset"},
                            {"Tx Power Control Parameters GSM900", "TX power control GSM900"},
                            {"Tx Power Control Parameters DCS1800", "tx power control DCS1800"}})
        text = replace(text, from, to);
    TempCwd::write("def.cal", text);
    Block b;
    unsigned char length;
    ASSERT_EQ(parse(b, length), 1);
    EXPECT_EQ(length, 178);
    EXPECT_EQ(word(b, 88), 0x010Cu);
}

TEST_F(NvrFileTest, CommentsBlankLinesAndLongCommentsAreSkipped) {
    std::string text = def_cal_text();
    // The line with the leading blank holds five well-formed values; if it were not skipped, word
    // 4 would be 0x1111. The 401-character comment is longer than the line buffer, so its
    // remainder must be skipped with it.
    text = replace(text, "VCXO Polynomial\n",
                   "VCXO Polynomial\n"
                   "# a comment\n"
                   " 0x1111 0x2222 0x3333 0x4444 0x5555\n" // starts with a blank: a comment
                   "  \t \n"
                   "!" +
                       std::string(400, 'x') + "\n");
    text = replace(text, "0x0E2C 0x1F7A", "0x0e2c 1F7A"); // lower case, without "0x"
    TempCwd::write("def.cal", text);
    Block b;
    unsigned char length;
    ASSERT_EQ(parse(b, length), 1);
    EXPECT_EQ(word(b, 4), 0x0E2Cu);
    EXPECT_EQ(word(b, 5), 0x1F7Au);
    EXPECT_EQ(length, 178);
}

struct DamagedFile {
    const char *name;
    std::string from, to;
    std::vector<std::string> boxes; // empty: the file fails without a box of its own
};

class DamagedNvrFileTest : public NvrFileTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedNvrFileTest, FailsTheRead) {
    const DamagedFile &c = GetParam();
    TempCwd::write("def.cal", replace(def_cal_text(), c.from, c.to));
    for (size_t i = 0; i < c.boxes.size(); ++i) type({plat::KEY_ENTER});
    Block b;
    unsigned char length;
    EXPECT_EQ(parse(b, length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(boxes(), c.boxes);
}

// A missing tag fails without a box, while a faulty data line shows one. VcxoLineStartsWithBlank
// keeps all its values, yet the leading blank makes the line a comment, so the next line is tried
// as the polynomial and fails. AgcLineShort leaves two of the three values a row needs.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedNvrFileTest,
    ::testing::Values(DamagedFile{"RadioTagMissing", "Radio Name", "Radio_Name", {}},
                      DamagedFile{"VcxoShort",
                                  "0x0E2C 0x1F7A 0xFE91 0x0034 0xFFF9",
                                  "0x0E2C 0x1F7A",
                                  {"ERROR : Could not parse VCXO polynomial data"}},
                      DamagedFile{"VcxoLineStartsWithBlank",
                                  "0x0E2C 0x1F7A",
                                  " 0x0E2C 0x1F7A",
                                  {"ERROR : Could not parse VCXO polynomial data"}},
                      DamagedFile{"AgcTagMissing", "AGC Gain Table", "Gain Table", {}},
                      DamagedFile{"AgcLineShort",
                                  "0x0028 0x1000 0xFF8C",
                                  "0x0028 0x1000",
                                  {"ERROR : Could not parse AGC gain table data line"}},
                      DamagedFile{"TxIqBad",
                                  "0x0003 0x00F8",
                                  "0x0003 zz",
                                  {"ERROR : Could not parse TxIQ offset and gain data"}},
                      DamagedFile{"Gsm900Short",
                                  "0x011F 0x010D 0x00FD\n",
                                  "0x011F 0x010D\n",
                                  {"ERROR : Could not parse GSM900 Tx power parameter data"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NvrFileTest, MissingFileShowsTheOpenBox) {
    type({plat::KEY_ENTER});
    Block b;
    unsigned char length;
    EXPECT_EQ(parse(b, length), 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"ERROR : Could not open def.cal --"}));
}

TEST_F(NvrFileTest, FileCutShortFailsTheRead) {
    std::string text = def_cal_text();
    // The cut falls inside the AGC table, and running out of lines there shows the same box as a
    // malformed row.
    TempCwd::write("def.cal", text.substr(0, text.find("0x0022 0x0E80")));
    type({plat::KEY_ENTER});
    Block b;
    unsigned char length;
    EXPECT_EQ(parse(b, length), 0);
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{"ERROR : Could not parse AGC gain table data line"}));
}

TEST_F(NvrFileTest, FixtureVariantsParse) {
    struct Variant {
        const char *file;
        unsigned char result, length;
        size_t boxes;
    };
    for (const Variant &v :
         {Variant{"gsm900_only.cal", 1, 142, 2}, Variant{"damaged_agc.cal", 0, 0, 1}}) {
        // On the second round def.cal is still there, and the copy would fail without the
        // overwrite option.
        std::filesystem::copy_file(std::string(KVB_SOURCE_DIR "/tests/fixtures/cal/") + v.file,
                                   "def.cal", std::filesystem::copy_options::overwrite_existing);
        for (size_t i = 0; i < v.boxes; ++i) type({plat::KEY_ENTER});
        clear_texts();
        Block b;
        unsigned char length;
        EXPECT_EQ(parse(b, length), v.result) << v.file;
        EXPECT_EQ(length, v.length) << v.file;
        EXPECT_EQ(boxes().size(), v.boxes) << v.file;
    }
}

TEST_F(NvrFileTest, NextLineReportsAWrongTagAndTheEndOfTheFile) {
    TempCwd::write("t.cal", "! header\n\nVCXO Polynomial\n");
    FILE *f = std::fopen("t.cal", "r");
    ASSERT_NE(f, nullptr);
    unsigned char line[CAL_LINE_SIZE];
    // The header and the empty line are skipped, then the wrong tag is reported. That line is used
    // up all the same, so the next call meets the end of the file.
    EXPECT_EQ(GET_NEXT_LINE(f, line, "Radio", (unsigned char *)MSG_BUFF), 0);
    EXPECT_EQ(GET_NEXT_LINE(f, line, nullptr, (unsigned char *)MSG_BUFF), 0);
    // With no message buffer the failure is told by the return value alone, which is why just two
    // messages are expected below.
    EXPECT_EQ(GET_NEXT_LINE(f, line, nullptr, nullptr), 0);
    std::fclose(f);
    EXPECT_EQ(tesths::lines_of(MSG_BUFF),
              (std::vector<std::string>{"ERROR : Expecting 'Radio' found 'VCXO Polynomial'\n",
                                        "--ERROR : Could not read data line from calibratio..."}));
}

TEST_F(NvrFileTest, ALineTooLongForTheBufferIsOneLineAndHoldsNoValue) {
    // An overlong value line is handed over as empty text, so that its cut-off start cannot pass
    // for a number; an overlong tag line keeps its start, and the tag still matches. A line of 149
    // characters fits, also with CR LF or without a line end. Where `got` is null, only the first
    // five characters are compared.
    struct Case {
        const char *what;
        std::string text;
        const char *tag; // null: a value line
        const char *got; // what the reader is handed
        // False after the 300 letters: if their tail were handed out as a line of its own, the
        // second read would return 1 instead of 0.
        bool next;       // a further line follows
    } const cases[] = {
        {"a value line", std::string(300, 'A') + "\n", nullptr, "", false},
        {"a long zero-padded value", "0x" + std::string(200, '0') + "1\n2\n", nullptr, "", true},
        {"a tag line", "VCXO " + std::string(200, '-') + "\n1\n", "VCXO", nullptr, true},
        {"exactly 149 characters", std::string(149, 'B') + "\nC\n", nullptr, nullptr, true},
        {"149 characters, CR LF", std::string(149, 'B') + "\r\nC\n", nullptr, nullptr, true},
        {"149 characters at the end", std::string(149, 'B'), nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        TempCwd::write("t.cal", c.text);
        FILE *f = std::fopen("t.cal", "r");
        ASSERT_NE(f, nullptr);
        unsigned char line[CAL_LINE_SIZE + 1];
        // A guard byte just past the size the reader may use; it must survive the long line.
        line[CAL_LINE_SIZE] = 0x77;
        ASSERT_EQ(GET_NEXT_LINE(f, line, c.tag, nullptr), 1) << c.what;
        EXPECT_EQ(line[CAL_LINE_SIZE], 0x77) << c.what;
        if (c.got)
            EXPECT_STREQ((char *)line, c.got) << c.what;
        else
            EXPECT_EQ(std::string((char *)line).substr(0, 5), c.text.substr(0, 5)) << c.what;
        // The rest of a long line is no line of its own.
        EXPECT_EQ(GET_NEXT_LINE(f, line, nullptr, nullptr), c.next ? 1 : 0) << c.what;
        std::fclose(f);
    }
}

} // namespace
