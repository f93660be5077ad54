#pragma once

#include <QString>
#include <string>

namespace fd {

/// A Qt text as the UTF-8 of the programs' messages.
inline std::string text(const QString& value) {
    return value.toStdString();
}

} // namespace fd
