// One HTTP connection to zvweb, plain or over TLS: the page and its files,
// /api/systems, and the upgrade of /console to a console's WebSocket.
//
//   GET /                      the page (no login needed: it holds nothing)
//   GET /app.js, /xterm.js...  the page's files
//   GET /api/systems?token=T   {"router":..,"systems":[..]} (login needed)
//   GET /console?node=N&token=T  WebSocket upgrade: one console (login needed)
//
// Refusals: 400 a target that cannot be read; 401 no token; 403 a wrong
// token or a page of another origin; 404, 405 (only GET and HEAD); 503
// too many consoles. Each refusal of /console or /api/systems is logged.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "tools/zvweb/server_state.h"

namespace zv::zvweb {

// Takes the accepted socket; the session keeps itself alive.
void startHttpSession(ServerState& state, boost::asio::ip::tcp::socket socket);

}  // namespace zv::zvweb
