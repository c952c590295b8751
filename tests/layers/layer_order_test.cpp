// The folders under src/ are layers, lowest first, as cmake/layers.txt lists them with the
// layers each uses; a file includes only its own folder and the folders its layer names. Every
// `#include "folder/..."` under src/ is read against that list: an upward one, or one of a
// layer not named, fails the test naming its file and line; a use named that no file makes is
// named too, and README.md's source layout keeps the list's order.
#include "support/temp_cwd.h"
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
    std::string name;
    std::vector<std::string> uses;
};

// cmake/layers.txt: "[program ]NAME: USED..." lines, lowest first; '#' begins a comment line.
std::vector<Layer> read_layers(const fs::path &file) {
    std::vector<Layer> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("program ", 0) == 0) line.erase(0, 8);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        Layer l{line.substr(0, colon), {}};
        std::istringstream uses(line.substr(colon + 1));
        for (std::string u; uses >> u;) l.uses.push_back(u);
        out.push_back(l);
    }
    return out;
}

const std::vector<Layer> &layers() {
    static const std::vector<Layer> l = read_layers(fs::path(KVB_SOURCE_DIR) / "cmake/layers.txt");
    return l;
}

int rank_of(const std::vector<Layer> &order, const std::string &folder) {
    auto it =
        std::find_if(order.begin(), order.end(), [&](const Layer &l) { return l.name == folder; });
    return it == order.end() ? -1 : (int)(it - order.begin());
}

bool uses(const Layer &l, const std::string &to) {
    return to == l.name || std::find(l.uses.begin(), l.uses.end(), to) != l.uses.end();
}

// One line per fault: "FILE:LINE: ..." with FILE relative to src. `used` collects, for each
// layer, the folders its files include.
std::vector<std::string> layer_faults(const fs::path &src, const std::vector<Layer> &order,
                                      std::vector<std::vector<std::string>> *used = nullptr) {
    static const std::regex INCLUDE(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
    std::vector<std::string> faults;
    if (used) used->assign(order.size(), {});
    for (const fs::directory_entry &folder : fs::directory_iterator(src)) {
        if (!folder.is_directory()) continue;
        const std::string layer = folder.path().filename().string();
        const int layer_rank = rank_of(order, layer);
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
                const int rank = rank_of(order, to);
                const std::string at = name + ":" + std::to_string(n) + ": ";
                if (used && rank >= 0) (*used)[layer_rank].push_back(to);
                if (rank < 0 && fs::is_directory(src / to))
                    faults.push_back(at + "includes folder '" + to +
                                     "', which is not in the layer order");
                else if (rank > layer_rank)
                    faults.push_back(at + layer + " includes " + to + ", a higher layer");
                else if (rank >= 0 && !uses(order[layer_rank], to))
                    faults.push_back(at + layer + " includes " + to +
                                     ", which cmake/layers.txt does not name among its uses");
            }
        }
    }
    std::sort(faults.begin(), faults.end());
    return faults;
}

// The uses cmake/layers.txt names that no file of the layer makes.
std::vector<std::string> unused_uses(const fs::path &src, const std::vector<Layer> &order) {
    std::vector<std::vector<std::string>> used;
    layer_faults(src, order, &used);
    std::vector<std::string> out;
    for (size_t i = 0; i < order.size(); ++i)
        for (const std::string &u : order[i].uses)
            if (std::find(used[i].begin(), used[i].end(), u) == used[i].end())
                out.push_back(order[i].name + " names " + u + ", which none of its files includes");
    return out;
}

// The folders README.md's source layout names ("src/NAME/" at the start of a line), in order.
std::vector<std::string> readme_layout(const fs::path &readme) {
    static const std::regex FOLDER(R"(^src/([a-z0-9-]+)/)");
    std::vector<std::string> out;
    std::ifstream in(readme);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, FOLDER)) out.push_back(m[1]);
    }
    return out;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

} // namespace

TEST(LayerOrder, NoFileUnderSrcIncludesALayerItsLayerDoesNotUse) {
    const fs::path src = fs::path(KVB_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src / "platform")) << src;
    ASSERT_GE(layers().size(), 10u) << "cmake/layers.txt read";
    const std::vector<std::string> faults = layer_faults(src, layers());
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(LayerOrder, EveryUseTheListNamesIsMadeByAFileOfTheLayer) {
    const std::vector<std::string> unused = unused_uses(fs::path(KVB_SOURCE_DIR) / "src", layers());
    EXPECT_TRUE(unused.empty()) << joined(unused);
}

TEST(LayerOrder, TheReadmesSourceLayoutListsTheLayersInTheirOrder) {
    std::vector<std::string> names;
    for (const Layer &l : layers()) names.push_back(l.name);
    std::vector<std::string> layout = readme_layout(fs::path(KVB_SOURCE_DIR) / "README.md");
    EXPECT_EQ(layout, names) << "README.md's source layout against cmake/layers.txt";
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
    EXPECT_EQ(layer_faults("src", layers()),
              (std::vector<std::string>{
                  "link/sub/commands.cpp:4: link includes procedures, a higher layer",
                  "link/sub/tool/x.cpp:1: link includes station, a higher layer",
                  "link/tool/main.cpp:1: link includes station, a higher layer",
                  "platform/serial_open.cpp:3: platform includes sim, a higher layer",
              }));

    fs::create_directories("src/extra");
    TempCwd::write("src/station/main.cpp", "#include \"extra/thing.h\"\n");
    EXPECT_EQ(layer_faults("src", layers()),
              (std::vector<std::string>{
                  "extra/: a folder that is not in the layer order",
                  "link/sub/commands.cpp:4: link includes procedures, a higher layer",
                  "link/sub/tool/x.cpp:1: link includes station, a higher layer",
                  "link/tool/main.cpp:1: link includes station, a higher layer",
                  "platform/serial_open.cpp:3: platform includes sim, a higher layer",
                  "station/main.cpp:1: includes folder 'extra', which is not in the layer order",
              }));
}

// A lower layer that the list does not name among a layer's uses is as much a fault as a
// higher one; a use named that no file makes is told apart.
TEST(LayerOrder, ALowerLayerNotNamedAndAUseNotMadeAreNamed) {
    TempCwd cwd;
    const std::vector<Layer> order = {{"platform", {}},
                                      {"screen", {"platform"}},
                                      {"ui", {"platform", "screen"}},
                                      {"records", {"platform"}}};
    for (const char *d : {"src/platform", "src/screen", "src/ui", "src/records"})
        fs::create_directories(d);
    TempCwd::write("src/ui/box.cpp", "#include \"ui/box.h\"\n#include \"screen/screen.h\"\n");
    TempCwd::write("src/records/page.cpp", "#include \"platform/clock.h\"\n"
                                           "#include \"screen/surface.h\"\n");
    EXPECT_EQ(layer_faults("src", order),
              (std::vector<std::string>{"records/page.cpp:2: records includes screen, which "
                                        "cmake/layers.txt does not name among its uses"}));
    EXPECT_EQ(unused_uses("src", order),
              (std::vector<std::string>{"screen names platform, which none of its files includes",
                                        "ui names platform, which none of its files includes"}));
}
