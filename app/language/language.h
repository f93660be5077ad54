// The language the windows speak: the one installed, and its form of dates and times.
#pragma once

#include "store/language.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace fd::lang {

/// Installs these catalogue files, ours and Qt's own (an empty name: none), in place of those
/// installed before, and the locale of language (its row's). Throws std::runtime_error when a file
/// given does not load.
void installCatalogues(const QString& ours, const QString& qt, Language language);

/// The language installed last; nothing before any: the command-line tools install none, and
/// their texts are the English of the code.
std::optional<Language> current();

/// A date and time as the programs show it: in the windows, in local time in the form of the
/// language installed (its row's): "21.12.2026 15:23" in Bulgarian, "21 Dec 2026 15:23" in
/// English; where
/// none is installed (the command-line tools), as ISO 8601 in UTC: "2026-12-21T13:23:21Z".
QString dateTimeText(const QDateTime& when);

} // namespace fd::lang
