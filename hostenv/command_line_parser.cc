// CommandLine::parseText and the response files it reads.
#include <cstring>

#include "hostenv/command_line.h"
#include "hostenv/host_services.h"
#include "hostenv/token_scanner.h"

namespace zv::hostenv {
namespace {

// Counts one active parseText call for as long as it runs.
class DepthScope {
  public:
    explicit DepthScope(int* depth) : depth_(depth) { ++*depth_; }
    // Runs on every way out of parseText, an exception from onOption included, so the depth cannot
    // stay raised.
    ~DepthScope() { --*depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

  private:
    int* depth_;
};

void switchToOption(CommandLine* record, const std::string& token) {
    // Only the first colon splits: "L:a:b" gives the name "L" and the value "a:b". "L:" gives an
    // empty value, not a null one.
    size_t colon = token.find(':');
    if (colon == std::string::npos) {
        record->onOption(token.c_str(), nullptr);
        return;
    }
    std::string name = token.substr(0, colon);
    record->onOption(name.c_str(), token.c_str() + colon + 1);
}

}  // namespace

void CommandLine::parseText(const char* text) {
    if (text == nullptr) {
        return;
    }
    // Nested calls share the outermost call's count, so the limit holds for the whole tree of
    // files.
    if (parseTextDepth_ == 0) {
        responseFilesRead_ = 0;
    }
    DepthScope depth(&parseTextDepth_);
    // A nested call leaves tokenStart where its caller's token began, and the
    // outermost call leaves it null: it never points into a released text.
    const char* const enclosingToken = tokenStart;

    std::string token;
    token.reserve(std::strlen(text) + 1);
    const char* p = text;
    // Each nesting level tests stopParsing, so a stop set inside a response file also ends the
    // texts around it. Nothing here clears it.
    while (stopParsing == 0 && *p != '\0') {
        if (isCommandLineSpace(*p)) {
            ++p;
            continue;
        }
        // Set before the introducing character is skipped, so it points at the "-", "/" or "@"
        // itself.
        tokenStart = p;
        TokenKind kind = TokenKind::WORD;
        if (*p == '-' || *p == '/') {
            kind = TokenKind::SWITCH;
            ++p;
        } else if (*p == '@') {
            kind = TokenKind::RESPONSE_FILE;
            ++p;
        }
        token.clear();
        p = collectToken(p, kind, &token);

        switch (kind) {
            case TokenKind::SWITCH:
                switchToOption(this, token);
                break;
            case TokenKind::RESPONSE_FILE:
                handleResponseFile(token);
                break;
            case TokenKind::WORD:
                onOption("", token.c_str());
                break;
        }
    }
    tokenStart = enclosingToken;
}

void CommandLine::handleResponseFile(const std::string& name) {
    // The outermost text runs at depth 1, so the sixteenth nested file runs at 17 and opens no
    // other. A refusal only sets the flag, and parsing goes on with the next token.
    if (parseTextDepth_ > MAX_RESPONSE_FILE_DEPTH ||
        responseFilesRead_ >= MAX_RESPONSE_FILES_PER_PARSE) {
        responseFileFailed = 1;
        return;
    }
    std::string content;
    if (services_.readResponseFile(name.c_str(), &content) != ResponseFileStatus::READ) {
        responseFileFailed = 1;
        return;
    }
    // Counted before the nested parse, so files named inside this one already see it. A failed
    // read is not counted.
    ++responseFilesRead_;
    content.resize(std::strlen(content.c_str()));  // a zero byte ends the text
    // Done before tokens are split, so tabs and line breaks inside double quotes become spaces
    // too.
    for (char& c : content) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    parseText(content.c_str());
}

}  // namespace zv::hostenv
