// Trace files: plain-text records of the exported functions, one file per kind
// of activity and per process, in the current directory.
//
// A record is "\n\n>MESSAGE\n"; a record with data goes on with
// " id = %010lu\n", "minlen = %d\n", n bytes as "%02X " (every 16th byte
// followed by a line end instead of the space), and "\n\n". n is the smaller
// of the length and the low 16 bits of the dump limit. docs/tracing.md shows
// an example.
//
// The writer takes no lock and keeps no file open between records; it does
// not look at whether tracing is on (its callers do). Failures to open or
// write a file are ignored.
//
// A trace file is created with mode TRACE_FILE_MODE (owner only: a dump can
// hold keystrokes). A symlink under the file's name is never followed, and
// only a regular file owned by the process's effective user and with a single
// link is appended to; anything else in its place (a symlink, FIFO, device,
// directory, another user's file, a hard link) is left alone and the record
// is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace zv::trace {

inline constexpr unsigned TRACE_FILE_MODE = 0600;

enum TraceKind : uint32_t {
    TRACE_COM = 0,  // ZVOpen, ZVGetConnectionInfo, ZVClose
    TRACE_SND = 1,  // ZVSend
    TRACE_RCV = 2,  // ZVReceive
};

// The file name for a kind ("GLTCOM%05lX.TRC", "GLTSND...", "GLTRCV...") with
// the process id in upper-case hex, at least five digits; only the low 16 bits
// of fileKind count. Empty for any kind but the three above.
std::string traceFileName(uint32_t fileKind, uint32_t processId);

// The bytes of one record. data may be null (a record without data);
// otherwise it must hold at least min(length, dumpLimit & 0xFFFF) bytes.
std::string formatTraceRecord(const char* message, const void* data, uint32_t length, uint32_t id,
                              int32_t dumpLimit);

// Appends one record to this process's file of fileKind (opened for appending,
// created when missing, and closed for this record). The record goes out in
// one write, so records of different threads do not interleave inside each
// other. A kind other than the three, or a file that cannot be opened or is
// refused (see above), writes nothing. A caller whose data
// holds fewer bytes than the length it reports (a compressed packet) passes
// the smaller of the two as length.
void writeTrace(uint32_t fileKind, const char* message, const void* data, uint32_t length,
                uint32_t id, int32_t dumpLimit);

}  // namespace zv::trace
