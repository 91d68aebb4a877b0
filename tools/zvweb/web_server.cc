/*
 * Sets up and runs the web server on one I/O thread until it is told to stop. Setup goes in order
 * through the token, the program paths, TLS and the listening socket, and any failure up to there
 * ends with status 1. After that, handlers for connections, stop signals and child exits each
 * re-arm themselves and work on one shared ServerState. Stopping sets a flag there, closes the
 * listener and asks each console to end; the loop is stopped when the console list is empty, the
 * wait runs out, or a second signal comes.
 */
#include "tools/zvweb/web_server.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/zvweb/console_bridge.h"
#include "tools/zvweb/http_session.h"
#include "tools/zvweb/login_token.h"
#include "tools/zvweb/server_state.h"
#include "tools/zvweb/web_log.h"
#include "tools/zvweb/worker_process.h"

namespace zv::zvweb {
namespace {

using tcp = boost::asio::ip::tcp;

// How long consoles have to end in order when zvweb stops.
constexpr auto kStopWait = std::chrono::seconds(12);

// Prefers the router in the same directory as this program: "/opt/bin/zvweb" leads to
// "/opt/bin/zvipcd". Only then is PATH searched. An empty result means none was found, which the
// caller treats as no systems to offer, not as a failure.
std::string findRouter(const std::string& self) {
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        const std::string beside = self.substr(0, slash + 1) + "zvipcd";
        if (::access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty and relative entries are passed over, as they would depend on the current
        // directory.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/zvipcd";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return {};
}

// The handlers capture this, so the object has to stay alive while the I/O context runs; runServer
// keeps it on its stack across io.run(). The context and the state are references and must outlive
// it.
class Server {
  public:
    Server(boost::asio::io_context& io, ServerState& state)
        : io_(io),
          state_(state),
          acceptor_(io),
          signals_(io, SIGINT, SIGTERM),
          children_(io, SIGCHLD),
          stopTimer_(io) {}

    bool listen(const Options& options, std::string* why) {
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(options.host, error);
        if (error) {
            *why = "--listen: " + error.message();
            return false;
        }
        const tcp::endpoint endpoint(address, options.port);
        acceptor_.open(endpoint.protocol(), error);
        // Each step runs only if the ones before it succeeded, so error still holds the first
        // failure when it is reported below.
        if (!error) {
            // Has to come before bind. It allows a restart to take the port while old connections
            // are still in TIME_WAIT.
            acceptor_.set_option(boost::asio::socket_base::reuse_address(true), error);
        }
        if (!error) {
            acceptor_.bind(endpoint, error);
        }
        if (!error) {
            acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            *why = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                   error.message();
            return false;
        }
        return true;
    }

    // The port really bound, which differs from the option when that was 0. Valid only after
    // listen() succeeded: this form of local_endpoint throws on a closed acceptor.
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void start() {
        state_.consoleClosed = [this] { checkStopped(); };
        accept();
        waitForSignals();
        waitForChildren();
    }

  private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            // Closing the acceptor completes the pending accept with an error. The flag is already
            // set by then, so the chain ends here; any other failed accept just goes on to the
            // next.
            if (state_.stopping) {
                return;
            }
            if (!error) {
                startHttpSession(state_, std::move(socket));
            }
            accept();
        });
    }

    void waitForSignals() {
        signals_.async_wait([this](boost::system::error_code error, int signal) {
            if (error) {
                return;
            }
            // The wait is armed again after the first signal, so a second one arrives here and
            // does not wait for the consoles.
            if (state_.stopping) {
                logLine("second signal: stopping at once");
                io_.stop();
                return;
            }
            logLine(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                    "): ending " + std::to_string(state_.consoles.size()) + " console(s)");
            // Set before the acceptor is closed and the consoles are stopped, because accept() and
            // checkStopped() both go by it.
            state_.stopping = true;
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            // Copying the map also copies the shared_ptrs, so each bridge lives through the loop
            // even if its entry is removed.
            const auto consoles = state_.consoles;  // stop() may remove entries
            for (const auto& entry : consoles) {
                entry.second->stop();
            }
            stopTimer_.expires_after(kStopWait);
            stopTimer_.async_wait([this](boost::system::error_code timerError) {
                if (!timerError) {
                    logLine("consoles still open after the wait; stopping anyway");
                    io_.stop();
                }
            });
            // With no console open, nothing would report a closed one, so the stop is completed
            // from here.
            checkStopped();
            waitForSignals();
        });
    }

