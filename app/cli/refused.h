// The refusal that every program and the setup window share.
#pragma once

#include <stdexcept>
#include <string>

namespace fd::cli {

/// The part of the setup a refusal concerns, so that a window can show it beside its field.
enum class Field {
    None,
    Database,
    MonitorUrl,
    DatabasePassword,
    ServiceAccessCode,
    LoginPassword,
};

/// A step that was refused or failed. what() is one line, in the program's language: what
/// went wrong and what to do. It never holds a secret. "{prog}" in it stands for the
/// program's name as started.
class Refused : public std::runtime_error {
public:
    explicit Refused(const std::string& reason, Field field = Field::None)
        : std::runtime_error(reason), field_(field) {}

    Field field() const noexcept { return field_; }

private:
    Field field_;
};

} // namespace fd::cli
