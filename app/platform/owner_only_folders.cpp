/*
 * Collects the missing folders by walking up from the deepest, then creates them in reverse, since
 * each needs its parent first.
 */
#include "core/error.h"
#include "platform/owner_only_file.h"

#include <QCoreApplication>
#include <system_error>

namespace fd {

std::vector<std::filesystem::path> makeOwnerOnlyFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec);
         at = at.parent_path()) {
        missing.push_back(at);
        // A root is its own parent; without this stop a missing one would loop forever.
        if (at == at.parent_path()) {
            break;
        }
    }
    std::vector<std::filesystem::path> made;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        switch (createOwnerOnlyFolder(*it)) {
        case Creation::Created:
            made.insert(made.begin(), *it);
            break;
        // Made meanwhile by another program, or named twice: "/x/a/" yields both "/x/a/" and
        // "/x/a". It is not reported as made.
        case Creation::Exists:
            break;
        case Creation::Failed:
            throw Error(QCoreApplication::translate("fd::platform", "Cannot create the folder %1")
                            .arg(QString::fromStdU16String(it->u16string()))
                            .toStdString());
        }
    }
    return made;
}

} // namespace fd
