/*
 * Reads HTTP requests from an accepted connection one at a time and answers them from built-in
 * assets, from a router status query or by turning the connection into a WebSocket.
 * startHttpSession makes an HttpSession, which goes round read, handle and send until an error, a
 * timeout or a response that ends the connection. The pending handlers hold the shared pointer
 * that keeps the session alive. An upgrade leaves this cycle: the stream moves into a
 * WsPageSocket, a ConsoleBridge takes over and the HttpSession ends. All of them use ServerState
 * by reference, so it must outlive them.
 */
#include "tools/zvweb/http_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tools/common/node_name_check.h"
#include "tools/common/printable.h"
#include "tools/zvweb/console_bridge.h"
#include "tools/zvweb/login_token.h"
#include "tools/zvweb/page_assets.h"
#include "tools/zvweb/page_protocol.h"
#include "tools/zvweb/page_socket.h"
#include "tools/zvweb/reachable_systems.h"
#include "tools/zvweb/request_target.h"
#include "tools/zvweb/status_query.h"
#include "tools/zvweb/web_log.h"

namespace zv::zvweb {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Bounds one whole request read, including the idle wait between requests on a kept-alive
// connection, and then each response write anew. A client that sends nothing for 30 seconds is
// dropped without an answer.
constexpr auto kRequestWait = std::chrono::seconds(30);
constexpr auto kHandshakeWait = std::chrono::seconds(10);
constexpr uint32_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 4 * 1024;

// The page's own rules: scripts and styles from zvweb only, WebSockets back
// to zvweb, no framing by other sites. xterm.js sets inline styles.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:; font-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Fits a Beast WebSocket stream, plain or TLS, to PageSocket. The pending operations use the
// members but hold no reference to the object, so its user must keep it alive until the handler
// has run, and may have only one read and one write under way at a time.
template <class Ws>
class WsPageSocket : public PageSocket {
  public:
    template <class Stream>
    explicit WsPageSocket(Stream&& stream) : ws_(std::forward<Stream>(stream)) {}
    Ws& ws() { return ws_; }

    void read(ReadHandler handler) override {
        ws_.async_read(buffer_,
                       [this, handler = std::move(handler)](beast::error_code error, size_t) {
                           // Stays empty on an error, so the handler must look at error before it
                           // takes an empty message for a real one.
                           std::vector<uint8_t> message;
                           if (!error) {
                               const auto data = buffer_.cdata();
                               // A flat_buffer keeps its bytes in one contiguous piece, so a
                               // single pointer and size cover the whole message.
                               const auto* bytes = static_cast<const uint8_t*>(data.data());
                               message.assign(bytes, bytes + data.size());
                               // Beast appends to the buffer, so without this the next message
                               // would arrive with this one in front of it. It comes before the
                               // handler because the handler may start the next read at once.
                               buffer_.consume(buffer_.size());
                           }
                           handler(error, ws_.got_binary(), message);
                       });
    }
    void write(std::vector<uint8_t> message, DoneHandler handler) override {
        // async_write only refers to the bytes, so they are kept in a member until it completes. A
        // second write before the handler has run would replace them under the first.
        out_ = std::move(message);
        ws_.binary(true);
        ws_.async_write(
            boost::asio::buffer(out_),
            [handler = std::move(handler)](beast::error_code error, size_t) { handler(error); });
    }
    void close(uint16_t code, const std::string& reason, DoneHandler handler) override {
        // The reason must fit into the 123 bytes that a WebSocket close frame leaves for it.
        websocket::close_reason why;
        why.code = code;
        why.reason = reason;
        ws_.async_close(
            why, [handler = std::move(handler)](beast::error_code error) { handler(error); });
    }

