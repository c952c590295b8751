/*
 * Sets up a simulated bench before each test and turns what a run leaves behind into values a test
 * can compare. Bytes the station writes go through the serial port's responder to the handset
 * model, whose answer is queued on the same port. Tests change options_ after SetUp, for instance
 * through readings() and silence(), and rely on the model built from it to act on the change.
 * Afterwards sent() parses the port's tx bytes, while verdict_of() and count_drawn() search the
 * recorded texts.
 */
#include "board_fixture.h"
#include "instruments/gpib.h"
#include "instruments/psupply.h"
#include "instruments/transport.h"
#include "instruments/transport_select.h"
#include "procedures/battery_block.h"
#include "procedures/result_files.h"
#include "sim/sim_supply.h"
#include "sim/world.h"
#include "station/backends.h"
#include "station/config.h"
#include "station/devices.h"
#include "station/equipment.h"
#include "ui/dialogs.h"
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {
std::unique_ptr<sim::HandsetModel> g_model;
}

uint8_t ScriptedJig::in(int) {
    ++reads;
    // An empty script answers 0x00 without failing, and such reads are counted too.
    if (inputs.empty()) return 0x00;
    uint8_t v = inputs.front();
    inputs.pop_front();
    return v;
}

void ScriptedJig::out(int, uint8_t value) {
    outputs.push_back(value);
    output_ms.push_back(plat::clock().now_ms());
}

void BoardFixture::SetUp() {
    StationTest::SetUp();
    std::filesystem::copy_file(std::string(KVB_SOURCE_DIR) + "/data/def.cal", "def.cal");
    CONF = default_config();
    CONF.Power_s = 1;
    station::choose_bench_rows();
    station::install_settings();
    instruments::install_transport(nullptr);
    sim::sim_supply() = sim::SimSupply{};
    sim::world() = sim::World{};
    std::string err;
    ASSERT_TRUE(station::select_bus("sim", err)) << err;
    SETUP_PSUPPLY();
    std::memset(RHARD_TEMP, 0, sizeof RHARD_TEMP);
    g_model = std::make_unique<sim::HandsetModel>(options_);
    handset_ = g_model.get();
    serial_.responder = [](plat::MemorySerial &port, const std::vector<uint8_t> &bytes) {
        port.queue(g_model->feed(bytes));
    };
    plat::install_ioports(&jig_);
    MAKEDIRFILE();
    clock_.advance(1000 - clock_.now_ms() % 1000); // runs start on a whole second
    // Pauses made so far are dropped, so a test's delay list starts with its own run.
    clock_.delays.clear();
    clear_texts();
}

void BoardFixture::TearDown() {
    plat::install_ioports(nullptr);
    // The responder calls g_model, so it goes before the model is destroyed.
    serial_.responder = nullptr;
    g_model.reset();
    instruments::install_transport(nullptr);
    CONF = config{};
    StationTest::TearDown();
}

std::vector<SentPacket> BoardFixture::sent() const {
    std::vector<SentPacket> out;
    const std::vector<uint8_t> &tx = serial_.tx;
    for (size_t i = 0; i + 4 < tx.size();) {
        if (tx[i] != 0x02 || tx[i + 1] != 0x0F) {
            ++i;
            continue;
        }
        // The length byte is one more than the number of data bytes, and one trailing byte follows
        // the data: 02 0F 51 02 00 xx has n = 1 and takes 6 bytes. A packet cut off at the end of
        // tx is left out.
        const size_t n = tx[i + 3] ? tx[i + 3] - 1u : 0u;
        if (i + 4 + n >= tx.size()) break;
        out.push_back({tx[i + 2], std::vector<uint8_t>(tx.begin() + (long)i + 4,
                                                       tx.begin() + (long)(i + 4 + n))});
        i += n + 5;
    }
    return out;
}

std::vector<uint8_t> BoardFixture::sent_commands() const {
    std::vector<uint8_t> c;
    for (const SentPacket &p : sent()) c.push_back(p.command);
    return c;
}

long BoardFixture::count_sent(uint8_t command) const {
    const std::vector<uint8_t> c = sent_commands();
    return std::count(c.begin(), c.end(), command);
}

void BoardFixture::readings(int off, int talk, int full) {
    options_.adc_curve = {{3.3, off}, {3.5, talk}, {4.2, full}};
}

void BoardFixture::silence(int command, int times) {
    sim::HandsetFault f;
    f.silent = true;
    f.times = times;
    options_.faults[command] = f;
}

std::string BoardFixture::verdict_of(const std::string &line_text) const {
    // Searches backwards, so after several runs the latest drawing is found; the verdict is the
    // text drawn right after the step text and its blank.
    for (size_t i = texts().size(); i-- > 1;)
        if (texts()[i - 1].text == line_text + " ") return texts()[i].text;
    return "(not shown)";
}

std::string BoardFixture::result_file() const {
    return TempCwd::read(RADBATWORKFILE);
}

int BoardFixture::count_drawn(const std::string &text) const {
    int n = 0;
    for (const DrawnText &t : texts()) n += t.text == text;
    return n;
}
