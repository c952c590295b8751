// The backends the station can be started with: every interface's kinds come from one table,
// and --help, the "unknown ... (use ...)" errors and the opening all read that table.
#include "../support/records_sample.h"
#include "platform/speaker.h"
#include "platform/trace.h"
#include "records/sqlite_store.h"
#include "screen/presenter.h"
#include "station/backends.h"
#include "station/options.h"
#include "support/process.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks that the tables of backend kinds, the help text, the error messages and the open
// functions agree with each other. Each Family row pairs an option with the forms its table lists
// and, where there is one, a function that provokes the "unknown" error; one loop then looks for
// the same forms in both texts. The later tests open backends by name, with right and wrong
// arguments, and play one recorded run from a trace file and from a records database.
struct Family {
    const char *option;
    std::string forms; // usage_list of the table
    std::string (*unknown_error)(const std::string &given);
};

// Backend is deduced from the return type of the open function, so one helper serves every
// interface whose function takes the text and an error string. An open that succeeds fails the
// test here, and the error returned is then whatever was left in err.
template <class Backend>
std::string error_of(std::unique_ptr<Backend> (*open)(const std::string &, std::string &),
                     const std::string &given) {
    std::string err;
    EXPECT_EQ(open(given, err), nullptr) << given;
    return err;
}

// Fixes the extra argument of open_presenter so that the function has the two-parameter shape
// error_of takes; open_bus does the same for the table of bus kinds.
std::unique_ptr<scr::Presenter> open_display(const std::string &kind, std::string &err) {
    return scr::open_presenter(kind, 1, err);
}
std::unique_ptr<instruments::Transport> open_bus(const std::string &given, std::string &err) {
    return instruments::open_transport(station::bus_kinds(), given, err);
}

} // namespace

TEST(StationBackends, HelpAndErrorsListEveryKindOfEachTable) {
    const Family families[] = {
        {"--handset DEV", plat::usage_list(station::serial_kinds()), nullptr},
        {"--bus TRANSPORT", plat::usage_list(station::bus_kinds()),
         [](const std::string &g) { return error_of(open_bus, g); }},
        {"--jig PORTS", plat::usage_list(station::jig_kinds()),
         [](const std::string &g) { return error_of(station::open_jig_ports, g); }},
        {"--display KIND", plat::usage_list(scr::PRESENTER_KINDS),
         [](const std::string &g) { return error_of(open_display, g); }},
        {"--sound KIND", plat::usage_list(plat::SPEAKER_KINDS),
         [](const std::string &g) { return error_of(plat::open_speaker, g); }},
    };
    // The usage text joined back into one line per option.
    const std::string help = station::usage();
    std::string flat;
    for (size_t i = 0; i < help.size(); ++i) {
        // A line break followed by 25 blanks continues an option's text, so those 26 characters
        // become one blank: 25 are skipped here and one by the loop's own step. Any other line
        // break is kept and ends the entry. Near the end of the text compare sees fewer than 25
        // characters and simply finds them unequal.
        if (help[i] == '\n' && help.compare(i + 1, 25, std::string(25, ' ')) == 0) {
            flat += ' ';
            i += 25;
        } else {
            flat += help[i];
        }
    }
    for (const Family &f : families) {
        const size_t at = flat.find("  " + std::string(f.option));
        ASSERT_NE(at, std::string::npos) << f.option;
        // For an entry on the last line find gives npos, and substr cuts the oversized length down
        // to the rest of the text.
        const std::string line = flat.substr(at, flat.find('\n', at) - at);
        EXPECT_NE(line.find(": " + f.forms + " (default"), std::string::npos) << line;
        // The handset row has no such function: a text that names no kind is taken as a device
        // path there, so "bogus" would fail as a path and not as an unknown kind.
        if (f.unknown_error) {
            EXPECT_NE(f.unknown_error("bogus").find("'bogus' (use " + f.forms + ")"),
                      std::string::npos)
                << f.option;
        }
    }
    // The simulated equipment is a row the station adds to each table of a lower layer.
    EXPECT_EQ(plat::usage_list(station::serial_kinds()), "DEV, tcp:HOST:PORT or sim");
    EXPECT_EQ(plat::usage_list(station::jig_kinds()),
              "none, ioport[:BASE], tcp:HOST:PORT, sim or replay:SOURCE");
    EXPECT_EQ(plat::usage_list(plat::SERIAL_KINDS), "DEV or tcp:HOST:PORT");
    EXPECT_EQ(plat::usage_list(plat::IOPORTS_KINDS), "none, ioport[:BASE] or tcp:HOST:PORT");
}

