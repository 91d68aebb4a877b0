// The process's command line, current directory and environment.
#pragma once

#include <string>
#include <vector>

namespace zv::platform {

// The process command line as one text: the arguments of /proc/self/cmdline
// joined by single spaces. An argument without white space or double quotes
// is written as it is; any other argument (also an empty one) keeps a leading
// "-", "/" or "@" outside the quotes and has the rest enclosed in double quotes
// with each inner double quote doubled. False when it cannot be read.
bool processCommandLine(std::string* text);

// The same quoting applied to a given argument vector (for tests and tools).
std::string joinCommandLine(const std::vector<std::string>& arguments);

bool currentDirectory(std::string* path);
bool changeDirectory(const char* path);

// False when the variable is not set.
bool environmentVariable(const char* name, std::string* value);

}  // namespace zv::platform
