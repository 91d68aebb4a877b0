// The built libkadzv32.so as a host sees it: its exported symbols, and
// tracing at load. Each load happens in a child process of its own, with its
// own environment and a scratch current directory, because the library reads
// its settings when it is loaded.
#include <dlfcn.h>
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/kadzv32.h"
#include "tests/trace/scratch_directory.h"

namespace {

using zv::testsupport::ScratchDirectory;

// The order matters for the version script test, which compares lists. The symbol table test
// compares sets and ignores it.
const char* const kExportsInOrder[] = {"ZVOpen", "ZVSend", "ZVReceive", "ZVGetConnectionInfo",
                                       "ZVClose"};

// The library under test: in ZV_TEST_LIB_DIR when the test runner sets it,
// else the one this test was built with.
std::string libraryPath() {
    // The variable is read at run time, so the same test program can check a library in another
    // place without being rebuilt.
    const char* dir = std::getenv("ZV_TEST_LIB_DIR");
    return dir != nullptr ? std::string(dir) + "/libkadzv32.so" : std::string(ZV_KADZV32_PATH);
}

std::string versionScriptPath() {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return source != nullptr ? std::string(source) + "/resources/kadzv32.map"
                             : std::string(ZV_VERSION_SCRIPT_PATH);
}

// Returns false and leaves content alone when the file cannot be opened. Binary mode keeps the
// bytes of the library as they are.
bool readFile(const std::string& path, std::string* content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    *content = text.str();
    return true;
}

// --- the dynamic symbol table ----------------------------------------------

uint64_t readLittleEndian(const std::string& image, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended where char is
        // signed. The bytes 34 12 with width 2 give 0x1234. An offset past the end makes at()
        // throw, so a truncated file fails the test instead of being read out of bounds.
        value |= uint64_t{static_cast<uint8_t>(image.at(offset + i))} << (8 * i);
    }
    return value;
}

struct DynamicSymbol {
    std::string name;
    unsigned type;
    unsigned binding;
    unsigned visibility;
};

// The defined symbols of an ELF64 little-endian file's .dynsym, in table
// order. Fails the test on a file it cannot read.
void definedDynamicSymbols(const std::string& image, std::vector<DynamicSymbol>* symbols) {
    // A failed ASSERT returns from this function alone, which is why it returns void, hands its
    // result out through a pointer and is called inside ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(image.compare(0, SELFMAG, ELFMAG), 0);
    ASSERT_EQ(image[EI_CLASS], ELFCLASS64);
    ASSERT_EQ(image[EI_DATA], ELFDATA2LSB);
    auto field = [&](size_t base, size_t offset, size_t width) {
        return readLittleEndian(image, base + offset, width);
    };
    uint64_t sectionTable = field(0, offsetof(Elf64_Ehdr, e_shoff), 8);
    uint64_t sectionSize = field(0, offsetof(Elf64_Ehdr, e_shentsize), 2);
    uint64_t sectionCount = field(0, offsetof(Elf64_Ehdr, e_shnum), 2);
    // Headers are stepped by the entry size the file states, not by sizeof(Elf64_Shdr).
    auto section = [&](uint64_t index, size_t offset, size_t width) {
        return field(sectionTable + index * sectionSize, offset, width);
    };
    for (uint64_t i = 0; i < sectionCount; ++i) {
        if (section(i, offsetof(Elf64_Shdr, sh_type), 4) != SHT_DYNSYM) {
            continue;
        }
        uint64_t table = section(i, offsetof(Elf64_Shdr, sh_offset), 8);
        uint64_t tableSize = section(i, offsetof(Elf64_Shdr, sh_size), 8);
        uint64_t entrySize = section(i, offsetof(Elf64_Shdr, sh_entsize), 8);
        // For a symbol table, sh_link is the index of the section that holds its names. The inner
        // call fetches that index and the outer one the file offset of the section.
        uint64_t strings = section(section(i, offsetof(Elf64_Shdr, sh_link), 4),
                                   offsetof(Elf64_Shdr, sh_offset), 8);
        // Besides guaranteeing that each field read below lies within its entry, this rules out an
        // entry size of 0, with which the loop would never advance.
        ASSERT_GE(entrySize, sizeof(Elf64_Sym));
        for (uint64_t entry = table; entry + entrySize <= table + tableSize; entry += entrySize) {
            uint64_t shndx = field(entry, offsetof(Elf64_Sym, st_shndx), 2);
            // An undefined symbol is one the library imports from elsewhere, so it is no export.
            // The reserved first entry of the table is skipped here too.
            if (shndx == SHN_UNDEF) {
                continue;
            }
            uint64_t info = field(entry, offsetof(Elf64_Sym, st_info), 1);
            uint64_t other = field(entry, offsetof(Elf64_Sym, st_other), 1);
            uint64_t nameOffset = field(entry, offsetof(Elf64_Sym, st_name), 4);
            // st_name is an offset into the string section; the name runs from there to its zero
            // byte.
            std::string name = image.c_str() + strings + nameOffset;
            if (name.empty()) {
                continue;  // section symbols carry no name
            }
            symbols->push_back({name, static_cast<unsigned>(ELF64_ST_TYPE(info)),
                                static_cast<unsigned>(ELF64_ST_BIND(info)),
                                static_cast<unsigned>(ELF64_ST_VISIBILITY(other))});
        }
        // The first .dynsym ends the search. Leaving the loop without having met one leads to the
        // failure below.
        return;
    }
    FAIL() << "no .dynsym section";
}

