#pragma once

#include <QStringList>
#include <windows.h>

namespace fd {

/// The string data of the values of root\subKey, opened for reading only and enumerated
/// in the registry's order; values of another type and empty ones are left out. A missing
/// key gives none.
QStringList registryPortNames(HKEY root, const wchar_t* subKey);

} // namespace fd
