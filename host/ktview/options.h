// ktview's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktview {

struct Options {
    std::vector<std::string> inputs;  // "-" is standard input; a directory means its Netpbm files
    std::string output;               // file, directory or "-"; empty when not given
    std::string filterPath;           // empty: the default library
    unsigned jobs = 0;                // threads for inputs and compression; 0: one per core
    bool idGiven = false;
    uint16_t id = 0;
    bool info = false;
    bool json = false;
    bool verify = false;  // with --info or --json: decode every row
    bool trace = false;
    bool checkRestart = false;
    bool noClobber = false;
    bool verbose = false;
    bool recursive = false;
    bool noReduce = false;     // keep the delivered layout in the PNG
    int compression = -1;      // zlib level 0 to 9; -1: zlib's default (6)
    uint32_t rowsPerCall = 0;  // 0: all rows in one KtStreamRead call
    bool help = false;
    bool version = false;
};

// Parses argv. `stdinIsTerminal` decides whether a command line without inputs reads standard
// input. Returns false with `error` set (one sentence) when the command line is wrong.
bool ParseOptions(int argc, char **argv, bool stdinIsTerminal, Options *options, std::string *error);

// The --help text, exit codes included.
std::string UsageText();

}  // namespace ktview