TEST(ExportList, TheLibraryExportsExactlyTheFiveFunctions) {
    std::string image;
    ASSERT_TRUE(readFile(libraryPath(), &image)) << libraryPath();
    std::vector<DynamicSymbol> symbols;
    ASSERT_NO_FATAL_FAILURE(definedDynamicSymbols(image, &symbols));

    std::set<std::string> exported;
    for (const DynamicSymbol& symbol : symbols) {
        // Local symbols are not visible to a host. What remains must be a function with default
        // visibility, so an exported variable or a stray helper fails the test.
        if (symbol.binding == STB_LOCAL) {
            continue;
        }
        EXPECT_EQ(symbol.type, STT_FUNC) << symbol.name;
        EXPECT_EQ(symbol.visibility, STV_DEFAULT) << symbol.name;
        exported.insert(symbol.name);
    }
    EXPECT_EQ(exported,
              std::set<std::string>(std::begin(kExportsInOrder), std::end(kExportsInOrder)));
}

TEST(ExportList, TheVersionScriptListsThemInOrdinalOrder) {
    std::string script;
    ASSERT_TRUE(readFile(versionScriptPath(), &script)) << versionScriptPath();
    size_t global = script.find("global:");
    size_t local = script.find("local:");
    ASSERT_NE(global, std::string::npos);
    ASSERT_NE(local, std::string::npos);
    ASSERT_LT(global, local);
    // 7 is the length of "global:", so the cut begins just after that word and ends just before
    // "local:".
    std::istringstream names(script.substr(global + 7, local - global - 7));
    std::vector<std::string> listed;
    std::string word;
    while (names >> word) {
        // Splitting at white space expects each name to carry its semicolon: "ZVOpen;" becomes
        // "ZVOpen". A comment or a space before a semicolon in that part of the script would fail
        // here.
        ASSERT_EQ(word.back(), ';') << word;
        listed.push_back(word.substr(0, word.size() - 1));
    }
    EXPECT_EQ(listed,
              std::vector<std::string>(std::begin(kExportsInOrder), std::end(kExportsInOrder)));
    // The search is for this exact layout, with a line break and four spaces, so reindenting the
    // script breaks the test.
    EXPECT_NE(script.find("local:\n    *;"), std::string::npos) << "everything else is local";
}

// --- loading in a child process ---------------------------------------------

struct Api {
    // dlsym returns untyped addresses, so nothing checks these signatures against the header; a
    // change to a function there has to be repeated here.
    int32_t (*open)(const char*, const char*, int32_t);
    int32_t (*send)(const void*, uint32_t);
    int32_t (*receive)(void*, uint32_t);
    int32_t (*connectionInfo)(char*, int32_t*);
    int32_t (*close)();
};

using Environment = std::map<std::string, std::optional<std::string>>;

struct ChildRun {
    // pid stays -1 if the child was never started. The trace file tests need it later to work out
    // the name of the child's file.
    pid_t pid = -1;
    // 0 means that the child reached its end, even if it found failures; those are in the text
    // below. It is -1 when the child was not started or was ended by a signal.
    int exitCode = -1;
    std::string failures;  // what the child found wrong, one line each
    std::string errors;    // the child's standard error
};

