// The messages between the page and zvweb on a console's WebSocket, and
// between zvweb and the console process that serves that WebSocket.
//
// Every message is one binary WebSocket message (one datagram on the
// console process's channel): a kind byte, then its payload. u16 values are
// big-endian. Text is UTF-8.
//
//   kind  name    direction           payload
//   1     KEYS    page -> console     1 to 4096 bytes of keystrokes, as typed
//   2     RESIZE  page -> console     u16 rows, u16 columns (1 to 1000 each)
//   3     PING    page -> zvweb       8 bytes, sent back as PONG (zvweb answers)
//   4     LEAVE   page -> console     nothing: the user leaves the session
//   0x81  SCREEN  console -> page     the remote shell's output
//   0x82  STATE   console -> page     u8 phase, u8 seconds to count, text
//   0x83  END     console -> page     u8 outcome, text: the session is over
//   0x84  PONG    zvweb -> page       the 8 bytes of the PING
//
// The channel to the console process carries the page's KEYS, RESIZE and
// LEAVE unchanged after they were checked here, and one message of its own
// before them, OPEN (u16 rows, u16 columns, the node name). Anything the
// page sends that is not one of its four kinds, exactly as laid out above,
// ends the session before it reaches the console process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::zvweb {

enum PageKind : uint8_t {
    kPageKeys = 1,
    kPageResize = 2,
    kPagePing = 3,
    kPageLeave = 4,
    kChannelOpen = 0x10,
    kPageScreen = 0x81,
    kPageState = 0x82,
    kPageEnd = 0x83,
    kPagePong = 0x84,
};

inline constexpr size_t kMaxKeysPerMessage = 4096;
inline constexpr uint16_t kMaxWindowSide = 1000;
inline constexpr size_t kPingLength = 8;
// The largest message the page may send: a KEYS message.
inline constexpr size_t kMaxPageMessage = 1 + kMaxKeysPerMessage;

// Where a session stands (STATE's phase).
enum class Phase : uint8_t {
    kReaching = 1,   // opening the connection to the node
    kAsking = 2,     // the node's user is being asked; seconds is the time they have
    kAllowed = 3,    // the user agreed; waiting for the remote shell
    kConnected = 4,  // the shell runs
};

// How a session ended (END's outcome).
enum class Outcome : uint8_t {
    kFinished = 0,      // the shell exited, the user left, or the node ended it
    kRefused = 1,       // the node's user said no
    kNoAnswer = 2,      // the node's user did not answer in time
    kBusy = 3,          // the node serves another console
    kUnreachable = 4,   // the node is not there or did not answer
    kConnection = 5,    // another failure of the connection
    kProtocol = 6,      // the node broke the console protocol
    kLocalError = 7,    // something failed on this machine
    kInterrupted = 8,   // zvweb is stopping, or the console was ended from outside
    kBadInput = 9,      // the page sent what the protocol does not allow
    kConsoleLost = 10,  // the console process ended without saying why
};

// "refused", "no answer", "busy", ...: the outcome as the page and the log name it.
const char* outcomeName(Outcome outcome);

struct WindowSize {
    uint16_t rows = 0;
    uint16_t columns = 0;
};

// A message from the page, checked.
struct PageMessage {
    PageKind kind = kPageKeys;
    const uint8_t* keys = nullptr;  // KEYS: points into the checked message
    size_t keyCount = 0;
    WindowSize size;            // RESIZE
    uint8_t ping[kPingLength];  // PING
};

// Checks one WebSocket message from the page. binary says whether it came as
// a binary message. False with *why (a sentence for the user and the log)
// when it is not one of the page's four kinds exactly as laid out.
bool parsePageMessage(const uint8_t* data, size_t length, bool binary, PageMessage* message,
                      std::string* why);

// The console process's first message, and its reading there. The node
// name is checked again by the reader (tools/common/node_name_check.h).
std::vector<uint8_t> buildOpen(WindowSize size, const std::string& node);
bool parseOpen(const uint8_t* data, size_t length, WindowSize* size, std::string* node,
               std::string* why);

std::vector<uint8_t> buildState(Phase phase, uint8_t seconds, const std::string& text);
std::vector<uint8_t> buildEnd(Outcome outcome, const std::string& text);
std::vector<uint8_t> buildPong(const uint8_t ping[kPingLength]);
// A SCREEN message around bytes.
std::vector<uint8_t> buildScreen(const uint8_t* bytes, size_t length);

// The messages the console process sends to the page, as zvweb reads them
// on the way (it passes them on unchanged). False for anything else.
struct ConsoleReport {
    PageKind kind = kPageScreen;
    Phase phase = Phase::kReaching;
    Outcome outcome = Outcome::kFinished;
    std::string text;  // STATE and END
};
bool parseConsoleReport(const uint8_t* data, size_t length, ConsoleReport* report);

}  // namespace zv::zvweb
