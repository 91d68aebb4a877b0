// How a managing console's session ended, in words for its user.
#pragma once

#include <optional>
#include <string>

#include "tools/zvconsole/zvconsole_protocol.h"

namespace zv::zvconsole {

// For a session that ended normally: the remote shell's exit or signal when
// it was reported; else that the user left (and whether the other end said
// goodbye); else that the other end ended it. peer names the other end in
// the text ("server", "node"). Empty when none of these happened.
std::string describeConsoleEnd(const std::optional<ShellEnd>& shellEnd, bool leaving,
                               bool byeArrived, const std::string& peer);

}  // namespace zv::zvconsole
