// ktview's command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ktview {

struct Options {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // file, directory or "-"; empty when not given
    std::string filterPath;           // empty: the default library
    unsigned jobs = 0;                // 0: one per core
    bool idGiven = false;
    uint16_t id = 0;
    bool info = false;
    bool json = false;
    bool trace = false;
    bool checkRestart = false;
    uint32_t rowsPerCall = 0;  // 0: all rows in one KtStreamRead call
    bool help = false;
    bool version = false;
};

// Parses argv. Returns false with `error` set (one sentence) when the command line is wrong.
bool ParseOptions(int argc, char **argv, Options *options, std::string *error);

extern const char kUsage[];

}  // namespace ktview