  private:
    Ws ws_;
    beast::flat_buffer buffer_;
    std::vector<uint8_t> out_;
};

std::string lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string endpointText(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string port = std::to_string(endpoint.port());
    // An IPv6 address contains colons itself; the brackets keep the port apart from it.
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Stream is a tcp_stream or an ssl_stream around one; get_lowest_layer reaches the TCP stream with
// its timer in both cases. The object must be owned by a shared_ptr before run is called, since
// shared_from_this needs one.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(ServerState& state, Stream&& stream, std::string peer)
        : state_(state), stream_(std::move(stream)), peer_(std::move(peer)) {
        // Paired with the destructor, so the count follows the lifetime of the sessions, whichever
        // way they end. startHttpSession compares it with kMaxConnections.
        ++state_.connections;
    }
    ~HttpSession() { --state_.connections; }

    void run() {
        // Chosen at compile time because a tcp_stream has no async_handshake and the TLS branch
        // would not compile for it.
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            beast::get_lowest_layer(stream_).expires_after(kHandshakeWait);
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](
                                                                  beast::error_code error) {
                if (error) {
                    logLine("TLS handshake with " + self->peer_ +
                            " failed: " + tools::printable(error.message()));
                    return self->closeConnection();
                }
                self->read();
            });
        } else {
            read();
        }
    }

  private:
    void read() {
        // A parser serves for one message only, so each request gets a new one and the limits are
        // set again. A request that exceeds a limit ends in the error branch below: the connection
        // closes with no response.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);  // nothing we serve takes a body
        beast::get_lowest_layer(stream_).expires_after(kRequestWait);
        // buffer_ may already hold the start of a following request after this one is parsed. It
        // is a member and is not cleared, so the next read goes on from those bytes.
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, size_t) {
                             if (error) {
                                 return self->closeConnection();
                             }
                             self->handle(self->parser_->release());
                         });
    }

    void closeConnection() {
        // The peer may be gone already, in which case shutdown fails and there is nothing left to
        // do about it. No new operation is started after this, so the last handler lets go of the
        // session and the destructor lowers the count.
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    // Writes the log line only; the caller still has to answer the request.
    void refuse(const std::string& what, const Request& request, const std::string& why) {
        logLine("refused " + what + " from " + peer_ + ": " +
                tools::printable(targetForLog(std::string(request.target()))) + ": " + why);
    }

    void handle(Request request) {
        RequestTarget target;
        std::string why;
        if (!parseRequestTarget(std::string(request.target()), &target, &why)) {
            return respond(request, http::status::bad_request, "zvweb: " + why + "\n");
        }
        // Comes before the method and path checks, so upgrade does its own path check. is_upgrade
        // is true only for a GET, so any other method with upgrade headers goes on to the 405
        // below.
        if (websocket::is_upgrade(request)) {
            return upgrade(std::move(request), target);
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return respond(request, http::status::method_not_allowed,
                           "zvweb: only GET and HEAD are served\n");
        }
        if (target.path == "/api/systems") {
            return systems(std::move(request), target);
        }
        if (target.path == "/console") {
            return respond(request, http::status::bad_request,
                           "zvweb: /console is a WebSocket (ask for an upgrade)\n");
        }
        const PageAsset* asset = findPageAsset(target.path);
        if (asset == nullptr) {
            return respond(request, http::status::not_found, "zvweb: no such page\n");
        }
        auto response = std::make_shared<Response>(http::status::ok, request.version());
        common(*response, request);
        response->set(http::field::content_type, asset->contentType);
        // A prefix test, so "text/html; charset=utf-8" gets the policy too, while "text/css" does
        // not.
        if (asset->contentType.rfind("text/html", 0) == 0) {
            response->set("Content-Security-Policy", kPagePolicy);
        }
        response->body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
        send(response, request.method() == http::verb::head);
    }

    // The login check of /console and /api/systems: empty when it passes,
    // else the refusal already answered.
    bool loginPasses(const Request& request, const RequestTarget& target, const char* what,
                     bool upgrading) {
        // On true nothing has been sent and the caller goes on to answer. On false a response is
        // already being written, so the caller must return without sending another.
        const auto token = target.query.find("token");
        if (token == target.query.end() || token->second.empty()) {
            refuse(what, request, "no login token");
            respond(request, http::status::unauthorized,
                    "zvweb: a login token is needed: add token=... to the address\n");
            return false;
        }
        if (!tokenMatches(token->second, state_.token)) {
            refuse(what, request, "wrong login token");
            respond(request, http::status::forbidden, "zvweb: the login token is wrong\n");
            return false;
        }
        // A page of another site that knows the token is still not ours.
        const auto origin = request.find(http::field::origin);
        if (upgrading && origin != request.end()) {
            const std::string scheme = state_.tls != nullptr ? "https://" : "http://";
            const std::string expected = lower(scheme + std::string(request[http::field::host]));
            if (lower(std::string(origin->value())) != expected) {
                refuse(what, request,
                       "a page of another origin (" +
                           tools::printable(std::string(origin->value())) + ")");
                respond(request, http::status::forbidden,
                        "zvweb: a console is opened only from zvweb's own page\n");
                return false;
            }
        }
        return true;
    }

    void systems(Request request, const RequestTarget& target) {
        if (!loginPasses(request, target, "/api/systems", false)) {
            return;
        }
        // The query finishes later, when this call's request is gone, and the response still needs
        // its version and method. The captured self keeps the session and its stream alive
        // meanwhile.
        auto held = std::make_shared<Request>(std::move(request));
        queryRouterStatus(
            state_.io, state_.children, state_.routerProgram,
            [self = this->shared_from_this(), held](bool answered, const std::string& text) {
                auto response = std::make_shared<Response>(http::status::ok, held->version());
                self->common(*response, *held);
                response->set(http::field::content_type, "application/json");
                // A query that was not answered still gives status 200, with answered false and an
                // empty list; text is not parsed then.
                response->body() = systemsJson(
                    answered, answered ? reachableSystems(text) : std::vector<std::string>());
                self->send(response, held->method() == http::verb::head);
            });
    }

    void upgrade(Request request, const RequestTarget& target) {
        if (target.path != "/console") {
            return respond(request, http::status::not_found,
                           "zvweb: WebSockets are served at /console only\n");
        }
        if (!loginPasses(request, target, "a console", true)) {
            return;
        }
        // This and the checks around it must come before the stream is moved below, because
        // respond writes to stream_.
        if (state_.stopping) {
            return respond(request, http::status::service_unavailable, "zvweb is stopping\n");
        }
        if (state_.consoles.size() >= kMaxConsoles) {
            refuse("a console", request, "too many consoles open");
            return respond(
                request, http::status::service_unavailable,
                "zvweb: " + std::to_string(kMaxConsoles) + " consoles are open already\n");
        }
        std::string node;
        std::string why;
        const auto found = target.query.find("node");
        if (found == target.query.end()) {
            why = "no node was named (node=...)";
        } else {
            // A refused name does not stop the upgrade. The reason stays in why and goes to the
            // bridge once the WebSocket is open; an empty why means that the name passed.
            node = found->second;  // for the log even when refused
            tools::checkNodeName(node, &why);
        }

        using Ws = websocket::stream<Stream>;
        // From here on stream_ is moved from, so respond, send and read may no longer be used on
        // this session.
        auto socket = std::make_shared<WsPageSocket<Ws>>(std::move(stream_));
        Ws& ws = socket->ws();
        // The WebSocket stream has timeouts of its own, set in the next line. The deadline left
        // from reading the request would otherwise still run and cut the console off.
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "zvweb");
        }));
        ws.read_message_max(kMaxPageMessage);
        auto held = std::make_shared<Request>(std::move(request));
        // The accept handler captures this reference and a copy of peer instead of the session,
        // which may be destroyed before the handler runs. The connection then no longer counts in
        // state.connections; once accepted, the console counts in state.consoles.
        ServerState& state = state_;
        const std::string peer = peer_;
        ws.async_accept(*held, [&state, socket, held, peer, node, why](beast::error_code error) {
            if (error) {
                logLine("the WebSocket upgrade from " + peer +
                        " failed: " + tools::printable(error.message()));
                return;
            }
            // Taken from a running counter, not from the size of the map, so an id is not given
            // again after its console was erased.
            const uint64_t id = state.nextConsole++;
            BridgeSettings settings;
            settings.id = id;
            settings.peer = peer;
            settings.node = node;
            settings.workerProgram = state.workerProgram;
            auto bridge = std::make_shared<ConsoleBridge>(state.io, state.children, socket,
                                                          settings, [&state, id] {
                                                              // Erased before consoleClosed is called, so that
                                                              // callback finds the map without this console.
                                                              state.consoles.erase(id);
                                                              if (state.consoleClosed) {
                                                                  state.consoleClosed();
                                                              }
                                                          });
            // Entered before refuse or start: if the bridge ended within either call, its callback
            // would find no entry to erase and the finished console would then be added for good.
            state.consoles[id] = bridge;
            if (!why.empty()) {
                bridge->refuse("the node name is refused: " + why);
            } else {
                bridge->start();
            }
        });
    }

    void common(Response& response, const Request& request) {
        response.set(http::field::server, "zvweb");
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.set("X-Frame-Options", "DENY");
        // Takes over the client's wish, which send later reads through need_eof. A request with
        // "Connection: close" thus leads to a closed connection after the response.
        response.keep_alive(request.keep_alive());
    }

    void respond(const Request& request, http::status status, const std::string& text) {
        auto response = std::make_shared<Response>(status, request.version());
        common(*response, request);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = text;
        send(response, request.method() == http::verb::head);
    }

    void send(const std::shared_ptr<Response>& response, bool headOnly) {
        // Must run while the body is still there, as it computes Content-Length from it: a HEAD
        // for a 500-byte page says 500 and sends no body.
        response->prepare_payload();
        if (headOnly) {
            response->body().clear();  // Content-Length stays that of the body
        }
        beast::get_lowest_layer(stream_).expires_after(kRequestWait);
        // The handler holds response because async_write only refers to it; it has to live until
        // the write is complete.
        http::async_write(
            stream_, *response,
            [self = this->shared_from_this(), response](beast::error_code error, size_t) {
                if (error || response->need_eof()) {
                    return self->closeConnection();
                }
                // The next request is read only after this response is written, so pipelined
                // requests are answered in order.
                self->read();
            });
    }

    ServerState& state_;
    Stream stream_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void startHttpSession(ServerState& state, tcp::socket socket) {
    boost::system::error_code error;
    // The overload with an error code does not throw when the peer has already disconnected; the
    // connection then goes on under a substitute name.
    const tcp::endpoint remote = socket.remote_endpoint(error);
    const std::string peer = error ? std::string("an unknown address") : endpointText(remote);
    // Keystrokes and echoes are small writes: none may wait for Nagle.
    socket.set_option(tcp::no_delay(true), error);
    // The counter rises only in the HttpSession constructor, so a socket refused here never
    // counts. It gets no HTTP answer.
    if (state.connections >= kMaxConnections) {
        logLine("refused a connection from " + peer + ": " + std::to_string(kMaxConnections) +
                " connections are open already");
        return;  // the socket closes here
    }
    if (state.tls != nullptr) {
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
            state,
            beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *state.tls),
            peer)
            ->run();
    } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(state,
                                                         beast::tcp_stream(std::move(socket)), peer)
            ->run();
    }
}

}  // namespace zv::zvweb
