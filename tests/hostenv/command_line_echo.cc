// A host program for the round-trip tests: builds a CommandLine from its own
// process command line and prints, one line each, every option it received and
// then the fields the transport reads. Texts are printed in hexadecimal so that
// any byte survives; "-" stands for a null text.
//
//   option <name> <value>
//   field <name> <value>
#include <cstdio>
#include <string>

#include "hostenv/command_line.h"

namespace {

std::string hex(const char* text) {
    if (text == nullptr) {
        return "-";
    }
    static const char DIGITS[] = "0123456789abcdef";
    std::string out = "x";  // so that an empty text is not an empty word
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        out.push_back(DIGITS[byte >> 4]);
        out.push_back(DIGITS[byte & 0xF]);
    }
    return out;
}

std::string hex(const zv::hostenv::CommandLine::Text& text) {
    return hex(text ? text->c_str() : nullptr);
}

class EchoCommandLine : public zv::hostenv::CommandLine {
  public:
    EchoCommandLine() : CommandLine(0) {}

    void onOption(const char* optionName, const char* optionValue) override {
        std::printf("option %s %s\n", hex(optionName).c_str(), hex(optionValue).c_str());
        CommandLine::onOption(optionName, optionValue);
    }
};

}  // namespace

int main() {
    EchoCommandLine record;
    record.parse();
    std::printf("field optionN %s\n", hex(record.optionN).c_str());
    std::printf("field optionL %s\n", hex(record.optionL).c_str());
    std::printf("field optionS %s\n", hex(record.optionS).c_str());
    std::printf("field remoteMode %d\n", record.remoteMode);
    std::printf("field responseFileFailed %d\n", record.responseFileFailed);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
