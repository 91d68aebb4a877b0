// Cutting a test host's word into its parts.
#pragma once

#include <string>
#include <vector>

namespace zv::testhost {

// The parts of text between separators, empty ones included: "a,,b" gives
// "a", "" and "b"; an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace zv::testhost
