// Build-time tool: turns one file into a C++ source holding its bytes, so a program carries
// what it writes out (the report page's plotting library) without fetching it at run time.
// usage: kvb_embed INPUT OUTPUT SYMBOL
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kvb_embed INPUT OUTPUT SYMBOL\n");
        return 2;
    }
    FILE *in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(in);
    FILE *out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "// Made at build time from %s; do not edit.\n#include <cstddef>\n", argv[1]);
    std::fprintf(out, "extern const unsigned char %s[];\nextern const std::size_t %s_size;\n",
                 argv[3], argv[3]);
    std::fprintf(out, "const unsigned char %s[] = {\n", argv[3]);
    for (size_t i = 0; i < data.size(); ++i)
        std::fprintf(out, "%u,%s", data[i], i % 24 == 23 ? "\n" : "");
    std::fprintf(out, "0};\nconst std::size_t %s_size = %zu;\n", argv[3], data.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
