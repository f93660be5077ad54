#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fd::setup {

/// The changes one run has made so far, each with how it is put back. When a later step
/// fails, every change is put back, last first.
class Undo {
public:
    /// Records a change; what names it in a message ("the settings file /x/app.ini").
    void add(std::string what, std::function<void()> putBack) {
        changes_.push_back(Change{std::move(what), std::move(putBack)});
    }
    bool empty() const { return changes_.empty(); }
    /// Forgets every change: they are kept.
    void keep() { changes_.clear(); }

    /// Puts back every change, last first. Returns what could not be put back; empty when
    /// all was.
    std::vector<std::string> putBack() noexcept;

    /// "nothing was changed", or "could not put back A, B".
    static std::string describe(const std::vector<std::string>& left);

private:
    struct Change {
        std::string what;
        std::function<void()> putBack;
    };
    std::vector<Change> changes_;
};

} // namespace fd::setup
