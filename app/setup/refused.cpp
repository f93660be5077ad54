/*
 * Puts together the refusal messages of the setup from parts that are already in the program's
 * language. stopped chooses among four complete sentences, by whether anything could not be put
 * back and whether there is a note.
 */
#include "setup/refused.h"

#include "platform/qt_text.h"

#include <QCoreApplication>

namespace fd::setup {

namespace {

QString q(std::string_view text) {
    // A string_view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string advice(const char* next) {
    return qtToUtf8(QCoreApplication::translate("fd::setup", next));
}

Refused stopped(std::string_view reason, std::string_view next, std::string_view again,
                const std::vector<std::string>& left, std::string_view note, Field field) {
    QString message;
    if (left.empty()) {
        // One arg call takes all the parts at once: a "%2" inside the reason, from a file's name
        // say, stays as it is, where chained calls would fill it in.
        message =
            note.empty()
                ? QCoreApplication::translate("fd::setup", "%1; nothing was changed: %2, then %3")
                      .arg(q(reason), q(next), q(again))
                : QCoreApplication::translate("fd::setup",
                                              "%1; nothing was changed (%2): %3, then %4")
                      .arg(q(reason), q(note), q(next), q(again));
    } else {
        QStringList items;
        for (const std::string& item : left) {
            items.push_back(q(item));
        }
        //: %2 is a list of what could not be put back, between commas.
        message =
            note.empty()
                ? QCoreApplication::translate("fd::setup", "%1; could not put back %2: %3, then %4")
                      .arg(q(reason), items.join(QStringLiteral(", ")), q(next), q(again))
                : QCoreApplication::translate("fd::setup",
                                              "%1; could not put back %2 (%3): %4, then %5")
                      .arg(q(reason), items.join(QStringLiteral(", ")), q(note), q(next), q(again));
    }
    return Refused{qtToUtf8(message), field};
}

} // namespace fd::setup