// The rules of a table, on the jig ports: NAME alone, NAME:ARGUMENT, and the two misuses.
TEST(StationBackends, NamesAndArgumentsFollowTheTable) {
    // A kind that takes no argument is unknown when given one, as with none:1, while a kind that
    // needs one is recognised and its form is quoted, whether the colon is there or not. On
    // success the error text must stay empty.
    const struct {
        const char *given;
        bool opens;
        const char *error;
    } cases[] = {
        {"none", true, ""},
        {"sim", true, ""},
        {"none:1", false,
         "unknown jig ports 'none:1' (use none, ioport[:BASE], tcp:HOST:PORT, sim or "
         "replay:SOURCE)"},
        {"tcp", false, "jig ports 'tcp' wants the form tcp:HOST:PORT"},
        {"tcp:", false, "jig ports 'tcp:' wants the form tcp:HOST:PORT"},
    };
    for (const auto &c : cases) {
        std::string err;
        auto ports = station::open_jig_ports(c.given, err);
        EXPECT_EQ(ports != nullptr, c.opens) << c.given;
        EXPECT_EQ(err, c.error) << c.given;
    }
}

// A device path may hold colons (udev names): a text that names no kind is a path, whole.
TEST(StationBackends, AHandsetPortThatNamesNoKindIsADevicePath) {
    std::string err;
    // The path does not exist, so the open fails, and the message shows the path uncut although it
    // has colons in it.
    EXPECT_EQ(station::open_handset_port("/dev/serial/by-path/pci-0000:00:14.0-port0", err),
              nullptr);
    EXPECT_EQ(err, "cannot open handset port '/dev/serial/by-path/pci-0000:00:14.0-port0': No "
                   "such file or directory");
}

TEST(StationBackends, AReplayTakesItsRunFromATraceFileOrARecordsDatabase) {
    TempDir dir;
    const std::string trace = "3 bus tx VOUT?\n4 bus rx 3.80\n9 jig rx IN 0x301 = 0x01\n";
    write_file(dir.file("run.trace"), trace);
    records::Run run = testsupport::sample_run(2);
    run.exchange.trace = trace;
    {
        // The inner block closes the store before the replays open the same database.
        records::OpenFault fault;
        std::string err;
        auto store = records::SqliteStore::open(dir.file("records.db"), {}, fault, err);
        ASSERT_TRUE(store) << err;
        ASSERT_TRUE(store->finish_run(run)) << store->last_error();
    }
    plat::begin_capture(); // the replays play the run while one is recorded
    // The second source names the run by its uuid after the database's path; both must give the
    // same reply and the same jig input.
    for (const std::string &source :
         {dir.file("run.trace"), dir.file("records.db") + ":" + run.uuid}) {
        std::string err;
        auto bus = open_bus("replay:" + source, err);
        ASSERT_TRUE(bus) << err;
        EXPECT_TRUE(bus->write(5, "VOUT?").ok());
        std::string reply;
        EXPECT_TRUE(bus->read(5, 64, reply).ok());
        EXPECT_EQ(reply, "3.80") << source;
        auto jig = station::open_jig_ports("replay:" + source, err);
        ASSERT_TRUE(jig) << err;
        EXPECT_EQ(jig->in(0x301), 0x01) << source;
    }
    plat::end_capture();
    // In order: a database without a run, a run the database does not hold, a file that is not
    // there, and no source at all. The bus and the jig must each refuse all four.
    const struct {
        std::string given, says;
    } bad[] = {
        {"replay:" + dir.file("records.db"), "name the run as"},
        {"replay:" + dir.file("records.db") + ":11111111-2222-4333-8444-555555555555",
         "no exchange"},
        {"replay:" + dir.file("missing.trace"), "missing.trace"},
        {"replay:", "replay:SOURCE"},
    };
    for (const auto &b : bad) {
        std::string err;
        EXPECT_FALSE(open_bus(b.given, err)) << b.given;
        EXPECT_NE(err.find(b.says), std::string::npos) << b.given << ": " << err;
        EXPECT_FALSE(station::open_jig_ports(b.given, err)) << b.given;
        EXPECT_NE(err.find(b.says), std::string::npos) << b.given << ": " << err;
    }
}
