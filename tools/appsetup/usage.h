#pragma once

#include <stdexcept>

namespace appsetup {

/// A command line that does not fit the usage; what() says how.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace appsetup
