#pragma once

#include "setup/secret_store.h"

#include <QString>
#include <optional>
#include <string>

namespace fd::setup {

/// Finishes or undoes a change of DatabasePassword that was stopped half way (see
/// fd::kDatabasePasswordPending), under the lock of the setup: when the database opens with
/// the stored DatabasePassword, the change had not reached it (or was stored already) and
/// the stored one stays; when it opens with the pending one, that one is stored. The pending
/// entry goes in either case. For every program before it opens the database (database is
/// the file of the settings). Returns what it did, one sentence for the user; nothing when
/// there was nothing to do. Throws fd::Error, leaving both entries, when the database opens
/// with neither; Refused when the lock is held; again ends a refusal's message.
std::optional<std::string> finishInterruptedRekey(SecretStore& secrets, const QString& database,
                                                  const std::string& again);

/// What finishInterruptedRekey will do with a pending change of DatabasePassword, found by
/// opening the database with each password and changing nothing: one sentence for the user
/// (for fdlink-setup show).
std::string pendingRekeyOutlook(const std::optional<Secret>& stored, const Secret& pending,
                                const QString& database);

} // namespace fd::setup
