/*
 * Reads process state through /proc and the C library and hands it back as a bool result plus an
 * output string. The command line is read whole, split at its zero bytes and passed to
 * joinCommandLine, which quotes and joins the pieces. On failure the public functions leave the
 * caller's string unchanged.
 */
#include "platform/process_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zv::platform {
namespace {

// White space as the C locale's isspace sees it; bytes of 0x80 and above are
// never white space.
bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool needsQuotes(const std::string& argument) {
    if (argument.empty()) {
        return true;
    }
    for (char c : argument) {
        if (c == '"' || isWhiteSpace(c)) {
            return true;
        }
    }
    return false;
}

// For example, -name=a b becomes -"name=a b", and say "hi" becomes "say ""hi""". An empty argument
// has the terminating zero as argument[0], so it matches no mark and becomes "".
void appendQuoted(const std::string& argument, std::string* text) {
    if (!needsQuotes(argument)) {
        text->append(argument);
        return;
    }
    size_t start = 0;
    if (argument[0] == '-' || argument[0] == '/' || argument[0] == '@') {
        text->push_back(argument[0]);  // the switch or response-file mark stays outside
        start = 1;
    }
    text->push_back('"');
    for (size_t i = start; i < argument.size(); ++i) {
        if (argument[i] == '"') {
            text->push_back('"');
        }
        text->push_back(argument[i]);
    }
    text->push_back('"');
}

// Reads until end of file because files under /proc report no usable size beforehand. After a read
// error content holds a partial text, so the result must be checked.
bool readWholeFile(const char* path, std::string* content) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    content->clear();
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            content->append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

}  // namespace

std::string joinCommandLine(const std::vector<std::string>& arguments) {
    std::string text;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) {
            text.push_back(' ');
        }
        appendQuoted(arguments[i], &text);
    }
    return text;
}

bool processCommandLine(std::string* text) {
    std::string raw;
    if (!readWholeFile("/proc/self/cmdline", &raw) || raw.empty()) {
        return false;
    }
    // Every argument, also the last and an empty one, ends with a zero byte.
    std::vector<std::string> arguments;
    size_t start = 0;
    // The bytes a, 0, 0 give "a" and then an empty argument. Text without a final zero is still
    // taken, up to the end of raw.
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        arguments.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    *text = joinCommandLine(arguments);
    return true;
}

bool currentDirectory(std::string* path) {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(&buffer[0], buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            *path = std::move(buffer);
            return true;
        }
        // Only ERANGE means the buffer was too small. Doubling from 256 reaches 1048576 after 12
        // steps; that size is tried too before giving up.
        if (errno != ERANGE || buffer.size() >= (1u << 20)) {
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool changeDirectory(const char* path) {
    return path != nullptr && chdir(path) == 0;
}

bool environmentVariable(const char* name, std::string* value) {
    if (name == nullptr) {
        return false;
    }
    // The text is copied out because a later change to the environment may invalidate getenv's
    // pointer. A variable set to nothing still counts as found.
    const char* found = std::getenv(name);
    if (found == nullptr) {
        return false;
    }
    *value = found;
    return true;
}

}  // namespace zv::platform
