// CommandLine: the record of the host process's command line. It holds the
// host program's directory, the current directory, a data directory, the text
// of the arguments and the value of every option the transport knows.
//
// The parser understands switches introduced by "-" or "/" (a switch ends at
// white space or at the next "-" or "/" outside double quotes; the part before
// its first ":" is the name, the rest the value), double-quoted text, words,
// and response files named with "@". A host that cannot put its options on
// its own command line hands them over in a global atom named by "/XCL:<n>".
//
// A record is used by one thread at a time. parse() changes the process's
// current directory for a moment (to try the data directory) and changes it
// back before it returns; other threads' relative paths see that change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zv::hostenv {

class HostServices;

// Room for a directory text handed to the system to enter, terminator
// included. Longer texts are never cut: entering them fails.
inline constexpr size_t DIRECTORY_BUFFER_SIZE = 256;
// Room for the text of a global atom handed over with "/XCL:".
inline constexpr size_t ATOM_TEXT_BUFFER_SIZE = 1024;
// How deep response files may nest: a response file named inside the
// MAX_RESPONSE_FILE_DEPTH-th nested one is not opened.
inline constexpr int MAX_RESPONSE_FILE_DEPTH = 16;
// How many response files one outermost parseText reads at most, so that files
// naming each other (or themselves) several times cannot multiply the work
// without end.
inline constexpr int MAX_RESPONSE_FILES_PER_PARSE = 256;

class CommandLine {
  public:
    // An owned text: absent (the design's null) or a zero-terminated copy.
    using Text = std::optional<std::string>;

    // Every flag and text 0 or absent, dataDirectoryOk 1; parses at once when
    // parseNow is not 0. The platform is the real one.
    //
    // While the constructor runs, the record is a CommandLine and not yet a
    // subclass: a subclass that overrides onOption constructs with parseNow 0
    // and calls parse() itself.
    explicit CommandLine(int parseNow);
    // The same with the given services, which must outlive the record.
    CommandLine(int parseNow, HostServices& services);
    virtual ~CommandLine();

    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Records the current directory, the program directory and the data
    // directory (trying ZORVIK_DATA_DIR and coming back), takes the text to
    // parse (the command line, or the text of the "/XCL:" atom), keeps what
    // follows its first word in `arguments` and parses that.
    void parse();

    // Splits the zero-terminated `text` into tokens and handles each: switches
    // and words go to onOption, response files are read and parsed in turn
    // (nested at most MAX_RESPONSE_FILE_DEPTH deep). Stops before the next
    // token once stopParsing is not 0. A null text is taken as empty.
    void parseText(const char* text);

    // Stores one option. optionName is never null; optionValue is null for a
    // switch without ":", and a word comes with the empty name and the word
    // as value. Names are compared without regard to ASCII case. While
    // parseText calls it, tokenStart points at the token being handled.
    virtual void onOption(const char* optionName, const char* optionValue);

    // Makes dataDirectory the current directory (without its trailing "/",
    // unless it is the root). 1 on success, 0 when there is no data directory,
    // the text does not fit DIRECTORY_BUFFER_SIZE or the change fails.
    int enterDataDirectory();
    // Makes currentDirectory the current directory again; failures are
    // ignored, and nothing happens when it is absent.
    void returnToCurrentDirectory();

    // The fields, in the design's order. The transport's service thread reads
    // remoteMode, optionN, optionL and optionS.
    int remoteMode = 0;   // 1 once N, N2 or N3 came with a value
    int managerFlag = 0;  // 1 once MANAGER came
    Text optionN;         // N after the IPX rule, or the rewritten N2/N3 address
    Text optionN2;        // N2 after step 1 of the IPX rule
    Text optionN3;        // N3 after step 1 of the IPX rule
    Text optionL;
    Text optionR;
    Text programDirectory;  // the executable's directory with its trailing separator
    Text currentDirectory;  // at the start of parse, ending in "/"; absent if unknown
    Text optionS;
    Text optionUID;
    Text arguments;    // the parsed text from the end of its first word on
    int initFlag = 0;  // 1 once INIT came
    Text optionMN;
    Text optionGN;
    Text dataDirectory;       // ZORVIK_DATA_DIR with "/", else programDirectory; NDP replaces it
    int dataDirectoryOk = 1;  // 0 when ZORVIK_DATA_DIR could not be entered (or tried)
    // Start of the token being handled, inside the text being parsed; valid
    // only during onOption. Absent (null) when no token is being handled.
    const char* tokenStart = nullptr;
    int stopParsing = 0;         // set by a subclass to end parsing before the next token
    int responseFileFailed = 0;  // 1 once a response file could not be read

  private:
    bool enterDirectory(const std::string& directory);
    void handleResponseFile(const std::string& name);

    HostServices& services_;
    int parseTextDepth_ = 0;     // active parseText calls, this one included
    int responseFilesRead_ = 0;  // in the current outermost parseText
};

}  // namespace zv::hostenv
