// Global atoms: the table, its reference counts and name rules, the trust
// checks on its directory, and sharing between processes through zvatom.
#include "platform/atoms.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/test_programs.h"

namespace zv::platform {
namespace {

// Points XDG_RUNTIME_DIR at a fresh private directory for each test, so no
// test touches a real table.
class AtomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime_ = old != nullptr;
        if (hadRuntime_) {
            // Copied at once, because the setenv below may invalidate the pointer that getenv
            // returned.
            oldRuntime_ = old;
        }
        char pattern[] = "/tmp/zvplatform-atoms-XXXXXX";
        // mkdtemp creates the directory with mode 0700 and writes its final name into pattern.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1), 0);
        // Only the path is worked out here. The directory does not exist yet, which lets a test
        // prepare it in its own way.
        tableDir_ = runtime_ + "/zvatoms";
    }
    void TearDown() override {
        // A variable that was unset must be unset again; setting it to an empty string would be a
        // different state for later tests.
        if (hadRuntime_) {
            setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        const std::string command = "rm -rf '" + runtime_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string nameOf(Atom atom, int bufferSize = 256) {
        std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1, '#');
        const uint32_t length = globalGetAtomName(atom, buffer.data(), bufferSize);
        return length == 0 ? std::string("<none>") : std::string(buffer.data(), length);
    }

    std::string runtime_;
    std::string tableDir_;
    std::string oldRuntime_;
    bool hadRuntime_ = false;
};

// The reference count runs 1, 2, 1, 0 through this test. The atom and its first spelling last
// until the second delete, after which lookup by number and by name both fail.
TEST_F(AtomTest, AddFindGetDeleteWithReferenceCounts) {
    const Atom atom = globalAddAtom("host.exe /N:A");
    ASSERT_GE(atom, 0xC000);
    EXPECT_EQ(nameOf(atom), "host.exe /N:A");
    EXPECT_EQ(globalFindAtom("HOST.EXE /n:a"), atom);  // ASCII case is ignored
    EXPECT_EQ(globalAddAtom("Host.Exe /N:A"), atom);   // one more reference, same atom
    EXPECT_EQ(nameOf(atom), "host.exe /N:A");          // the first spelling is kept
    EXPECT_EQ(globalDeleteAtom(atom), 0);
    EXPECT_EQ(nameOf(atom), "host.exe /N:A");  // one reference left
    EXPECT_EQ(globalDeleteAtom(atom), 0);
    EXPECT_EQ(nameOf(atom), "<none>");
    EXPECT_EQ(globalFindAtom("host.exe /N:A"), 0);
    EXPECT_EQ(globalDeleteAtom(atom), atom);  // failure returns the atom
}

TEST_F(AtomTest, NamesAreOneTo255Bytes) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"", false},
        {"x", true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
    };
    // Each accepted atom is deleted in its own turn, so every case starts from a table without
    // names left by an earlier one.
    for (const Case& c : cases) {
        const Atom atom = globalAddAtom(c.name.c_str());
        EXPECT_EQ(atom != 0, c.accepted) << c.name.size() << " bytes";
        if (atom != 0) {
            EXPECT_EQ(nameOf(atom), c.name);
            EXPECT_EQ(globalDeleteAtom(atom), 0);
        }
    }
    // A null name is reported as 0, the same result as a refused name.
    EXPECT_EQ(globalAddAtom(nullptr), 0);
    EXPECT_EQ(globalFindAtom(nullptr), 0);
}

TEST_F(AtomTest, OnlyAsciiCaseIsFolded) {
    // In UTF-8 the two letters differ in their second byte, 0x84 against 0xA4. Neither byte is
    // ASCII, so they are compared exactly, while "-Name" still matches "-NAME".
    const Atom upper = globalAddAtom("\xC3\x84-Name");  // "Ä-Name"
    const Atom lower = globalAddAtom("\xC3\xA4-name");  // "ä-name": another letter here
    ASSERT_NE(upper, 0);
    ASSERT_NE(lower, 0);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(globalFindAtom("\xC3\x84-NAME"), upper);
}

