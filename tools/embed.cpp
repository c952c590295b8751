// Build-time tool: turns files into one C++ source holding their bytes, so a program carries
// what it serves or writes out (the pages, their scripts and styles, the report's plotting
// library) without reading files beside it at run time. Each SYMBOL becomes
//   const char SYMBOL[];          the file's bytes and a NUL after them
//   const std::size_t SYMBOL_size; the file's length
// in NAMESPACE ("-": the global one).
// usage: kvb_embed OUTPUT NAMESPACE SYMBOL=FILE...
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool read_file(const char *path, std::vector<unsigned char> &data) {
    FILE *in = std::fopen(path, "rb");
    if (!in) {
        std::perror(path);
        return false;
    }
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    if (!ok) std::fprintf(stderr, "kvb_embed: cannot read %s\n", path);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kvb_embed OUTPUT NAMESPACE SYMBOL=FILE...\n");
        return 2;
    }
    const std::string ns = argv[2];
    std::string text = "// Made at build time by kvb_embed; do not edit.\n#include <cstddef>\n\n";
    if (ns != "-") text += "namespace " + ns + " {\n\n";
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == 0 || eq == std::string::npos || eq + 1 == arg.size()) {
            std::fprintf(stderr, "kvb_embed: '%s' is not SYMBOL=FILE\n", argv[i]);
            return 2;
        }
        const std::string sym = arg.substr(0, eq), file = arg.substr(eq + 1);
        std::vector<unsigned char> data;
        if (!read_file(file.c_str(), data)) return 1;
        text += "// " + file + "\nextern const char " + sym + "[];\nextern const std::size_t " +
                sym + "_size;\nconst char " + sym + "[] = {\n";
        char cell[8];
        for (size_t k = 0; k < data.size(); ++k) {
            std::snprintf(cell, sizeof cell, "'\\x%02x',", data[k]);
            text += cell;
            if (k % 16 == 15) text += '\n';
        }
        text +=
            "0};\nconst std::size_t " + sym + "_size = " + std::to_string(data.size()) + ";\n\n";
    }
    if (ns != "-") text += "} // namespace " + ns + "\n";
    FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "kvb_embed: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
