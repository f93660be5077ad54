#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace fd {

// Values in the form QSettings' INI format writes them and reads them back as they were.

/// A text: escaped, quoted where the format would split or trim it, UTF-8.
QByteArray iniString(const QString& value);
/// "true" or "false".
QByteArray iniBool(bool value);
/// Each item as iniString, between ", "; an empty list as QSettings writes one.
QByteArray iniStringList(const QStringList& values);

/// The text of an INI file with some keys set and every other line kept as it was: keys of
/// other programs or versions, comments, the order. What is written here is read back by
/// QSettings exactly; it never writes the file itself.
class IniText {
public:
    explicit IniText(QByteArray text = {});

    /// Sets key in group (empty or "General": the top level, as QSettings has it) to a
    /// value made by one of the functions above. The key's line, and any repeat of it in
    /// the group, is replaced; a new key goes at the end of its group, a new group at the
    /// end of the text (the top level at its start). Throws fd::Error for a key or group
    /// that QSettings would read as another.
    void set(const QString& group, const QString& key, const QByteArray& value);

    /// The value of key in group as written, without the quotes around it; nothing when the
    /// key is not there. For a value that is a plain word, such as a language's code, it is
    /// what QSettings reads; for any other it is the text as it stands in the file.
    std::optional<QByteArray> value(const QString& group, const QString& key) const;

    const QByteArray& text() const { return text_; }

private:
    QByteArray text_;
};

} // namespace fd