// In a child: sets the environment, changes into directory, loads the
// library, runs body (which appends failures to its text) and ends. The
// child's standard error goes to a file outside directory.
ChildRun runWithLibrary(const std::string& directory, const Environment& environment,
                        const std::function<void(const Api&, std::string*)>& body) {
    ChildRun run;
    // A directory of its own keeps the error file out of the one under test, whose entries the
    // callers compare exactly.
    ScratchDirectory errorDirectory;
    const std::string errorPath = errorDirectory.path() + "/stderr";
    int failurePipe[2];
    if (!errorDirectory.valid() || pipe(failurePipe) != 0) {
        run.failures = "no scratch directory or pipe";
        return run;
    }
    // Output still buffered at the fork would exist in both processes and could be written twice,
    // so it is flushed first.
    fflush(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        close(failurePipe[0]);
        std::string failures;
        // Redirected before dlopen, because a malformed setting is reported while the library
        // loads.
        if (freopen(errorPath.c_str(), "w", stderr) == nullptr) {
            failures += "no standard error file\n";
        }
        // A variable without a value is removed, so that one inherited from the test runner cannot
        // decide the case. This has to come before dlopen, which is when the library reads its
        // settings.
        for (const auto& [name, value] : environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // From here on relative paths start in the scratch directory, where the trace files are
        // expected. The library's own path must therefore be absolute.
        if (chdir(directory.c_str()) != 0) {
            failures += "chdir failed\n";
        }
        // RTLD_NOW resolves the library's function references at once, so an unresolved one is
        // reported by dlerror here and does not end the child in the middle of a call.
        void* library = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failures += std::string("dlopen: ") + dlerror() + "\n";
        } else {
            Api api;
            api.open = reinterpret_cast<decltype(api.open)>(dlsym(library, "ZVOpen"));
            api.send = reinterpret_cast<decltype(api.send)>(dlsym(library, "ZVSend"));
            api.receive = reinterpret_cast<decltype(api.receive)>(dlsym(library, "ZVReceive"));
            api.connectionInfo = reinterpret_cast<decltype(api.connectionInfo)>(
                dlsym(library, "ZVGetConnectionInfo"));
            api.close = reinterpret_cast<decltype(api.close)>(dlsym(library, "ZVClose"));
            // The body runs only when all five pointers are set, so it can call them unchecked.
            if (!api.open || !api.send || !api.receive || !api.connectionInfo || !api.close) {
                failures += "a function is missing\n";
            } else {
                body(api, &failures);
            }
        }
        // _exit does not flush stdio buffers, so standard error is flushed by hand before the
        // parent reads its file.
        fflush(stderr);
        ssize_t ignored = write(failurePipe[1], failures.data(), failures.size());
        (void)ignored;
        // _exit skips the exit handlers and static destructors copied from the test program, and
        // keeps the child from going on to run tests itself. The library is not unloaded first.
        _exit(0);
    }
    // The parent has to give up its copy of the write end; otherwise the read loop below would
    // never see the end of the pipe.
    close(failurePipe[1]);
    if (run.pid < 0) {
        run.failures = "fork failed";
        close(failurePipe[0]);
        return run;
    }
    char chunk[4096];
    ssize_t got;
    // The pipe is drained before waitpid. Waiting first could deadlock: a child whose report fills
    // the pipe blocks in write and never ends.
    while ((got = read(failurePipe[0], chunk, sizeof chunk)) > 0) {
        run.failures.append(chunk, static_cast<size_t>(got));
    }
    close(failurePipe[0]);
    int status = 0;
    waitpid(run.pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The file is read while errorDirectory is still in scope.
    readFile(errorPath, &run.errors);
    return run;
}

// Used in place of EXPECT_EQ inside the child, where a gtest failure would be recorded in the
// child's copy of the test program and lost with it. Text added to failures reaches the parent
// through the pipe.
void expectEqual(std::string* failures, const char* what, long got, long expected) {
    if (got != expected) {
        *failures += std::string(what) + " gave " + std::to_string(got) + ", expected " +
                     std::to_string(expected) + "\n";
    }
}

// Calls the functions that need no messaging library in the state the library
// has after load: nothing is open, so each reports so (the connection's own
// tests cover the rest).
void callEveryFunction(const Api& api, std::string* failures) {
    char text[1024];
    // Filled without a terminator, so the length of 0 checked below proves that the call wrote one
    // at the start. strnlen keeps the check inside the buffer if it did not.
    std::memset(text, 'x', sizeof text);
    int32_t remote = 9;
    expectEqual(failures, "ZVGetConnectionInfo", api.connectionInfo(text, &remote),
                TRANSP_ERROR_CLOSED);
    expectEqual(failures, "connection text length", static_cast<long>(strnlen(text, 1024)), 0);
    expectEqual(failures, "remote flag", remote, 0);
    expectEqual(failures, "ZVClose", api.close(), 0);
    // The repeated call after ZVClose gives the trace file three records in a known order, which
    // TracingAtLoad compares as a whole.
    expectEqual(failures, "ZVGetConnectionInfo again", api.connectionInfo(text, &remote),
                TRANSP_ERROR_CLOSED);
}

// The number is the child's process id in upper-case hex, padded to at least five digits: 4660
// gives GLTCOM01234.TRC. A larger id takes more digits and is not cut.
std::string comFileOf(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "GLTCOM%05lX.TRC", static_cast<unsigned long>(pid));
    return name;
}

