// Building a test host's command line step by step, keeping each step's
// number so that a test can wait for exactly that step's line.
#pragma once

#include <string>
#include <vector>

namespace zv::e2e {

class HostScript {
  public:
    // An option word (lib=, clock=, ...): not a step.
    HostScript& option(const std::string& word) {
        words_.push_back(word);
        return *this;
    }
    // A step word; returns its number (from 1), as the host prints it.
    int step(const std::string& word) {
        words_.push_back(word);
        return ++steps_;
    }
    const std::vector<std::string>& words() const { return words_; }

  private:
    std::vector<std::string> words_;
    int steps_ = 0;
};

}  // namespace zv::e2e
