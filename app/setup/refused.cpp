#include "setup/refused.h"

namespace fd::setup {

Refused stopped(std::string_view reason, std::string_view next, std::string_view again,
                const std::vector<std::string>& left, std::string_view note, Field field) {
    std::string text(reason);
    if (left.empty()) {
        text += "; nothing was changed";
    } else {
        text += "; could not put back";
        for (std::size_t i = 0; i < left.size(); ++i) {
            text += (i == 0 ? " " : ", ") + left[i];
        }
    }
    if (!note.empty()) {
        text += " (" + std::string(note) + ")";
    }
    return Refused{text + ": " + std::string(next) + ", then " + std::string(again), field};
}

} // namespace fd::setup
