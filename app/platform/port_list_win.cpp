// The port list on Windows: the registry's list of serial devices.
#include "platform/port_list_win.h"

#include "platform/port_list.h"

#include <vector>

namespace fd {

QStringList registryPortNames(HKEY root, const wchar_t* subKey) {
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return names; // no key: no ports
    }
    DWORD count = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &maxName, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
        // Value names such as \Device\Serial0; their string data is the port name.
        std::vector<wchar_t> name(maxName + 1);
        std::vector<wchar_t> data(maxData / sizeof(wchar_t) + 1);
        for (DWORD i = 0; i < count; ++i) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &dataBytes) != ERROR_SUCCESS ||
                type != REG_SZ) {
                continue;
            }
            // The data may or may not hold its terminating zero.
            qsizetype length = static_cast<qsizetype>(dataBytes / sizeof(wchar_t));
            while (length > 0 && data[static_cast<std::size_t>(length - 1)] == L'\0') {
                --length;
            }
            if (length > 0) {
                names.append(QString::fromWCharArray(data.data(), length));
            }
        }
    }
    RegCloseKey(key);
    return names;
}

QStringList serialPortNames() {
    return registryPortNames(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

} // namespace fd
