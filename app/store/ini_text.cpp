#include "store/ini_text.h"

#include "core/error.h"

#include <QCoreApplication>
#include <optional>
#include <vector>

namespace fd {

namespace {

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

/// One logical line of the text as QSettings reads it: a value in quotes, or after a
/// backslash, goes on past the line break; an unquoted ';' starts a comment to the line's
/// end. start..end covers its physical lines with their breaks, and what comes before it
/// on its first one.
struct Line {
    enum class Kind { Section, Key, Other } kind = Kind::Other;
    qsizetype start = 0; ///< where its first physical line begins
    qsizetype end = 0;   ///< after its last physical line's break
    QByteArray name;     ///< the section's or the key's name, trimmed
    QByteArray value;    ///< a key's value as written, trimmed
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// The position after the line break at or after from (or the end).
qsizetype afterBreak(const QByteArray& text, qsizetype from) {
    while (from < text.size() && text[from] != '\n' && text[from] != '\r') {
        ++from;
    }
    if (from < text.size()) {
        from += text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n' ? 2 : 1;
    }
    return from;
}

std::vector<Line> parse(const QByteArray& text, qsizetype from) {
    std::vector<Line> lines;
    qsizetype at = from;
    while (at < text.size()) {
        qsizetype begin = at;
        while (begin < text.size() && isSpace(text[begin])) {
            ++begin;
        }
        if (begin < text.size() && text[begin] == ';') { // a comment to the line's end
            at = afterBreak(text, begin);
            continue;
        }
        if (begin >= text.size()) {
            break;
        }
        // The logical line: to a line break outside quotes, or an unquoted ';'.
        bool inQuotes = false;
        qsizetype equals = -1;
        qsizetype i = begin;
        while (i < text.size()) {
            const char c = text[i];
            if ((c == '\n' || c == '\r' || c == ';') && !inQuotes) {
                break;
            }
            if (c == '=' && !inQuotes && equals < 0) {
                equals = i;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == '\\' && i + 1 < text.size()) {
                ++i; // the escaped character, a line break too
                if (i + 1 < text.size() && ((text[i] == '\n' && text[i + 1] == '\r') ||
                                            (text[i] == '\r' && text[i + 1] == '\n'))) {
                    ++i;
                }
            }
            ++i;
        }
        Line line;
        line.start = begin;
        while (line.start > from && text[line.start - 1] != '\n' && text[line.start - 1] != '\r') {
            --line.start;
        }
        line.end = afterBreak(text, i);
        if (text[begin] == '[') {
            const qsizetype close = text.indexOf(']', begin);
            const qsizetype last = close < 0 || close >= i ? i : close;
            line.kind = Line::Kind::Section;
            line.name = text.mid(begin + 1, last - begin - 1).trimmed();
        } else if (equals > begin) {
            line.kind = Line::Kind::Key;
            line.name = text.mid(begin, equals - begin).trimmed();
            line.value = text.mid(equals + 1, i - equals - 1).trimmed();
        }
        lines.push_back(line);
        at = line.end;
    }
    return lines;
}

/// Keys and groups are plain names here, which QSettings reads as they are written.
void requirePlainName(const QString& name, const char* what) {
    bool plain = !name.isEmpty();
    for (const QChar c : name) {
        plain = plain && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_');
    }
    if (!plain) {
        throw Error(std::string("Not an INI ") + what + " name: " + name.toStdString());
    }
}

bool sameKey(const QByteArray& a, const QString& b) {
    // QSettings compares the keys of an INI file without case on Windows only.
#ifdef _WIN32
    return QString::fromLatin1(a).compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b.toLatin1();
#endif
}

bool isTopLevel(const QByteArray& section) {
    return section.compare("general", Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray iniString(const QString& value) {
    if (value.contains(QChar::Null)) {
        throw Error(
            QCoreApplication::translate("fd::store", "A setting cannot hold a NUL character")
                .toStdString());
    }
    // A text that starts with '@' would be read as one of QSettings' typed values.
    const QString text = value.startsWith(u'@') ? u'@' + value : value;
    QByteArray out;
    bool quote = false;
    bool escapeNextIfHexDigit = false;
    QString run; // characters past ASCII, written as UTF-8 together
    const auto flush = [&] {
        out += run.toUtf8();
        run.clear();
    };
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c >= 0x7F) {
            run += qc;
            escapeNextIfHexDigit = false;
            continue;
        }
        flush();
        if (c == u';' || c == u',' || c == u'=') {
            quote = true;
        }
        if (escapeNextIfHexDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (c) {
        case u'\a':
            out += "\\a";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\v':
            out += "\\v";
            break;
        case u'"':
        case u'\\':
            out += '\\';
            out += static_cast<char>(c);
            break;
        default:
            if (c <= 0x1F) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfHexDigit = true;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    flush();
    // Unquoted, the reader would trim the spaces at either end.
    if (quote || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' '))) {
        out = '"' + out + '"';
    }
    return out;
}

QByteArray iniBool(bool value) {
    return value ? "true" : "false";
}

QByteArray iniStringList(const QStringList& values) {
    if (values.isEmpty()) {
        // What QSettings writes for an empty list, and reads back as one.
        return "@Invalid()";
    }
    QByteArray out;
    for (qsizetype i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ", ") + iniString(values[i]);
    }
    return out;
}

IniText::IniText(QByteArray text) : text_(std::move(text)) {}

namespace {

/// Where a key is in a group's lines.
struct Found {
    std::vector<const Line*> keyLines; ///< the key's, in the text's order
    const Line* lastOfGroup = nullptr; ///< the group's last section or key line
};

/// The lines of the group: for the top level those before any section as well.
Found findKey(const std::vector<Line>& lines, const QString& group, const QString& key) {
    const bool top = group.isEmpty() || isTopLevel(group.toLatin1());
    std::optional<QByteArray> section; // nothing: before the first section
    Found found;
    for (const Line& line : lines) {
        if (line.kind == Line::Kind::Section) {
            section = line.name;
        }
        const bool inGroup = top ? !section || isTopLevel(*section) : section == group.toLatin1();
        if (!inGroup) {
            continue;
        }
        if (line.kind == Line::Kind::Key && sameKey(line.name, key)) {
            found.keyLines.push_back(&line);
        }
        if (line.kind != Line::Kind::Other) {
            found.lastOfGroup = &line;
        }
    }
    return found;
}

qsizetype afterByteOrderMark(const QByteArray& text) {
    return text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

} // namespace

void IniText::set(const QString& group, const QString& key, const QByteArray& value) {
    requirePlainName(key, "key");
    const bool top = group.isEmpty() || isTopLevel(group.toLatin1());
    if (!top) {
        requirePlainName(group, "group");
    }
    const qsizetype from = afterByteOrderMark(text_);
    const std::vector<Line> lines = parse(text_, from);
    const auto [keyLines, lastOfGroup] = findKey(lines, group, key);

    const QByteArray entry = key.toLatin1() + '=' + value + '\n';
    if (!keyLines.empty()) {
        // Last first, so that the earlier positions stay as they are.
        for (auto it = keyLines.rbegin(); it != keyLines.rend(); ++it) {
            const Line& line = **it;
            text_.replace(line.start, line.end - line.start,
                          *it == keyLines.front() ? entry : QByteArray());
        }
        return;
    }
    if (lastOfGroup != nullptr) {
        const bool broken = lastOfGroup->end > 0 && (text_[lastOfGroup->end - 1] == '\n' ||
                                                     text_[lastOfGroup->end - 1] == '\r');
        text_.insert(lastOfGroup->end, (broken ? QByteArray() : QByteArray("\n")) + entry);
        return;
    }
    if (top) {
        text_.insert(from, "[General]\n" + entry + (text_.size() > from ? "\n" : ""));
        return;
    }
    if (!text_.isEmpty() && !text_.endsWith('\n') && !text_.endsWith('\r')) {
        text_ += '\n';
    }
    text_ += (text_.size() > from ? "\n[" : "[") + group.toLatin1() + "]\n" + entry;
}

std::optional<QByteArray> IniText::value(const QString& group, const QString& key) const {
    const std::vector<Line> lines = parse(text_, afterByteOrderMark(text_));
    const std::vector<const Line*> keyLines = findKey(lines, group, key).keyLines;
    if (keyLines.empty()) {
        return std::nullopt;
    }
    // The last line of a key repeated is the one QSettings reads.
    const QByteArray& value = keyLines.back()->value;
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"') &&
        !value.mid(1, value.size() - 2).contains('"')) {
        return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace fd
