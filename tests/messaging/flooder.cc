// messaging_flooder: the attacker of the flood tests. Started as root, it
// becomes the given user at once and floods every target with 1-byte
// datagrams: 64 threads that wait for room (blocking sends) and 8 that spin
// (non-blocking sends), each going round all targets.
//
//   messaging_flooder UID GID TARGET...
//
// A TARGET is a socket path, or "@" and an abstract name. It prints
// "flooding" once every thread has made its first attempt, and when its
// standard input closes "accepted=N refused=N" (datagrams the kernel took,
// and sends it refused) and ends.
#include <grp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitingSenders = 64;
constexpr int kSpinningSenders = 8;

struct Target {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::vector<Target> targets;
std::atomic<uint64_t> accepted{0};
std::atomic<uint64_t> refused{0};
std::atomic<int> started{0};

Target targetOf(const std::string& text) {
    Target target;
    target.address.sun_family = AF_UNIX;
    std::string path = text;
    if (!path.empty() && path[0] == '@') {
        path[0] = '\0';
    }
    std::memcpy(target.address.sun_path, path.data(),
                std::min(path.size(), sizeof target.address.sun_path));
    target.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return target;
}

void flood(bool spin) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A waiting sender waits at most a second at a time, then goes on to the
    // next target: it still fills any queue it can reach.
    timeval wait{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const char byte = 'x';
    bool first = true;
    for (size_t i = 0;; ++i) {
        const Target& target = targets[i % targets.size()];
        const ssize_t sent =
            ::sendto(fd, &byte, 1, spin ? MSG_DONTWAIT : 0,
                     reinterpret_cast<const sockaddr*>(&target.address), target.length);
        if (sent == 1) {
            accepted.fetch_add(1, std::memory_order_relaxed);
        } else if (errno != EAGAIN && errno != EINTR) {
            refused.fetch_add(1, std::memory_order_relaxed);
        }
        if (first) {
            first = false;
            if (started.fetch_add(1) + 1 == kWaitingSenders + kSpinningSenders) {
                std::printf("flooding\n");
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: messaging_flooder UID GID TARGET...\n");
        return 2;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const gid_t gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0 || ::geteuid() != uid) {
        std::perror("messaging_flooder: cannot become the user");
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        targets.push_back(targetOf(argv[i]));
    }
    for (int i = 0; i < kWaitingSenders + kSpinningSenders; ++i) {
        std::thread(flood, i >= kWaitingSenders).detach();
    }
    char chunk[64];
    while (::read(0, chunk, sizeof chunk) > 0) {
    }
    std::printf("accepted=%llu refused=%llu\n", static_cast<unsigned long long>(accepted.load()),
                static_cast<unsigned long long>(refused.load()));
    std::fflush(stdout);
    ::_exit(0);
}
