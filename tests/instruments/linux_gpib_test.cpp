// The linux-gpib transport on fake libgpib shared objects (tests/helpers/fakegpib), loaded
// through KVB_LIBGPIB as the real library would be.
#include "bench_fixture.h"
#include "instruments/transport_select.h"
#include "platform/keys.h"
#include "station/equipment.h"
#include <cstdlib>
#include <dlfcn.h>

using namespace instruments;

namespace {

// The variant picks how the fake was built: "fakegpib_thread" becomes libfakegpib_thread.so in the
// directory set by the build.
std::string fake_path(const char *variant) {
    return std::string(KVB_FAKEGPIB_DIR) + "/lib" + variant + ".so";
}

// The fake's own controls, from the same loaded object the transport uses.
struct FakeGpib {
    // dlopen counts references and gives the same object for a path already loaded, so these
    // controls and the transport's calls work on one set of static variables.
    explicit FakeGpib(const std::string &path) : handle(dlopen(path.c_str(), RTLD_NOW)) {
        if (!handle) return;
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "fakegpib_reset"));
        set_reply = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "fakegpib_set_reply"));
        fail_reads = reinterpret_cast<void (*)(int, int)>(dlsym(handle, "fakegpib_fail_reads"));
        forget = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "fakegpib_forget"));
        log_count = reinterpret_cast<int (*)()>(dlsym(handle, "fakegpib_log_count"));
        log_line = reinterpret_cast<const char *(*)(int)>(dlsym(handle, "fakegpib_log"));
        // The fake's state lasts as long as the object stays loaded, so a log or a set failure
        // from an earlier round is cleared here.
        reset();
    }
    ~FakeGpib() {
        // Gives back this reference only; the object stays loaded while another holder has it
        // open.
        if (handle) dlclose(handle);
    }
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (int i = 0; i < log_count(); ++i) out.push_back(log_line(i));
        return out;
    }
    void *handle;
    void (*reset)() = nullptr;
    void (*set_reply)(const char *) = nullptr;
    void (*fail_reads)(int, int) = nullptr;
    void (*forget)(const char *) = nullptr;
    int (*log_count)() = nullptr;
    const char *(*log_line)(int) = nullptr;
};

} // namespace

class LinuxGpibTest : public BenchTest {
  protected:
    void TearDown() override {
        BenchTest::TearDown();
        // The environment belongs to the whole process, so the variable would otherwise still be
        // set for later tests.
        unsetenv("KVB_LIBGPIB");
    }
    // Loads the fake through the environment, as an installed library would be found.
    std::unique_ptr<FakeGpib> load(const char *variant) {
        // The order matters: the fake is reset before the bus is selected, so the log starts empty
        // and holds whatever the transport calls, and the variable is set before the selection
        // that reads it.
        auto fake = std::make_unique<FakeGpib>(fake_path(variant));
        EXPECT_NE(fake->handle, nullptr) << dlerror();
        setenv("KVB_LIBGPIB", fake_path(variant).c_str(), 1);
        use("linux-gpib");
        return fake;
    }
    // Brings up the supply model 0, the one set up with VSET and ISET; notepc 1 takes the ib calls
    // and 0 the HP-IB calls.
    void start_up(int16_t notepc) {
        CONF.Power_s = 1;
        CONF.supply = 0;
        CONF.NotePc = notepc;
        station::choose_bench_rows(); // as after the start-up dialog
        SETUP_EQUIP();
    }
};

TEST_F(LinuxGpibTest, StartUpThroughTheLibraryInBothCallStyles) {
    for (int16_t notepc : {1, 0}) {
        auto fake = load("fakegpib");
        start_up(notepc);
        // The fake numbers its descriptors 16 + n, so DEV5 is 21 and DEV3 is 19. DEV3 is looked up
        // only in the NotePc style.
        std::vector<std::string> expected = {"find DEV5 21", "tmo 21 13"}; // T10s for 5 s
        if (notepc) expected.insert(expected.end(), {"find DEV3 19", "tmo 19 13"});
        for (const char *cmd : {"SYST:LANG COMP", "CLR;OUT 0", "VSET 3.80", "ISET 3.0", "OUT 1"})
            expected.push_back(std::string("wrt 21 ") + cmd);
        expected.push_back("loc 21");
        // Comparing the whole log also fixes the order: time-out before the first write, and local
        // after the last.
        EXPECT_EQ(fake->log(), expected) << "NotePc " << notepc;
        EXPECT_EQ(transport()->name(), "linux-gpib:" + fake_path("fakegpib"));
    }
}

