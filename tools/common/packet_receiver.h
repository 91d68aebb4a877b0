// One thread that takes the partner's packets with ZVReceive, skips the
// library's keep-alives, and hands each packet to a listener.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/host_packet.h"
#include "tools/common/notifier.h"
#include "tools/common/transport_library.h"

namespace zv::tools {

class PacketReceiver {
  public:
    // Called on the receiving thread. Each ends the thread when it returns
    // false or, for the last two, always.
    class Listener {
      public:
        virtual ~Listener() = default;
        // A packet: its header and its payload (header.length - 6 bytes).
        virtual bool packetArrived(const PacketHeader& header, const uint8_t* payload,
                                   size_t payloadLength) = 0;
        // ZVReceive gave a failure status. TRANSP_ERROR_CLOSED follows this
        // process's own ZVClose.
        virtual void receiveEnded(int32_t status) = 0;
        // The partner sent something that is not a host packet of ours.
        virtual void malformedPacket(const std::string& why) = 0;
    };

    // The library and the listener must outlive the receiver.
    PacketReceiver(const TransportLibrary& library, Listener& listener);
    // Joins; the thread must have been ended first (by ZVClose, or by the
    // listener).
    ~PacketReceiver();
    PacketReceiver(const PacketReceiver&) = delete;
    PacketReceiver& operator=(const PacketReceiver&) = delete;

    void start();
    bool started() const { return thread_.joinable(); }
    void join();
    // Notified when the receiving thread has ended (join will not wait).
    const Notifier& finished() const { return finished_; }

  private:
    void run();
    void receiveUntilEnd();

    const TransportLibrary& library_;
    Listener& listener_;
    std::vector<uint8_t> buffer_;  // used by the receiving thread only
    Notifier finished_;
    std::thread thread_;
};

}  // namespace zv::tools