    void waitForChildren() {
        children_.async_wait([this](boost::system::error_code error, int) {
            if (error) {
                return;
            }
            // Several exits can merge into one SIGCHLD, so a signal is not a count of ended
            // processes.
            state_.children.reap();
            checkStopped();
            waitForChildren();
        });
    }

    // Does nothing until a stop has begun, so it can be called after any event that may have
    // emptied the list.
    void checkStopped() {
        if (state_.stopping && state_.consoles.empty()) {
            // A console leaves the list once its page and its process are done.
            io_.stop();
            return;
        }
    }

    boost::asio::io_context& io_;
    ServerState& state_;
    tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    // A set of its own, so that child exits and stop signals are waited for independently.
    boost::asio::signal_set children_;
    boost::asio::steady_timer stopTimer_;
};

}  // namespace

int runServer(const Options& options) {
    // A write to a connection the other side has closed then fails with an error and does not kill
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The hint 1 says that a single thread runs the context, which is what lets ServerState do
    // without locks.
    boost::asio::io_context io(1);
    ServerState state(io);
    std::string why;
    if (options.tokenFile.empty()) {
        if (!makeToken(&state.token, &why)) {
            std::fprintf(stderr, "zvweb: cannot make a login token: %s\n", why.c_str());
            return 1;
        }
    } else if (!readTokenFile(options.tokenFile, &state.token, &why)) {
        std::fprintf(stderr, "zvweb: %s\n", why.c_str());
        return 1;
    }
    // Needed to start console processes, so failing to find it is fatal, unlike a missing router.
    state.workerProgram = ownProgramPath();
    if (state.workerProgram.empty()) {
        std::fprintf(stderr, "zvweb: cannot find its own program (/proc/self/exe)\n");
        return 1;
    }
    state.routerProgram = findRouter(state.workerProgram);

    std::unique_ptr<boost::asio::ssl::context> tls;
    if (!options.certificate.empty()) {
        tls = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
        boost::system::error_code error;
        // tls_server negotiates the version; with these switched off, TLS 1.2 and later remain.
        tls->set_options(
            boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                boost::asio::ssl::context::no_tlsv1_1 | boost::asio::ssl::context::single_dh_use,
            error);
        if (!error) {
            tls->use_certificate_chain_file(options.certificate, error);
        }
        if (error) {
            std::fprintf(stderr, "zvweb: the certificate %s: %s\n", options.certificate.c_str(),
                         error.message().c_str());
            return 1;
        }
        tls->use_private_key_file(options.key, boost::asio::ssl::context::pem, error);
        if (error) {
            std::fprintf(stderr, "zvweb: the key %s: %s\n", options.key.c_str(),
                         error.message().c_str());
            return 1;
        }
        // Only a borrowed pointer: tls owns the context until runServer returns.
        state.tls = tls.get();
    }

    Server server(io, state);
    // Listening comes before the address is printed, so that the port shown is the bound one.
    if (!server.listen(options, &why)) {
        std::fprintf(stderr, "zvweb: %s\n", why.c_str());
        return 1;
    }
    // An IPv6 address needs brackets before the port: "::1" with port 8443 becomes "[::1]:8443".
    const bool v6 = options.host.find(':') != std::string::npos;
    std::string address = std::string(tls ? "https://" : "http://") +
                          (v6 ? "[" + options.host + "]" : options.host) + ":" +
                          std::to_string(server.port()) + "/";
    // The address with the token is for the user who started zvweb: it goes
    // to standard output only, never to the log.
    if (options.tokenFile.empty()) {
        std::printf("zvweb: open %s?token=%s\n", address.c_str(), state.token.c_str());
    } else {
        std::printf("zvweb: open %s (the token is in %s)\n", address.c_str(),
                    options.tokenFile.c_str());
    }
    // Output to a pipe or file is fully buffered; without the flush the address could stay unseen
    // while the server runs.
    std::fflush(stdout);
    logLine("listening on " + address +
            (state.routerProgram.empty() ? " (no zvipcd found: no systems offered)" : ""));
    server.start();
    io.run();
    logLine("stopped");
    return 0;
}

}  // namespace zv::zvweb
