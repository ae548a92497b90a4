/*
 * Collects the interface's names by running regular expressions over the text of the header and of
 * the export list. A file that can't be opened reads as empty text and so gives an empty set.
 */
#include "support/interface_names.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace kttest {
namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first group of `pattern` wherever it matches, line by line.
Names Matches(const std::string &text, const std::regex &pattern) {
    Names names;
    std::istringstream lines(text);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, pattern)) names.insert(match[1].str());
    }
    return names;
}

}  // namespace

Names DeclaredNames() {
    const std::string header = ReadFile(std::string(KTPNM_SOURCE_DIR) + "/include/ktpnm.h");
    // Takes the word before the first parenthesis, so the name must stand on the same line as
    // KTPNM_API.
    return Matches(header, std::regex(R"(^KTPNM_API\s+[^;(]*?\b(\w+)\s*\()"));
}

Names ScriptNames() {
    const std::string script = ReadFile(std::string(KTPNM_SOURCE_DIR) + "/api/exports.map");
    const size_t global = script.find("global:");
    const size_t local = script.find("local:");
    if (global == std::string::npos || local == std::string::npos || local < global) return {};
    // 7 is the length of "global:", so the search covers just the text between the two labels.
    return Matches(script.substr(global + 7, local - global - 7), std::regex(R"(^\s*(\w+)\s*;)"));
}

}  // namespace kttest
