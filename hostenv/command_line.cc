/*
 * Settles where the program, the current directory and the data directory lie, then passes the
 * option text on to parseText. Everything from outside comes through services_, and a call that
 * fails leaves a field absent or a text empty instead of ending the parse. The directories are set
 * before any option is handled, so an NDP option can still replace the data directory. parse
 * stores directories with a trailing separator, and the slash comes off only on the way to the
 * system.
 */
#include "hostenv/command_line.h"

#include <cstdint>
#include <cstring>

#include "hostenv/host_services.h"
#include "hostenv/token_scanner.h"

namespace zv::hostenv {
namespace {

constexpr char ATOM_SWITCH[] = "/XCL:";
constexpr char DATA_DIRECTORY_VARIABLE[] = "ZORVIK_DATA_DIR";

// An empty text becomes "/", the root, so parse rules out an empty current directory before
// calling this.
std::string withTrailingSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory.push_back('/');
    }
    return directory;
}

// The text handed to the system to enter `directory`: without its trailing
// "/", unless it is the root.
std::string directoryToEnter(const std::string& directory) {
    std::string path = directory;
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Strictly less, because the terminator needs a place too: 255 characters fit, 256 do not.
bool fitsDirectoryBuffer(const std::string& path) {
    return path.size() < DIRECTORY_BUFFER_SIZE;
}

// The low 16 bits of the decimal number at `text` (0 when no digit follows),
// computed digit by digit so that a long number cannot overflow.
uint16_t atomNumberAt(const char* text) {
    // Masking at each step keeps low at most 65535, so the next sum is at most 655359. "70000"
    // goes through 7, 70, 700 and 7000 to 70000 - 65536 = 4464.
    uint32_t low = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        low = (low * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFFu;
    }
    return static_cast<uint16_t>(low);
}

// The text of the atom named by "/XCL:" in the command line, if it can be read.
bool atomText(HostServices& services, const std::string& commandText, std::string* text) {
    size_t found = commandText.find(ATOM_SWITCH);
    if (found == std::string::npos) {
        return false;
    }
    uint16_t atom = atomNumberAt(commandText.c_str() + found + std::strlen(ATOM_SWITCH));
    char buffer[ATOM_TEXT_BUFFER_SIZE] = {};
    if (services.atomName(atom, buffer, sizeof buffer) == 0) {
        return false;
    }
    // Ends the text even if the service filled the whole buffer; assign would otherwise read past
    // it.
    buffer[sizeof buffer - 1] = '\0';
    text->assign(buffer);
    return true;
}

}  // namespace

CommandLine::CommandLine(int parseNow) : CommandLine(parseNow, HostServices::system()) {}

CommandLine::CommandLine(int parseNow, HostServices& services) : services_(services) {
    if (parseNow != 0) {
        parse();
    }
}

CommandLine::~CommandLine() = default;

void CommandLine::parse() {
    std::string directory;
    if (services_.currentDirectory(&directory) && !directory.empty()) {
        currentDirectory = withTrailingSlash(std::move(directory));
    } else {
        // Drops the value of an earlier parse, so that a stale directory is never entered on the
        // way back.
        currentDirectory.reset();
    }

    std::string commandText;
    if (!services_.commandLine(&commandText)) {
        commandText.clear();
    }
    std::string executable;
    if (!services_.executablePath(&executable)) {
        executable.clear();
    }

    std::string handedOver;
    const bool fromAtom = atomText(services_, commandText, &handedOver);
    const std::string& textToParse = fromAtom ? handedOver : commandText;

    // Keeps the separator itself: "C:\host\app.exe" gives "C:\host\", and "C:app.exe" gives "C:".
    size_t separator = executable.find_last_of("/\\:");
    if (separator != std::string::npos) {
        programDirectory = executable.substr(0, separator + 1);
    } else {
        programDirectory = currentDirectory;
    }

    std::string dataValue;
    if (services_.environmentVariable(DATA_DIRECTORY_VARIABLE, &dataValue)) {
        dataDirectory = withTrailingSlash(std::move(dataValue));
        // Trying the data directory is only safe when the way back is known.
        const bool canReturn = currentDirectory.has_value() &&
                               fitsDirectoryBuffer(directoryToEnter(*currentDirectory));
        // With no way back, the short circuit skips the attempt altogether and the directory
        // counts as not usable.
        if (!canReturn || enterDataDirectory() == 0) {
            dataDirectoryOk = 0;
        }
        if (canReturn) {
            returnToCurrentDirectory();
        }
    } else {
        dataDirectory = programDirectory;
    }

    // The first word is skipped in an atom's text just as in the command line. rest points into a
    // local text, not into arguments, so an onOption that changes arguments does not disturb the
    // parse.
    const char* rest = endOfFirstWord(textToParse.c_str());
    arguments = std::string(rest);
    parseText(rest);
}

bool CommandLine::enterDirectory(const std::string& directory) {
    std::string path = directoryToEnter(directory);
    if (path.empty() || !fitsDirectoryBuffer(path)) {
        return false;
    }
    return services_.changeDirectory(path.c_str());
}

int CommandLine::enterDataDirectory() {
    return dataDirectory.has_value() && enterDirectory(*dataDirectory) ? 1 : 0;
}

void CommandLine::returnToCurrentDirectory() {
    if (currentDirectory.has_value()) {
        (void)enterDirectory(*currentDirectory);
    }
}

}  // namespace zv::hostenv