const char kInfoFailed[] = "\n\n>ZVGetConnectionInfo failed. Rc = TRANSP_ERROR_CLOSED\n";
const char kCloseSucceeded[] = "\n\n>ZVClose succeeded.\n";

struct TracingCase {
    const char* name;
    // No value means that the variable is unset, which is a different case from an empty string.
    std::optional<std::string> trace;
    std::optional<std::string> dump;
    bool traceFileExpected;
    const char* reported;  // text on standard error, or nullptr for none
};

// Listed by its case name, not by its bytes.
void PrintTo(const TracingCase& c, std::ostream* out) {
    *out << c.name;
}

class TracingAtLoad : public ::testing::TestWithParam<TracingCase> {};

TEST_P(TracingAtLoad, DecidesWhetherTraceFilesAppear) {
    const TracingCase& c = GetParam();
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.valid());
    ChildRun run =
        runWithLibrary(scratch.path(), {{"ZORVIK_TRACE", c.trace}, {"ZORVIK_TRACE_DUMP", c.dump}},
                       callEveryFunction);
    // Checked first and fatally, since the files of a child that died early would say nothing
    // about the settings.
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.failures, "");
    if (c.reported != nullptr) {
        EXPECT_NE(run.errors.find(c.reported), std::string::npos) << run.errors;
    } else {
        // This also rules out a report about ZORVIK_TRACE_DUMP, whose name begins with the same
        // text.
        EXPECT_EQ(run.errors.find("ZORVIK_TRACE"), std::string::npos) << run.errors;
    }
    if (!c.traceFileExpected) {
        EXPECT_TRUE(scratch.entries().empty()) << "tracing off creates no file";
        return;
    }
    // All three calls write to the general file, in call order.
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{comFileOf(run.pid)});
    std::string content;
    ASSERT_TRUE(scratch.read(comFileOf(run.pid), &content));
    EXPECT_EQ(content, std::string(kInfoFailed) + kCloseSucceeded + kInfoFailed);
}

// The two settings are judged separately. A dump limit alone creates no file, and a malformed one
// is reported while tracing stays on. A malformed ZORVIK_TRACE leaves tracing off. A report quotes
// the name and the rejected value.
INSTANTIATE_TEST_SUITE_P(
    Cases, TracingAtLoad,
    ::testing::Values(
        TracingCase{"Unset", std::nullopt, std::nullopt, false, nullptr},
        TracingCase{"UnsetWithDumpLimit", std::nullopt, std::string("64"), false, nullptr},
        TracingCase{"Zero", std::string("0"), std::string("64"), false, nullptr},
        TracingCase{"Empty", std::string(""), std::nullopt, false, nullptr},
        TracingCase{"On", std::string("1"), std::nullopt, true, nullptr},
        TracingCase{"OnInHex", std::string("0x1"), std::string("0x10"), true, nullptr},
        TracingCase{"MalformedIsReportedAndLeavesTracingOff", std::string("yes"), std::nullopt,
                    false, "ZORVIK_TRACE=\"yes\""},
        TracingCase{"MalformedDumpIsReportedTracingStaysOn", std::string("1"),
                    std::string("16 bytes"), true, "ZORVIK_TRACE_DUMP=\"16 bytes\""}),
    [](const ::testing::TestParamInfo<TracingCase>& info) { return info.param.name; });

TEST(TracingAtLoad, TwoProcessesWriteTwoFiles) {
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.valid());
    auto infoOnce = [](const Api& api, std::string* failures) {
        char text[1024];
        int32_t remote = 0;
        expectEqual(failures, "ZVGetConnectionInfo", api.connectionInfo(text, &remote),
                    TRANSP_ERROR_CLOSED);
    };
    Environment on = {{"ZORVIK_TRACE", std::string("1")}};
    ChildRun first = runWithLibrary(scratch.path(), on, infoOnce);
    // runWithLibrary waits for its child, so the second process starts after the first has ended
    // and finds its file in the shared directory. It must add its own file and leave the other as
    // it was.
    ChildRun second = runWithLibrary(scratch.path(), on, infoOnce);
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.failures + second.failures, "");
    // The file names differ only by process id, so the rest of the test needs two different ones.
    ASSERT_NE(first.pid, second.pid);
    std::vector<std::string> expected = {comFileOf(first.pid), comFileOf(second.pid)};
    // Process ids need not rise from one child to the next, so the names are sorted before they
    // are compared with the listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch.entries(), expected);
    for (pid_t pid : {first.pid, second.pid}) {
        std::string content;
        ASSERT_TRUE(scratch.read(comFileOf(pid), &content));
        EXPECT_EQ(content, kInfoFailed);
    }
}

}  // namespace
