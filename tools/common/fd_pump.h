// One thread that reads a descriptor (standard input, a pseudo-terminal)
// and hands what it reads to a listener, chunk by chunk. The listener may
// say where each read goes (readBuffer), so that a tool reads straight into
// the packet it sends, behind the packet's header.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tools/common/notifier.h"

namespace zv::tools {

class FdPump {
  public:
    // Called on the pump's thread.
    class Listener {
      public:
        virtual ~Listener() = default;
        // Where the next read goes and how much it may take (*capacity, at
        // least 1): memory of the listener's that stays valid until the
        // chunkRead of that read has returned. nullptr (the default): the
        // pump's own buffer of chunkSize bytes.
        virtual uint8_t* readBuffer(size_t* capacity) {
            (void)capacity;
            return nullptr;
        }
        // The bytes read, in the buffer readBuffer gave (or the pump's). May block (backpressure:
        // the pump reads on only when it returns). False ends the pump, without a call of
        // pumpEnded.
        virtual bool chunkRead(const uint8_t* data, size_t length) = 0;
        // The descriptor ended: error 0 for end of file, else the errno of
        // the failed read (EIO when a pseudo-terminal's other side closed).
        // After drainAndStop, also called with 0 once nothing is left.
        virtual void pumpEnded(int error) = 0;
    };

    // fd stays owned by the caller and must stay open until the pump has
    // been stopped. A regular file is read without a poll before each read
    // (it never waits).
    FdPump(int fd, size_t chunkSize, Listener& listener);
    ~FdPump();  // stop()
    FdPump(const FdPump&) = delete;
    FdPump& operator=(const FdPump&) = delete;

    void start();
    bool started() const { return thread_.joinable(); }

    // Reads whatever can be read without waiting, then ends with
    // pumpEnded(0) (or the error met). Returns at once.
    void drainAndStop();

    // Ends the pump without another listener call once its current call has
    // returned, and joins. A listener call that blocks must be released by
    // its own means first. Idempotent.
    void stop();

  private:
    void run();
    // One read of up to a chunk; false when the pump is to end.
    bool readOnce();

    const int fd_;
    Listener& listener_;
    std::vector<uint8_t> buffer_;  // used by the pump's thread only
    Notifier wake_;
    std::atomic<bool> draining_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zv::tools
