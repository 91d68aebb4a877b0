#include "messaging/remote_route.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "messaging/buffer_memory.h"
#include "messaging/counters.h"
#include "messaging/lock.h"
#include "messaging/node.h"
#include "messaging/node_name.h"
#include "messaging/parcel.h"
#include "messaging/settings.h"
#include "messaging/unique_fd.h"

namespace zv::messaging {
namespace {

// How long a new control connection waits for the router's greeting. The
// router sends it as soon as it accepts; a router that does not answer in
// this time counts as not running.
constexpr int kGreetingWaitMs = 1000;

// The process's connection to the router's control socket, and the systems
// the router said it links to.
enum class Reach { kLinked, kNotLinked, kNoRouter };

class RouterLink {
  public:
    // Whether a router of this user runs, and links to `system`.
    Reach reaches(std::string_view system) ZV_EXCLUDES(lock_) {
        LockGuard hold(lock_);
        if (control_.valid() && hungUp()) {
            control_.reset();
            peers_.clear();
        }
        if (!control_.valid() && !connect()) {
            return Reach::kNoRouter;
        }
        for (const std::string& peer : peers_) {
            // "*": the router reaches any system its carrier lets it reach.
            if (peer == "*" || sameSystemName(peer, system)) {
                return Reach::kLinked;
            }
        }
        return Reach::kNotLinked;
    }

  private:
    // The router never writes after its greeting: anything readable on the
    // connection means it hung up (or is not behaving as a router).
    bool hungUp() ZV_REQUIRES(lock_) {
        pollfd watch{control_.get(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&watch, 1, 0);
        } while (ready < 0 && errno == EINTR);
        return ready != 0;
    }

    bool connect() ZV_REQUIRES(lock_) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            return false;
        }
        const NodeAddress address = routerAddress(kRouterControlName);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address),
                      address.length) != 0) {
            return false;
        }
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
            peerLength != sizeof peer || peer.uid != ::geteuid()) {
            return false;
        }
        pollfd watch{fd.get(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&watch, 1, kGreetingWaitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready != 1) {
            return false;
        }
        std::string text(kMaxRouterGreeting, '\0');
        const ssize_t got = ::recv(fd.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (got <= 0 || static_cast<size_t>(got) > text.size()) {
            return false;
        }
        text.resize(static_cast<size_t>(got));
        std::string system;
        std::vector<std::string> peers;
        if (!parseRouterGreeting(text, &system, &peers)) {
            return false;
        }
        control_ = std::move(fd);
        peers_ = std::move(peers);
        return true;
    }

    Lock lock_;
    UniqueFd control_ ZV_GUARDED_BY(lock_);
    std::vector<std::string> peers_ ZV_GUARDED_BY(lock_);
};

// While no router runs (it may be restarting) a buffer for another system
// is lost rather than refused: the transport's resends decide, as for any
// lost buffer, where a refusal would end its connection at once.
int32_t loseForNoRouter() {
    count(Counter::kLostNoRouter);
    return 1;
}

RouterLink& routerLink() {
    // Never destroyed: sends may still run while the process exits.
    static RouterLink* const link = new RouterLink;
    return *link;
}

}  // namespace

NodeAddress routerAddress(std::string_view routerName) {
    return directoryAddress(routerName == kRouterControlName ? kRouterControlLeaf
                                                             : kRouterSocketLeaf);
}

std::string buildRouterGreeting(std::string_view system, const std::vector<std::string>& peers) {
    std::string text(kRouterGreetingHead);
    text.append(system).append("\n");
    for (const std::string& peer : peers) {
        text.append(peer).append("\n");
    }
    return text;
}

bool parseRouterGreeting(std::string_view text, std::string* system,
                         std::vector<std::string>* peers) {
    if (text.size() > kMaxRouterGreeting ||
        text.substr(0, kRouterGreetingHead.size()) != kRouterGreetingHead) {
        return false;
    }
    text.remove_prefix(kRouterGreetingHead.size());
    std::vector<std::string> names;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return false;
        }
        std::string name(text.substr(0, end));
        if (!isUsableSystemName(name)) {
            return false;
        }
        names.push_back(std::move(name));
        text.remove_prefix(end + 1);
    }
    if (names.empty()) {
        return false;
    }
    *system = std::move(names.front());
    names.erase(names.begin());
    *peers = std::move(names);
    return true;
}

int32_t enqueueForOtherSystem(Node& sender, std::string_view system, std::string_view node,
                              const Outgoing& outgoing) {
    // The router carries plain node names only: SYSTEM::NODE is one hop.
    if (!isValidLocalNodeName(node)) {
        count(Counter::kRefusedOtherSystem);
        return 0;
    }
    switch (routerLink().reaches(system)) {
        case Reach::kLinked:
            break;
        case Reach::kNotLinked:
            count(Counter::kRefusedOtherSystem);
            return 0;
        case Reach::kNoRouter:
            return loseForNoRouter();
    }
    const SendResult result = sender.send(routerAddress(kRouterNodeName), outgoing);
    if (result == SendResult::kSent) {
        count(Counter::kSent);
    }
    if (result == SendResult::kNoSuchNode) {
        // The router ended since its greeting.
        return loseForNoRouter();
    }
    return acceptsBuffer(result, Counter::kRefusedOtherSystem) ? 1 : 0;
}

bool otherSystemNodeExists(std::string_view /*system*/, std::string_view /*node*/) {
    return false;
}

}  // namespace zv::messaging
