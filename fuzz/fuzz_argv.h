// A fuzz input as a program's command line: the bytes split at NUL bytes into at most 64
// arguments after the program's name, with an argv to hand to the program's parser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzArgv {
    static constexpr size_t MAX_ARGS = 64;
    std::vector<std::string> args;
    std::vector<char *> argv;

    FuzzArgv(const char *program, const uint8_t *bytes, size_t size) : args{program} {
        std::string cur;
        for (size_t i = 0; i < size && args.size() <= MAX_ARGS; ++i) {
            if (bytes[i] == 0) {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += (char)bytes[i];
            }
        }
        if (args.size() <= MAX_ARGS && !cur.empty()) args.push_back(cur);
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    int argc() const { return (int)args.size(); }
};
