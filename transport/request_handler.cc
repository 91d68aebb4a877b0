// The request handler of TransportNode: how a data request from the partner
// is taken, and the reply status that tells the sender how it went.
#include <atomic>
#include <cstdint>
#include <utility>

#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"
#include "transport/receive_ring.h"
#include "transport/transport_node.h"

namespace zv::transport {
namespace {

std::atomic<ConsentStep> consentStep{runConsentPrompt};

bool consentRequired(const TransportState& state) {
    return state.answering.load() == 1 &&
           (ipc::queryFeatureFlags() & ipc::FEATURE_CONSENT_PROMPT) != 0;
}

constexpr uint32_t kOptionItemLength = 4;
constexpr uint32_t kKnownOptions = OPTION_BATCHING | OPTION_COMPRESSION;

// The received buffer of a request, lent to the ring while its items are
// stored, so that they wait in it uncopied; given back when the handler is
// done with them, on every way out. When the ring has no entry for it, the
// buffer stays here (the items still point into it) and they are copied.
class LentRequestBuffer {
  public:
    LentRequestBuffer(TransportState& state, ipc::MessageBufferPtr buffer)
        : state_(state), kept_(std::move(buffer)), index_(lendRingBuffer(state, &kept_)) {}
    ~LentRequestBuffer() { returnRingBuffer(state_, index_); }
    LentRequestBuffer(const LentRequestBuffer&) = delete;
    LentRequestBuffer& operator=(const LentRequestBuffer&) = delete;

    int index() const { return index_; }

  private:
    TransportState& state_;
    ipc::MessageBufferPtr kept_;
    int index_;
};

}  // namespace

int TransportNode::onRequest(ipc::IpcMessage& request) {
    TransportState& s = state_;
    const char* sender = request.remoteName() != nullptr ? request.remoteName() : "";

    // Partner rule. A name too long for partnerName can never be compared
    // whole later, so it never becomes the partner.
    bool madePartner = false;
    if (s.partnerName.empty()) {
        if (!s.partnerName.assign(sender)) {
            request.status = REPLY_BUSY;
            return 1;
        }
        madePartner = true;
    } else if (!s.partnerName.equals(sender)) {
        request.status = REPLY_BUSY;
        return 1;
    }

    // The partner's first request of the connection: a state of the receive
    // counter, not the number 1, which comes round again every 2^32 numbers.
    const bool first = isFirstRequest(s, request.sequence);

    // Consent, on the answering side when the messaging library asks for it:
    // no item of a partner is stored before its prompt has been accepted.
    if (consentRequired(s)) {
        if (s.promptShowing.load() == 1) {
            // Reached from the modal loop of the prompt still on the screen.
            request.status = REPLY_NO_RESPONSE;
            return 1;
        }
        if (first || madePartner) {
            const ConsentOutcome outcome = consentStep.load()(s, sender);
            if (outcome != ConsentOutcome::Accepted) {
                request.status = static_cast<int32_t>(outcome);
                // Left for the service thread to store once the loop ends.
                s.loopEndStatus.store(outcome == ConsentOutcome::Refused
                                          ? TRANSP_ERROR_REFUSED
                                          : TRANSP_ERROR_NO_RESPONSE);
                return 0;  // the reply goes, then the loop ends
            }
        }
    }

    // Option echo of the sender's first request, on both sides.
    if (first && request.requestItemLength(1) == kOptionItemLength) {
        uint8_t accepted[kOptionItemLength];
        ipc::writeU32Le(accepted, ipc::readU32Le(request.requestItemData(1)) & kKnownOptions);
        request.addReplyItem(accepted, kOptionItemLength);
    }

    if (s.closed.load() != 0) {
        request.status = REPLY_CLOSED;  // an echo item added above stays
        return 1;
    }

    // Only item 0 of the first request is a packet; the items after it (the
    // option item) never reach the host.
    const uint32_t count = first ? (request.requestCount() > 0 ? 1 : 0) : request.requestCount();
    if (count > 1) {
        holdDataEvent(s);  // released by onRequestDone, after the reply
    }
    // Without a received buffer (a request built in this process) the items
    // are the message's own and are copied into the ring.
    const LentRequestBuffer lent(s, request.takeRequestBuffer());
    for (uint32_t i = 0; i < count; ++i) {
        switch (storeRingItem(s, request.sequence + i, request.requestItemData(i),
                              request.requestItemLength(i), lent.index())) {
            case StoreResult::kStored:
            case StoreResult::kSkipped:
                break;
            case StoreResult::kNoMemory:
            case StoreResult::kOutOfReach:
            case StoreResult::kOverBudget:
                // Not REPLY_OK: the sender times out and resends; what was
                // stored meanwhile is skipped then as a duplicate. An honest
                // sender's resend finds room once the host has taken packets.
                return ipc::REQUEST_NO_REPLY;
            case StoreResult::kClosed:
                request.status = REPLY_CLOSED;
                return 1;
        }
    }
    return 1;  // status stays REPLY_OK, as a parsed request starts
}

void TransportNode::onRequestDone() {
    releaseDataEvent(state_);
}

void setConsentStepForTesting(ConsentStep step) {
    consentStep.store(step != nullptr ? step : runConsentPrompt);
}

}  // namespace zv::transport
