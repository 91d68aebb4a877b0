// Formatting and appending trace records.
#include "trace/trace_writer.h"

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

void writeTrace(uint32_t fileKind, const char* message, const void* data, uint32_t length,
                uint32_t id, int32_t dumpLimit) {
    std::string name = traceFileName(fileKind, platform::processId());
    if (name.empty()) {
        return;
    }
    // "e": the descriptor is not inherited by programs the host starts while
    // the record is being written.
    std::FILE* file = std::fopen(name.c_str(), "a+e");
    if (file == nullptr) {
        return;
    }
    std::string record = formatTraceRecord(message, data, length, id, dumpLimit);
    // A buffer as large as the record makes the close write it in one piece.
    std::setvbuf(file, nullptr, _IOFBF, record.size() + 1);
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
}

}  // namespace zv::trace
