// The folders under src/ are layers, lowest first; a file includes only its own folder and the
// folders before it. Every `#include "folder/..."` under src/ is read against that order, and
// an upward one fails the test naming its file and line.
#include "support/temp_cwd.h"
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// kvb-records, kvb-bus (the broker) and kvb-panel (the sockets' panel), programs of their own,
// stand at the top beside the station.
const std::vector<std::string> LAYERS = {
    "platform", "screen",     "ui",      "link",        "instruments", "sim",      "records",
    "web",      "procedures", "station", "kvb-records", "kvb-bus",     "kvb-panel"};

int rank_of(const std::string &folder) {
    auto it = std::find(LAYERS.begin(), LAYERS.end(), folder);
    return it == LAYERS.end() ? -1 : (int)(it - LAYERS.begin());
}

// One line per fault: "FILE:LINE: ..." with FILE relative to src.
std::vector<std::string> layer_faults(const fs::path &src) {
    static const std::regex INCLUDE(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
    std::vector<std::string> faults;
    for (const fs::directory_entry &folder : fs::directory_iterator(src)) {
        if (!folder.is_directory()) continue;
        const std::string layer = folder.path().filename().string();
        const int layer_rank = rank_of(layer);
        if (layer_rank < 0) {
            faults.push_back(layer + "/: a folder that is not in the layer order");
            continue;
        }
        for (const fs::directory_entry &f : fs::recursive_directory_iterator(folder.path())) {
            if (!f.is_regular_file()) continue;
            const std::string name = fs::relative(f.path(), src).generic_string();
            std::ifstream in(f.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                std::smatch m;
                if (!std::regex_search(line, m, INCLUDE)) continue;
                const std::string to = m[1];
                const int rank = rank_of(to);
                if (rank < 0 && fs::is_directory(src / to))
                    faults.push_back(name + ":" + std::to_string(n) + ": includes folder '" + to +
                                     "', which is not in the layer order");
                else if (rank > layer_rank)
                    faults.push_back(name + ":" + std::to_string(n) + ": " + layer + " includes " +
                                     to + ", a higher layer");
            }
        }
    }
    std::sort(faults.begin(), faults.end());
    return faults;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

} // namespace

TEST(LayerOrder, NoFileUnderSrcIncludesAHigherLayer) {
    const fs::path src = fs::path(KVB_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src / "platform")) << src;
    const std::vector<std::string> faults = layer_faults(src);
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

// The check itself, on a small tree: a lower folder reaching up is named with file and line;
// includes of the same or lower layers, system headers and folders that are no part of src/
// pass.
TEST(LayerOrder, AnUpwardIncludeIsNamedWithFileAndLine) {
    TempCwd cwd;
    fs::create_directories("src/platform");
    fs::create_directories("src/link/sub");
    fs::create_directories("src/station");
    TempCwd::write("src/platform/serial_open.cpp", "#include \"platform/serial.h\"\n"
                                                   "#include <memory>\n"
                                                   "  #  include \"sim/sim_serial.h\"\n");
    TempCwd::write("src/link/sub/commands.cpp", "// no code\n"
                                                "#include \"ui/msgtext.h\"\n"
                                                "#include \"gtest/gtest.h\"\n"
                                                "#include \"procedures/calfiles.h\"\n");
    TempCwd::write("src/station/kvb.cpp", "#include \"procedures/procedures.h\"\n"
                                          "#include \"platform/clock.h\"\n");
    // a program's folder inside a layer (its tool/) is that layer's: it uses no higher one
    fs::create_directories("src/link/tool");
    fs::create_directories("src/link/sub/tool");
    TempCwd::write("src/link/tool/main.cpp", "#include \"station/kvb.h\"\n");
    TempCwd::write("src/link/sub/tool/x.cpp", "#include \"station/kvb.h\"\n");
    EXPECT_EQ(layer_faults("src"),
              (std::vector<std::string>{
                  "link/sub/commands.cpp:4: link includes procedures, a higher layer",
                  "link/sub/tool/x.cpp:1: link includes station, a higher layer",
                  "link/tool/main.cpp:1: link includes station, a higher layer",
                  "platform/serial_open.cpp:3: platform includes sim, a higher layer",
              }));

    fs::create_directories("src/extra");
    TempCwd::write("src/station/main.cpp", "#include \"extra/thing.h\"\n");
    EXPECT_EQ(layer_faults("src"),
              (std::vector<std::string>{
                  "extra/: a folder that is not in the layer order",
                  "link/sub/commands.cpp:4: link includes procedures, a higher layer",
                  "link/sub/tool/x.cpp:1: link includes station, a higher layer",
                  "link/tool/main.cpp:1: link includes station, a higher layer",
                  "platform/serial_open.cpp:3: platform includes sim, a higher layer",
                  "station/main.cpp:1: includes folder 'extra', which is not in the layer order",
              }));
}
