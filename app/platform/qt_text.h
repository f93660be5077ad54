#pragma once

#include "core/secret.h"

#include <QByteArray>
#include <QString>
#include <string>

namespace fd {

/// A Qt text as the UTF-8 of the programs' messages.
inline std::string qtToUtf8(const QString& value) {
    return value.toStdString();
}

/// A secret typed as Qt text, as UTF-8; the temporary copy made on the way is wiped.
inline Secret secretFromText(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    Secret secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    wipeBytes(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

/// A secret of UTF-8 bytes as the exchanges send it; the temporary copy made on the way is
/// wiped.
inline SecretText secretTextFromUtf8(const Secret& utf8) {
    QString text = QString::fromUtf8(utf8.view().data(), static_cast<qsizetype>(utf8.size()));
    SecretText secret(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()),
                                          static_cast<std::size_t>(text.size())));
    text.fill(QChar(0));
    return secret;
}

} // namespace fd
