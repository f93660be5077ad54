/*
 * Runs the recorded undo functions newest first and turns the names of those that failed into a
 * message.
 */
#include "setup/undo.h"

namespace fd::setup {

std::vector<std::string> Undo::putBack() noexcept {
    std::vector<std::string> left;
    try {
        for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
            try {
                it->putBack();
            } catch (...) {
                left.push_back(it->what);
            }
        }
    } catch (...) {
        left.push_back("the rest");
    }
    // Also forgets the changes that failed, so a second call does nothing and returns an empty
    // list.
    changes_.clear();
    return left;
}

std::string Undo::describe(const std::vector<std::string>& left) {
    if (left.empty()) {
        return "nothing was changed";
    }
    std::string text = "could not put back";
    for (std::size_t i = 0; i < left.size(); ++i) {
        text += (i == 0 ? " " : ", ") + left[i];
    }
    return text;
}

} // namespace fd::setup
