/*
 * Receives packets in a loop on one thread and passes them to the listener until a failure status,
 * a malformed packet or a false from packetArrived ends it. One buffer serves every receive, so a
 * payload pointer is good only during its packetArrived call. finished_ is notified after the last
 * listener call.
 */
#include "tools/common/packet_receiver.h"

#include "kadzv32.h"

namespace zv::tools {

PacketReceiver::PacketReceiver(const TransportLibrary& library, Listener& listener)
    : library_(library), listener_(listener), buffer_(kMaxPacketLength) {}

PacketReceiver::~PacketReceiver() {
    join();
}

void PacketReceiver::start() {
    thread_ = std::thread([this] { run(); });
}

void PacketReceiver::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PacketReceiver::run() {
    receiveUntilEnd();
    finished_.notify();
}

void PacketReceiver::receiveUntilEnd() {
    for (;;) {
        const int32_t status =
            library_.receive(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
        if (status == TRANSP_ERROR_BUFFER) {
            listener_.malformedPacket("a packet larger than 65535 bytes");
            return;
        }
        if (status != TRANSP_OK) {
            listener_.receiveEnded(status);
            return;
        }
        PacketHeader header;
        switch (readPacketHeader(buffer_.data(), buffer_.size(), &header)) {
            case PacketRead::kKeepAlive:
                continue;
            case PacketRead::kMalformed:
                // The buffer holds 65535 bytes, the most a u16 can say, so only a length below 6
                // leads here.
                listener_.malformedPacket("a packet whose length field is below 6");
                return;
            case PacketRead::kPacket:
                break;
        }
        if (!listener_.packetArrived(header, buffer_.data() + kPacketHeaderLength,
                                     header.length - kPacketHeaderLength)) {
            return;
        }
    }
}

}  // namespace zv::tools