TEST_F(LinuxGpibTest, TheLibrarysStatusWordsReachTheStation) {
    // The thread variant leaves its own status globals untouched, so the expected words can only
    // come through its ThreadIbsta family of functions.
    for (const char *variant : {"fakegpib", "fakegpib_thread"}) {
        auto fake = load(variant);
        start_up(1);
        fake->set_reply("1.23E-02\n");
        ASSERT_EQ(CURR_MEAS(), 1) << variant;
        EXPECT_FLOAT_EQ(MCURR[9], 0.0123f);
        // 0x2120 is END 0x2000 + CMPL 0x0100 + CIC 0x0020.
        EXPECT_EQ((uint16_t)ibsta, 0x2120) << variant; // CMPL END CIC, as the library set it
        EXPECT_EQ(ibcnt, 8) << variant;                // the reply without its line feed

        fake->fail_reads(0xC120, ni488::EABO); // ERR TIMO CMPL CIC
        clear_texts();
        type({plat::KEY_ENTER});
        EXPECT_EQ(CURR_MEAS(), 0) << variant;
        EXPECT_EQ((uint16_t)ibsta, 0xC120) << variant;
        EXPECT_EQ(iberr, ni488::EABO) << variant;
        // 0xC120 is 49440, and less 65536 that is -16096. The box looks this status word up as if
        // it were an error code, and outside 0 to 9 the text is What?.
        EXPECT_TRUE(drawn(" GPIB error in call to ibrd: -16096,  What?  ")) << variant;
    }
}

TEST_F(LinuxGpibTest, HpibCallsGetTheCodesOfTheLibrarysFailures) {
    auto fake = load("fakegpib");
    start_up(0);
    // The same library failure as in the ib style, but here it must come out as HP-IB code 4, the
    // time-out.
    fake->fail_reads(0xC120, ni488::EABO);
    type({plat::KEY_ENTER});
    EXPECT_EQ(CURR_MEAS(), 0);
    EXPECT_TRUE(drawn(" HPIB error in call to IOENTERS: 4,  Timeout  "));
}

TEST_F(LinuxGpibTest, ADeviceNameTheLibraryDoesNotKnowIsReportedOnTheConsole) {
    auto fake = load("fakegpib");
    // The fake compares only the length of the given text, so this prefix hides both names.
    fake->forget("DEV"); // neither DEV5 nor DEV3 is configured
    CONF.NotePc = 1;
    station::choose_bench_rows(); // as after the start-up dialog
    testing::internal::CaptureStdout();
    INITHPIBPORT();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report, "ibdev 5 Error\nibsta = &H8020  < ERR CIC >\niberr = 0 EDVR <DOS Error>\n"
                      "ibcnt = 0\n\n");
    EXPECT_LT(P_SUPPLY, 0);
    type({plat::KEY_ENTER});
    // The fake's ibwrt succeeds for whatever descriptor it gets, so this failure arises before the
    // library is reached: -32768 is 0x8000, ERR alone without the CIC the fake would set.
    TO_HP_PS("OUT 1"); // each command then fails, naming ibwrt
    EXPECT_TRUE(drawn(" GPIB error in call to ibwrt: -32768,  What?  "));
}

TEST_F(LinuxGpibTest, AMissingLibraryOrCallIsReportedClearly) {
    std::string err;
    setenv("KVB_LIBGPIB", "/nonexistent/libgpib.so.0", 1);
    EXPECT_FALSE(open_transport("linux-gpib", err));
    // Searching from position 0 only tests how the message starts; what follows is the loader's
    // own wording, which varies between systems.
    EXPECT_EQ(err.rfind("linux-gpib: cannot load /nonexistent/libgpib.so.0: ", 0), 0u) << err;
    EXPECT_NE(err.find("KVB_LIBGPIB"), std::string::npos) << err;

    err.clear();
    // The variable still names the missing file, so this also shows that a path after the colon
    // goes before it.
    EXPECT_FALSE(open_transport("linux-gpib:" + fake_path("fakegpib_noloc"), err));
    EXPECT_EQ(err, "linux-gpib: " + fake_path("fakegpib_noloc") + " lacks ibloc");
}
