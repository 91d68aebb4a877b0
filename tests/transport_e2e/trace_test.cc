// Trace files of two hosts exchanging packets: the records of ZVOpen, ZVSend,
// ZVReceive, ZVGetConnectionInfo and ZVClose, with their dumps, each in the
// file of its kind named by the process id, in the process's directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_process.h"

namespace zv::e2e {
namespace {

// Byte 5 is 0x20, not '$', so P1 travels plain and its dump on both sides shows these very bytes.
const std::string P1 =
    "2800"
    "5031002021"
    "2122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40";
// Qualifies for compression: the first two bytes, 28 00, read 40, which is its length, and byte 5
// is 0x24, '$'. The sender's dump therefore differs from the receiver's.
const std::string P2 =
    "280050320024"
    "6162636162636162636162636162636162636162636162636162636162636162"
    "6361";
// 30 bytes; byte 5 is not '$', so it travels plain.
const std::string P3 =
    "1E0050330023"
    "4142434445464748494A4B4C4D4E4F505152535455565758";
// Shorter than the shortest packet (P3, 30 bytes), so each plain dump is cut off; not a multiple
// of 16, so the cut falls inside a dump line.
const int kDumpLimit = 24;

// Two digits make one byte; testing i + 1 drops an odd last digit and keeps an empty string from
// underflowing.
std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A record as the trace files hold it (the writer's documented format).
std::string record(const std::string& message) {
    return "\n\n>" + message + "\n";
}

// A record followed by its id, the count of dumped bytes and the bytes in hex. The caller keeps
// shown within data.size(), as the loop does not check it. With shown = 24 the first 16 bytes fill
// a line, the other 8 each end in a space, and two newlines close the record.
std::string dumpRecord(const std::string& message, uint32_t id, const std::vector<uint8_t>& data,
                       size_t shown) {
    char line[64];
    std::snprintf(line, sizeof line, " id = %010u\nminlen = %zu\n", id, shown);
    std::string text = record(message) + line;
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(line, sizeof line, i % 16 == 15 ? "%02X\n" : "%02X ", data[i]);
        text += line;
    }
    return text + "\n\n";
}

// The process id is padded to at least five uppercase hex digits: 4660 gives 01234.
std::string traceFile(const std::string& directory, const char* kind, int pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/GLT%s%05X.TRC", kind, static_cast<unsigned>(pid));
    return readFile(directory + name);
}

// Matches the prefix alone, whatever the kind or process id. A directory that cannot be opened
// also gives an empty list.
std::vector<std::string> traceFilesIn(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("GLT", 0) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Filled by runExchange from the hosts' first lines; the trace file names are built from these
// ids.
struct Pair {
    int pidA = 0;
    int pidC = 0;
};

// Runs the exchange below with tracing as given; each host in its own
// directory.
void runExchange(const ScratchDirectory& scratch, bool tracing, Pair* pids) {
    const std::string dirA = scratch.file("A");
    const std::string dirC = scratch.file("C");
    // Separate directories show which host made a file; they must exist before the hosts are
    // launched in them.
    mkdir(dirA.c_str(), 0700);
    mkdir(dirC.c_str(), 0700);
    const std::string nameA = uniqueName("trA");
    const std::string nameC = uniqueName("trC");
    HostScript a;
    // Neither script advances its clock, so no timer sends a keep-alive that would take a number
    // between the packets and shift the ids in the records.
    a.option("clock=virtual");
    const int aOpen = a.step("open=" + nameA + ",");
    // A opens without naming a partner, and C is started only after that open is reported, so the
    // call is expected to fail and leave a failure record.
    a.step("info!TRANSP_ERROR_CLOSED");
    a.step("recv=hex:" + P1);
    a.step("recv=hex:" + P2);
    // The refused receive must not consume the packet: the next step expects the same P3 whole,
    // and its record carries id 4 as if the failure had not happened.
    a.step("recv=hex:" + P3 + "@10!TRANSP_ERROR_BUFFER");
    a.step("recv=hex:" + P3);
    const int aDone = a.step("wait");
    a.step("close");
    HostScript c;
    c.option("clock=virtual");
    c.step("open=" + nameC + "," + nameA);
    c.step("info");
    c.step("send=hex:" + P1);
    c.step("send=hex:" + P2);
    c.step("send=hex:" + P3);
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    launchA.directory = dirA;
    launchC.directory = dirC;
    if (tracing) {
        for (HostLaunch* launch : {&launchA, &launchC}) {
            setEnvironment(launch, "ZORVIK_TRACE", "1");
            // The limit sits in the low bits of one number: 0x70000 | 24 is 0x70018, passed in
            // decimal as 458776.
            setEnvironment(launch, "ZORVIK_TRACE_DUMP", std::to_string(0x70000 | kDumpLimit));
        }
    }
    HostProcess hostA;
    HostProcess hostC;
    std::string error;
    std::string line;
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE,
    // and the ids go out through the pointer because the function must return void.
    ASSERT_TRUE(hostA.start("A", launchA, &error)) << error;
    ASSERT_TRUE(hostA.expectLine("host", &line)) << hostA.transcript();
    pids->pidA = std::stoi(line.substr(line.find("pid=") + 4));
    // C names A as its partner when it opens, so A has to be open first.
    ASSERT_TRUE(hostA.expectStepOk(aOpen)) << hostA.transcript();
    ASSERT_TRUE(hostC.start("C", launchC, &error)) << error;
    ASSERT_TRUE(hostC.expectLine("host", &line)) << hostC.transcript();
    pids->pidC = std::stoi(line.substr(line.find("pid=") + 4));
    ASSERT_NO_FATAL_FAILURE(endPair(&hostA, aDone, &hostC, cDone));
}

TEST(E2eTrace, RecordsOfEachCallWithTheirDumps) {
    ScratchDirectory scratch;
    Pair pids;
    ASSERT_NO_FATAL_FAILURE(runExchange(scratch, true, &pids));
    const std::string dirA = scratch.file("A");
    const std::string dirC = scratch.file("C");

    // Compared as a whole file, so an extra, missing or reordered record fails too.
    EXPECT_EQ(traceFile(dirC, "COM", pids.pidC), record("ZVOpen succeeded.") +
                                                     record("ZVGetConnectionInfo succeeded.") +
                                                     record("ZVClose succeeded."));
    EXPECT_EQ(traceFile(dirA, "COM", pids.pidA),
              record("ZVOpen succeeded.") +
                  record("ZVGetConnectionInfo failed. Rc = TRANSP_ERROR_CLOSED") +
                  record("ZVClose succeeded."));

    // Sends: the id is the number the next packet will carry; P2 is dumped in
    // its compressed form, no further than that form reaches.
    const std::string sends = traceFile(dirC, "SND", pids.pidC);
    // P1 is packet 1, so its record shows 2. The file cannot be compared whole, since the
    // compressed size of P2 is not fixed here: P1 is matched at the front, P3 at the end and P2
    // between them.
    const std::string p1 =
        record("ZVSend starting.") + dumpRecord("ZVSend succeeded.", 2, bytesOf(P1), kDumpLimit);
    ASSERT_EQ(sends.compare(0, p1.size(), p1), 0) << sends;
    // Stops right before the count, which is read from the file next.
    const std::string p2Head =
        record("ZVSend starting.") + record("ZVSend succeeded.") + " id = 0000000003\nminlen = ";
    ASSERT_EQ(sends.compare(p1.size(), p2Head.size(), p2Head), 0) << sends;
    const size_t at = p1.size() + p2Head.size();
    const size_t shown = std::stoul(sends.substr(at));
    // The check below needs eight bytes in the dump.
    EXPECT_GT(shown, 8u);
    EXPECT_LE(shown, static_cast<size_t>(kDumpLimit));
    // Eight bytes at three characters each make 24; the first line break comes only after byte 16.
    // The last four bytes, 28 00 00 00, are 40 in little-endian order, the expanded length of P2.
    EXPECT_EQ(sends.compare(sends.find('\n', at) + 1, 24, "00 00 FF FF 28 00 00 00 "), 0) << sends;
    const std::string p3 =
        record("ZVSend starting.") + dumpRecord("ZVSend succeeded.", 4, bytesOf(P3), kDumpLimit);
    EXPECT_EQ(sends.substr(sends.size() - p3.size()), p3) << sends;

    // Receives: the id is the number of the next packet expected; P2 is
    // dumped as the host got it, expanded.
    EXPECT_EQ(traceFile(dirA, "RCV", pids.pidA),
              record("ZVReceive starting.") +
                  dumpRecord("ZVReceive succeeded.", 2, bytesOf(P1), kDumpLimit) +
                  record("ZVReceive starting.") +
                  dumpRecord("ZVReceive succeeded.", 3, bytesOf(P2), kDumpLimit) +
                  record("ZVReceive starting.") +
                  record("ZVReceive failed. Rc = TRANSP_ERROR_BUFFER") +
                  record("ZVReceive starting.") +
                  dumpRecord("ZVReceive succeeded.", 4, bytesOf(P3), kDumpLimit));
    // Nothing of the other kinds where they do not belong.
    EXPECT_EQ(traceFile(dirA, "SND", pids.pidA), "");
    EXPECT_EQ(traceFile(dirC, "RCV", pids.pidC), "");
}

// The same exchange must still succeed untraced; the process ids are not needed, because a file of
// either host with the prefix would fail the test.
TEST(E2eTrace, WithTracingOffNoFileIsMade) {
    ScratchDirectory scratch;
    Pair pids;
    ASSERT_NO_FATAL_FAILURE(runExchange(scratch, false, &pids));
    EXPECT_TRUE(traceFilesIn(scratch.file("A")).empty());
    EXPECT_TRUE(traceFilesIn(scratch.file("C")).empty());
}

}  // namespace
}  // namespace zv::e2e
