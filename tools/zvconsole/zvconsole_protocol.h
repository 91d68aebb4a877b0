// What the two ends of a zvconsole session send each other, on top of the
// host packet convention (tools/common/host_packet.h).
//
// The managing console calls; its hello (protocol "zvconsole", version 1)
// carries the terminal: u16 rows, u16 columns, u8 n, n bytes of its TERM.
// The serving side answers with its own hello (no data of its own) once its
// user has consented and the shell runs. Then:
//
//   kind  name    direction          payload
//   16    KEYS    console -> server  keystrokes, as typed
//   17    RESIZE  console -> server  u16 rows, u16 columns
//   18    SCREEN  server -> console  the shell's output; marked for compression
//   19    EXIT    server -> console  u8 0 and the exit status, or u8 1 and the
//                                    signal that ended the shell (i32 either way)
//   20    BYE     either             the sender leaves the session
//
// A side that leaves sends BYE and waits a little for the other's BYE;
// a side that takes a BYE answers with its own (unless it sent one) and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/session_core.h"

namespace zv::zvconsole {

inline constexpr char kProtocolName[] = "zvconsole";
inline constexpr uint8_t kProtocolVersion = 1;

// What the session core checks the partner's hello against; partner names
// the other side in the message about a first packet that is no hello
// ("server", "console").
tools::SessionCore::Protocol sessionProtocol(const std::string& partner);

enum Kind : uint8_t {
    kKindKeys = 16,
    kKindResize = 17,
    kKindScreen = 18,
    kKindExit = 19,
    kKindBye = 20,
};

struct TerminalSize {
    uint16_t rows = 0;
    uint16_t columns = 0;
};

struct ConsoleHello {
    TerminalSize size;
    std::string term;  // the console's TERM, at most 255 bytes
};

// How the shell ended: exited with a status, or ended by a signal.
struct ShellEnd {
    bool signalled = false;
    int32_t value = 0;
};

std::vector<uint8_t> encodeConsoleHello(const ConsoleHello& hello);
bool decodeConsoleHello(const uint8_t* data, size_t length, ConsoleHello* hello);

std::vector<uint8_t> buildResizePacket(TerminalSize size);
bool readResize(const uint8_t* payload, size_t length, TerminalSize* size);

std::vector<uint8_t> buildExitPacket(ShellEnd end);
bool readExit(const uint8_t* payload, size_t length, ShellEnd* end);

// A packet of kind around bytes (SCREEN packets carry the compression mark).
// bytes must fit one packet (see maxChunk).
std::vector<uint8_t> buildBytesPacket(uint8_t kind, const uint8_t* bytes, size_t length);
std::vector<uint8_t> buildEmptyPacket(uint8_t kind);

// The largest run of bytes one KEYS or SCREEN packet carries.
size_t maxChunk(uint8_t kind);

// A TERM name the serving side passes on to the shell: 1 to 64 bytes of
// letters, digits and ". _ + -". Anything else (a path, control characters)
// is replaced by "dumb".
bool isAcceptableTerm(const std::string& term);

}  // namespace zv::zvconsole
