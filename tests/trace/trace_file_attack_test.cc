// Trace files in a directory that another user can write to: what that user
// plants under the trace file's name (a symlink, a file of their own, a FIFO,
// a hard link) never makes the host append its records elsewhere, and a new
// trace file is not readable by anyone but its owner. The other user is a
// real one made for the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "tests/trace/scratch_directory.h"
#include "tests/trace/second_user.h"
#include "trace/trace_writer.h"

namespace {

using zv::testsupport::ScratchDirectory;
using zv::testsupport::SecondUser;
using zv::trace::TRACE_COM;
using zv::trace::traceFileName;
using zv::trace::writeTrace;

const char kPrecious[] = "the victim's own data\n";

// Paths handed to the other user's process, built before it forks.
struct Paths {
    std::string traceName;  // relative to the shared directory (the current one)
    std::string precious;   // the victim's file, in a directory of the victim's only
    std::string missing;    // a path in that directory where nothing is
};

int plantSymlinkToPrecious(const void* context) {
    const auto* paths = static_cast<const Paths*>(context);
    return ::symlink(paths->precious.c_str(), paths->traceName.c_str()) == 0 ? 0 : 1;
}

int plantDanglingSymlink(const void* context) {
    const auto* paths = static_cast<const Paths*>(context);
    return ::symlink(paths->missing.c_str(), paths->traceName.c_str()) == 0 ? 0 : 1;
}

int plantOwnFile(const void* context) {
    const auto* paths = static_cast<const Paths*>(context);
    int fd = ::open(paths->traceName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return 1;
    }
    bool ok = ::fchmod(fd, 0666) == 0;
    ::close(fd);
    return ok ? 0 : 1;
}

int plantFifo(const void* context) {
    const auto* paths = static_cast<const Paths*>(context);
    return ::mkfifo(paths->traceName.c_str(), 0666) == 0 &&
                   ::chmod(paths->traceName.c_str(), 0666) == 0
               ? 0
               : 1;
}

// 0 when the trace file cannot be opened for reading for lack of permission.
int tryToRead(const void* context) {
    const auto* paths = static_cast<const Paths*>(context);
    int fd = ::open(paths->traceName.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    return errno == EACCES ? 0 : 2;
}

std::string contentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class TraceFileAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!user_.valid()) {
            GTEST_SKIP() << user_.why();
        }
        ASSERT_TRUE(scratch_.enter());
        // Shared with the other user, and without the sticky bit, so the
        // kernel's protection of symlinks in sticky directories plays no part.
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
        const std::string privateDirectory = scratch_.path() + "/private";
        ASSERT_EQ(::mkdir(privateDirectory.c_str(), 0700), 0);
        paths_.traceName = traceFileName(TRACE_COM, zv::platform::processId());
        paths_.precious = privateDirectory + "/precious";
        paths_.missing = privateDirectory + "/created-through-the-link";
        std::ofstream(paths_.precious) << kPrecious;
        ASSERT_EQ(::chmod(paths_.precious.c_str(), 0600), 0);
    }

    void writeRecords() {
        const char keystrokes[] = "secret";
        writeTrace(TRACE_COM, "ZVOpen succeeded.", nullptr, 0, 0, 0);
        writeTrace(TRACE_COM, "dump", keystrokes, sizeof keystrokes, 1, 0xFFFF);
    }

    SecondUser user_;
    ScratchDirectory scratch_;
    Paths paths_;
};

TEST_F(TraceFileAttack, ASymlinkToTheVictimsFileIsNotFollowed) {
    ASSERT_EQ(user_.run(plantSymlinkToPrecious, &paths_), 0);
    writeRecords();
    EXPECT_EQ(contentOf(paths_.precious), kPrecious);
    struct stat info;
    ASSERT_EQ(::lstat(paths_.traceName.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the planted link was replaced";
}

TEST_F(TraceFileAttack, ADanglingSymlinkCreatesNothingWhereItPoints) {
    ASSERT_EQ(user_.run(plantDanglingSymlink, &paths_), 0);
    writeRecords();
    struct stat info;
    EXPECT_NE(::lstat(paths_.missing.c_str(), &info), 0) << "a file was made through the link";
}

TEST_F(TraceFileAttack, AFileOfAnotherUserIsNotAppendedTo) {
    ASSERT_EQ(user_.run(plantOwnFile, &paths_), 0);
    writeRecords();
    EXPECT_EQ(contentOf(paths_.traceName), "");
}

TEST_F(TraceFileAttack, AFifoIsNotWrittenTo) {
    ASSERT_EQ(user_.run(plantFifo, &paths_), 0);
    // The other user's reader end: the open for writing would not block then,
    // and whatever was written would arrive here.
    int reader = ::open(paths_.traceName.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    writeRecords();
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "a record went into the FIFO";
    ::close(reader);
}

TEST_F(TraceFileAttack, AHardLinkToTheVictimsFileIsNotAppendedTo) {
    // Where the kernel lets a user link a file they do not own
    // (fs.protected_hardlinks=0), the link looks like a file of the victim.
    ASSERT_EQ(::link(paths_.precious.c_str(), paths_.traceName.c_str()), 0);
    writeRecords();
    EXPECT_EQ(contentOf(paths_.precious), kPrecious);
}

TEST_F(TraceFileAttack, ANewTraceFileIsTheOwnersOnly) {
    const mode_t previous = ::umask(0);
    writeRecords();
    ::umask(previous);
    struct stat info;
    ASSERT_EQ(::lstat(paths_.traceName.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_NE(contentOf(paths_.traceName).find("73 65 63 72 65 74"), std::string::npos);
    EXPECT_EQ(user_.run(tryToRead, &paths_), 0) << "the other user could read the dump";
}

}  // namespace