TEST_F(AtomTest, GetNameCutsToTheBuffer) {
    const Atom atom = globalAddAtom("abcdef");
    ASSERT_NE(atom, 0);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // The size includes the NUL: 4 leaves room for three characters, and 1 for the NUL alone,
    // which gives length 0 and an empty string.
    EXPECT_EQ(globalGetAtomName(atom, buffer, 4), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(globalGetAtomName(atom, buffer, 1), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(globalGetAtomName(atom, buffer, 0), 0u);
    EXPECT_EQ(globalGetAtomName(atom, nullptr, 8), 0u);
    // String atoms start at 0xC000, so a smaller number finds no name.
    EXPECT_EQ(globalGetAtomName(0x1234, buffer, 8), 0u);  // not a string atom
}

TEST_F(AtomTest, NumbersAreReusedFromTheLowestFree) {
    const Atom a = globalAddAtom("a");
    const Atom b = globalAddAtom("b");
    const Atom c = globalAddAtom("c");
    EXPECT_EQ(a, 0xC000);
    EXPECT_EQ(b, 0xC001);
    EXPECT_EQ(c, 0xC002);
    // Deleting the only reference to 0xC001 leaves a gap between two used numbers. The next add
    // must fill it instead of taking 0xC003, and c must keep its number.
    EXPECT_EQ(globalDeleteAtom(b), 0);
    EXPECT_EQ(globalAddAtom("d"), 0xC001);
    EXPECT_EQ(nameOf(c), "c");
}

TEST_F(AtomTest, TheTableIsPrivateToTheUser) {
    // The first add creates the directory and the table file, so it has to come before the two
    // stat calls.
    ASSERT_NE(globalAddAtom("private"), 0);
    struct stat status {};
    ASSERT_EQ(stat(tableDir_.c_str(), &status), 0);
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((tableDir_ + "/table").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(AtomTest, AnUntrustedDirectoryIsRefused) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture and get both paths as
        // arguments. An ASSERT inside one leaves only that lambda, not the test.
        void (*prepare)(const std::string& dir, const std::string& runtime);
    };
    const Case cases[] = {
        {"open to others",
         [](const std::string& dir, const std::string&) {
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             // mkdir's mode is reduced by the umask, which could take the extra bits away again;
             // chmod sets them exactly.
             ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
         }},
        {"a symbolic link",
         [](const std::string& dir, const std::string& runtime) {
             const std::string real = runtime + "/elsewhere";
             // The target is itself private to the user, so the link is the only thing left to
             // refuse.
             ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
             ASSERT_EQ(symlink(real.c_str(), dir.c_str()), 0);
         }},
        {"a plain file",
         [](const std::string& dir, const std::string&) {
             const int fd = open(dir.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             close(fd);
         }},
        {"another user's",
         [](const std::string& dir, const std::string&) {
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             // Giving a directory to another owner needs privileges, so the case is set up only
             // when running as root.
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
             } else {
                 // The skip returns from this lambda only. The loop below checks IsSkipped before
                 // it goes on to the expectations.
                 GTEST_SKIP() << "needs root to make a directory of another user";
             }
         }},
    };
    for (const Case& c : cases) {
        // Clears the previous case. Removing a symbolic link leaves its target, so the directory
        // behind it is named as well.
        const std::string command = "rm -rf '" + tableDir_ + "' '" + runtime_ + "/elsewhere'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        c.prepare(tableDir_, runtime_);
        if (IsSkipped()) {
            continue;
        }
        EXPECT_EQ(globalAddAtom("refused"), 0) << c.name;
        EXPECT_EQ(globalFindAtom("refused"), 0) << c.name;
    }
}

TEST_F(AtomTest, ACorruptTableFailsAndIsLeftAlone) {
    ASSERT_NE(globalAddAtom("kept"), 0);
    const std::string table = tableDir_ + "/table";
    // Overwrites the existing file in place, which keeps its 0600 mode; the refusal is then due to
    // the content and not to the permissions.
    const int fd = open(table.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Nine bytes are longer than the 8-byte header but do not begin with the table's magic.
    ASSERT_EQ(write(fd, "garbage!!", 9), 9);
    close(fd);
    EXPECT_EQ(globalAddAtom("new"), 0);
    EXPECT_EQ(globalFindAtom("kept"), 0);
    struct stat status {};
    ASSERT_EQ(stat(table.c_str(), &status), 0);
    // The size is still 9, so the failed add did not replace the damaged file with a new table.
    EXPECT_EQ(status.st_size, 9);
}

TEST_F(AtomTest, ARelativeRuntimeDirectoryIsIgnored) {
    // Falls back to /tmp/zvatoms-<uid>; a unique name keeps out of others' way.
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", "relative/place", 1), 0);
    // The process id keeps runs at the same time apart, as the fallback table is shared by all of
    // this user's processes.
    const std::string name = "zvplatform-test-" + std::to_string(getpid());
    const Atom atom = globalAddAtom(name.c_str());
    ASSERT_NE(atom, 0);
    struct stat status {};
    EXPECT_EQ(stat(("/tmp/zvatoms-" + std::to_string(geteuid())).c_str(), &status), 0);
    // This table lies outside the test's own directory, so TearDown does not remove it and the
    // reference has to be given back here.
    EXPECT_EQ(globalDeleteAtom(atom), 0);
    // Nothing may have been created below the current directory from the relative value.
    EXPECT_NE(stat("relative/place", &status), 0);
}

TEST_F(AtomTest, ThreadsAddingAtOnceGetConsistentAtoms) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    // Sized before the threads start and never resized, so each thread can append to its own inner
    // vector without a lock.
    std::vector<std::vector<Atom>> own(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                own[t].push_back(
                    globalAddAtom(("t" + std::to_string(t) + "-" + std::to_string(i)).c_str()));
                globalAddAtom("shared");
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<Atom> distinct;
    for (const auto& atoms : own) {
        for (Atom atom : atoms) {
            EXPECT_NE(atom, 0);
            distinct.insert(atom);
        }
    }
    // 4 threads with 25 names each must give 100 different numbers; a lost update between threads
    // could hand out one number twice.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
    const Atom shared = globalFindAtom("shared");
    ASSERT_NE(shared, 0);
    EXPECT_EQ(distinct.count(shared), 0u);
    // "shared" was added once per round, 100 times in all. Exactly 100 deletes must succeed, and
    // the next one must fail.
    for (int i = 0; i < kThreads * kEach; ++i) {
        ASSERT_EQ(globalDeleteAtom(shared), 0) << "reference " << i;
    }
    EXPECT_EQ(globalDeleteAtom(shared), shared);  // every reference counted, no more
}

// Runs zvatom with the arguments; returns its exit status, its output in *out.
int runZvatom(const std::vector<std::string>& arguments, std::string* out) {
    return test::runForOutput(test::installedProgramPath("zvatom"), arguments, out);
}

TEST_F(AtomTest, AChildProcessAddsAndTheParentReadsAndDeletes) {
    std::string out;
    ASSERT_EQ(runZvatom({"add", "host.exe /N:A -L:\"B c\""}, &out), 0);
    const unsigned long number = std::strtoul(out.c_str(), nullptr, 10);
    ASSERT_GE(number, 0xC000u);
    // strtoul stops quietly at the first character that is not a digit, so the whole output is
    // compared too: the decimal number and one newline.
    EXPECT_EQ(out, std::to_string(number) + "\n");
    const Atom atom = static_cast<Atom>(number);
    EXPECT_EQ(nameOf(atom), "host.exe /N:A -L:\"B c\"");
    // The child has already exited, yet its reference remains and the parent can release it:
    // references belong to the table, not to a process.
    EXPECT_EQ(globalDeleteAtom(atom), 0);
    // Exit status 1 reports an atom that no longer exists.
    EXPECT_EQ(runZvatom({"get", std::to_string(number)}, &out), 1);
    // And the other way round, with a hexadecimal atom on the tool's command line.
    const Atom mine = globalAddAtom("from the parent");
    char hex[16];
    // Gives text such as 0xC000, to show that the tool reads this form as well as decimal.
    std::snprintf(hex, sizeof hex, "0x%X", mine);
    ASSERT_EQ(runZvatom({"get", hex}, &out), 0);
    EXPECT_EQ(out, "from the parent\n");
    ASSERT_EQ(runZvatom({"delete", std::to_string(mine)}, &out), 0);
    EXPECT_EQ(globalFindAtom("from the parent"), 0);
}

// Status 2 stands for a malformed command line: a missing or extra argument, an unknown command,
// or a number that is not a usable atom. 70000, for instance, is above the 16-bit limit of 65535.
TEST_F(AtomTest, ZvatomRejectsBadUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"add"},
        {"get", "twelve"},
        {"get", "0"},
        {"get", "70000"},
        {"delete", "-5"},
        {"frobnicate", "1"},
        {"add", "a", "b"},
    };
    for (const auto& arguments : cases) {
        std::string out;
        EXPECT_EQ(runZvatom(arguments, &out), 2) << (arguments.empty() ? "" : arguments[0]);
    }
    std::string out;
    // The command line is well formed here, but the empty name is refused by the table, so the
    // status is 1 and not 2.
    EXPECT_EQ(runZvatom({"add", ""}, &out), 1);
}

}  // namespace
}  // namespace zv::platform
