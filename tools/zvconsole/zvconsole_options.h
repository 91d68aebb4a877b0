// zvconsole's command line.
#pragma once

#include <string>
#include <vector>

namespace zv::zvconsole {

struct Options {
    enum class Mode { kServe, kConnect };
    Mode mode = Mode::kServe;
    std::string node;          // --node NODE: this side's node name
    std::string partner;       // --to PARTNER (connect)
    unsigned waitSeconds = 0;  // --wait SECONDS (serve): 0 waits for ever
    bool help = false;
};

// Parses the arguments after the program name: "serve --node NODE
// [--wait SECONDS]" or "connect --node NODE --to PARTNER". False with *why
// set when they are not understood.
bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* why);

const char* usageText();

}  // namespace zv::zvconsole
