// Formatting and appending trace records.
#include "trace/trace_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"

namespace zv::trace {

namespace {

constexpr size_t NAME_BUFFER_SIZE = 256;
constexpr uint32_t DUMP_LIMIT_MASK = 0xFFFF;
constexpr uint32_t BYTES_PER_LINE = 16;

const char* fileNameFormat(uint32_t fileKind) {
    switch (fileKind & 0xFFFF) {
        case TRACE_COM:
            return "GLTCOM%05lX.TRC";
        case TRACE_SND:
            return "GLTSND%05lX.TRC";
        case TRACE_RCV:
            return "GLTRCV%05lX.TRC";
        default:
            return nullptr;
    }
}

template <class Value>
void appendFormatted(std::string* out, const char* format, Value value) {
    char piece[32];
    int written = std::snprintf(piece, sizeof piece, format, value);
    if (written > 0) {
        out->append(piece, static_cast<size_t>(written));
    }
}

}  // namespace

std::string traceFileName(uint32_t fileKind, uint32_t processId) {
    char name[NAME_BUFFER_SIZE] = {};
    const char* format = fileNameFormat(fileKind);
    if (format != nullptr) {
        std::snprintf(name, sizeof name, format, static_cast<unsigned long>(processId));
    }
    return name;
}

std::string formatTraceRecord(const char* message, const void* data, uint32_t length, uint32_t id,
                              int32_t dumpLimit) {
    std::string record = "\n\n>";
    record += message != nullptr ? message : "";
    record += '\n';
    if (data == nullptr) {
        return record;
    }
    appendFormatted(&record, " id = %010lu\n", static_cast<unsigned long>(id));
    uint32_t limit = static_cast<uint32_t>(dumpLimit) & DUMP_LIMIT_MASK;
    uint32_t count = length < limit ? length : limit;
    appendFormatted(&record, "minlen = %d\n", static_cast<int>(count));

    static const char kHex[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const uint8_t*>(data);
    record.reserve(record.size() + size_t{count} * 3 + 2);
    for (uint32_t i = 0; i < count; ++i) {
        record += kHex[bytes[i] >> 4];
        record += kHex[bytes[i] & 0x0F];
        record += i % BYTES_PER_LINE == BYTES_PER_LINE - 1 ? '\n' : ' ';
    }
    record += "\n\n";
    return record;
}

namespace {

int openTraceFile(const char* name) {
    // No symlink is followed and nothing but a plain file of our own with one
    // name is appended to: the current directory may be one that others can
    // write to, and a dump can hold what the console user types. O_NONBLOCK
    // keeps a FIFO planted under the name from blocking the call; it has no
    // effect on a regular file. A new file is readable by its owner only.
    int fd =
        ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               TRACE_FILE_MODE);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

void writeTrace(uint32_t fileKind, const char* message, const void* data, uint32_t length,
                uint32_t id, int32_t dumpLimit) {
    std::string name = traceFileName(fileKind, platform::processId());
    if (name.empty()) {
        return;
    }
    int fd = openTraceFile(name.c_str());
    if (fd < 0) {
        return;
    }
    // One write per record (O_APPEND), so records of two threads do not
    // interleave inside each other.
    (void)writeAll(fd, formatTraceRecord(message, data, length, id, dumpLimit));
    ::close(fd);
}

}  // namespace zv::trace
