// One console: the page's WebSocket on one side, a console process
// (console_worker.h) on the other. The bridge checks every message from the
// page (page_protocol.h) before it passes it on, answers PING itself, and
// passes the console process's SCREEN, STATE and END messages to the page.
// It logs the session's start and its end (who, which node, the outcome,
// how long).
//
// Single-threaded: everything runs on zvweb's I/O thread. The bridge keeps
// itself alive (shared_from_this) while it has work in progress; done is
// called once, when both the page and the console process are finished.
//
// Back-pressure both ways: the page's next message is read only once the
// last one is with the console process, and the console process is read
// only while less than kMaxPageBacklog bytes wait for the page.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/zvweb/child_processes.h"
#include "tools/zvweb/page_protocol.h"
#include "tools/zvweb/page_socket.h"

namespace zv::zvweb {

struct BridgeSettings {
    uint64_t id = 0;
    std::string peer;           // the page's address, for the log
    std::string node;           // checked
    std::string workerProgram;  // what startWorker runs
};

inline constexpr size_t kMaxPageBacklog = 256 * 1024;

class ConsoleBridge : public std::enable_shared_from_this<ConsoleBridge> {
  public:
    // children must outlive the bridge.
    ConsoleBridge(boost::asio::io_context& io, ChildProcesses& children,
                  std::shared_ptr<PageSocket> socket, BridgeSettings settings,
                  std::function<void()> done);
    ~ConsoleBridge();
    ConsoleBridge(const ConsoleBridge&) = delete;
    ConsoleBridge& operator=(const ConsoleBridge&) = delete;

    // Starts serving the page. The console process starts with the page's
    // first message (its RESIZE gives the terminal's size).
    void start();
    // Refuses the console before anything starts: END (bad input, why) to
    // the page, the WebSocket closed with 1008, the refusal logged.
    void refuse(const std::string& why);
    // zvweb is stopping: the console ends in order (the node's shell gets
    // its hang-up) and the page is told.
    void stop();

  private:
    void readPage();
    void pageMessage(boost::system::error_code error, bool binary,
                     const std::vector<uint8_t>& message);
    void forward(std::vector<uint8_t> message, std::function<void()> then);
    void startConsole(WindowSize size);
    void readConsole();
    void consoleMessage(boost::system::error_code error, size_t length);
    void consoleEnded();
    void stopConsole();
    void badInput(const std::string& why, uint16_t closeCode);
    void toPage(std::vector<uint8_t> message);
    void writeNext();
    void closePage(uint16_t code, const std::string& reason);
    void pageGone();
    void logEnd();
    void maybeDone();

    boost::asio::io_context& io_;
    ChildProcesses& children_;
    std::shared_ptr<PageSocket> socket_;
    const BridgeSettings settings_;
    std::function<void()> done_;
    const std::chrono::steady_clock::time_point began_;

    // The console process.
    pid_t pid_ = -1;
    std::optional<boost::asio::generic::seq_packet_protocol::socket> channel_;
    std::vector<uint8_t> inbound_;
    boost::asio::socket_base::message_flags inboundFlags_ = 0;
    boost::asio::steady_timer killTimer_;
    bool consoleStarted_ = false;
    bool consoleDone_ = false;
    bool stopAsked_ = false;
    bool consolePaused_ = false;
    std::optional<Phase> phase_;
    std::optional<ConsoleReport> end_;

    // The page.
    std::deque<std::vector<uint8_t>> outgoing_;
    size_t outgoingBytes_ = 0;
    bool writing_ = false;
    bool pageOpen_ = true;
    bool pageDone_ = false;
    bool closing_ = false;
    std::optional<std::pair<uint16_t, std::string>> closeAfterWrites_;

    std::string cause_;  // why the session ended early: bad input, the page left, zvweb stops
    bool badInput_ = false;
    bool stopping_ = false;  // stop() was called
    bool logged_ = false;
    bool doneCalled_ = false;
};

}  // namespace zv::zvweb
