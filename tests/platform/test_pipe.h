// A non-blocking pipe for thread queue tests, closed on scope exit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zv::platform {

// Owns both descriptors for its lifetime.
struct TestPipe {
    int readEnd = -1;
    int writeEnd = -1;
    // When pipe2 fails, both ends stay -1, so the destructor closes nothing.
    TestPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~TestPipe() {
        if (readEnd >= 0) {
            close(readEnd);
        }
        if (writeEnd >= 0) {
            close(writeEnd);
        }
    }
    // A copy would hold the same descriptors and close them a second time.
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;
    void put(char c) const { ASSERT_EQ(write(writeEnd, &c, 1), 1); }
};

}  // namespace zv::platform
