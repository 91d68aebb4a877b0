/*
 * Runs a loop that reads a command line, moves packets through the loaded transport or the bare
 * socket, and prints one answer line. The transport commands share one status, where 0 means
 * success and ends in the common answer at the bottom of the loop; commands that report CPU time
 * or use the bare socket answer themselves and continue. A failed command does not end the loop;
 * end of input does.
 */
#include "bench/transport/bench_child.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/transport/bare_stream.h"
#include "bench/transport/bench_packets.h"
#include "tests/host/host_library.h"

namespace zv::bench {
namespace {

// The flush matters when standard output is a pipe: the line would otherwise stay in the buffer
// while the other side waits for it.
void answer(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// User plus system time of all threads in the process, so threads the transport runs here are
// counted too.
uint64_t cpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One packet into buffer, passing over keep-alives; its length, or 0 with
// *status set on failure.
uint32_t receivePacket(const testhost::TransportApi& api, std::vector<uint8_t>* buffer,
                       int32_t* status) {
    // The length field is cleared before each receive because a keep-alive brings only bytes 0 and
    // 1. After a 65536-byte packet (00 00 01 00), the old byte 2 would make a keep-alive read as
    // length 65536.
    for (;;) {
        (*buffer)[0] = (*buffer)[1] = (*buffer)[2] = (*buffer)[3] = 0;
        *status = api.receive(buffer->data(), static_cast<uint32_t>(buffer->size()));
        if (*status != 0) {
            return 0;
        }
        const uint32_t length = benchPacketLength(buffer->data());
        if (length >= 8 && length <= buffer->size()) {
            return length;
        }
    }
}

}  // namespace

int runChild(int argc, char** argv) {
    std::string library = testhost::defaultTransportPath();
    int socket = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("lib=", 0) == 0)
            library = word.substr(4);
        if (word.rfind("sock=", 0) == 0)
            socket = std::atoi(word.c_str() + 5);
    }
    testhost::TransportApi api;
    std::string error;
    if (!testhost::loadTransport(library, &api, &error)) {
        answer("error load " + error);
        return 3;
    }
    std::vector<uint8_t> buffer(kMaxBenchPacket);
    // One reader serves all commands, since it may have read ahead bytes that belong to the next
    // one.
    FramedReader reader(socket);
    std::string line;
    while (std::getline(std::cin, line)) {
        // "echo 100" splits into "echo" and count 100; without a space the whole line is the
        // command and count is 0.
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        const unsigned long count = std::strtoul(argument.c_str(), nullptr, 10);
        int32_t status = 0;
        if (command == "open") {
            status = api.open(argument.c_str(), "", 0);
        } else if (command == "close") {
            status = api.close();
        } else if (command == "echo") {
            const uint64_t before = cpuMicroseconds();
            for (unsigned long i = 0; i < count && status == 0; ++i) {
                const uint32_t length = receivePacket(api, &buffer, &status);
                if (status == 0)
                    status = api.send(buffer.data(), length);
            }
            // Only success answers here; a failed echo falls through to the common error answer.
            if (status == 0) {
                answer("ok cpu_us=" + std::to_string(cpuMicroseconds() - before));
                continue;
            }
        } else if (command == "sink") {
            for (unsigned long i = 0; i < count && status == 0; ++i) {
                receivePacket(api, &buffer, &status);
            }
            // Sent once all packets are in, this tells the partner that the sink has finished.
            const std::vector<uint8_t> done = benchPacket(8);
            if (status == 0)
                status = api.send(done.data(), static_cast<uint32_t>(done.size()));
        } else if (command == "idle") {
            const uint64_t before = cpuMicroseconds();
            // This thread sleeps, so the figure is mostly what other threads of the process use.
            std::this_thread::sleep_for(std::chrono::milliseconds(count));
            answer("ok cpu_us=" + std::to_string(cpuMicroseconds() - before));
            continue;
        } else if (command == "becho" || command == "bsink") {
            const bool echo = command == "becho";
            const uint64_t before = cpuMicroseconds();
            bool ok = true;
            for (unsigned long i = 0; i < count && ok; ++i) {
                uint32_t length = 0;
                // For bsink the write is skipped and ok depends on the read alone.
                ok = reader.next(&buffer, &length) &&
                     (!echo || writeAll(socket, buffer.data(), length));
            }
            if (ok && !echo) {
                const std::vector<uint8_t> done = benchPacket(8);
                ok = writeAll(socket, done.data(), done.size());
            }
            answer(ok ? "ok cpu_us=" + std::to_string(cpuMicroseconds() - before)
                      : "error bare stream");
            continue;
        } else {
            answer("error unknown command");
            continue;
        }
        answer(status == 0 ? "ok" : std::string("error ") + testhost::statusName(status));
    }
    return 0;
}

}  // namespace zv::bench
