#include "language/language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <array>
#include <stdexcept>

namespace fd::lang {

namespace {

struct State {
    std::optional<Language> language;
    /// Owned by the application: they go with it.
    std::array<QPointer<QTranslator>, 2> installed;
};

State& state() {
    static State s;
    return s;
}

QLocale localeOf(Language language) {
    const std::string_view name = language.row().locale;
    return QLocale(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

} // namespace

void installCatalogues(const QString& ours, const QString& qt, Language language) {
    const std::array<QString, 2> files = {ours, qt};
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The QPointer reads null once the application has deleted the translator, so nothing is
        // deleted twice.
        if (QTranslator* old = state().installed[i]) {
            QCoreApplication::removeTranslator(old);
            delete old;
        }
        if (files[i].isEmpty()) {
            continue;
        }
        auto* translator = new QTranslator(QCoreApplication::instance());
        // Loading comes before installing: a throw here leaves the default locale and the recorded
        // language as they were.
        if (!translator->load(files[i])) {
            delete translator;
            throw std::runtime_error("the catalogue " + files[i].toStdString() + " did not load");
        }
        QCoreApplication::installTranslator(translator);
        state().installed[i] = translator;
    }
    QLocale::setDefault(localeOf(language));
    state().language = language;
}

std::optional<Language> current() {
    return state().language;
}

QString dateTimeText(const QDateTime& when) {
    if (!current()) {
        return when.toUTC().toString(Qt::ISODate);
    }
    const std::string_view form = current()->row().dateForm;
    return localeOf(*current())
        .toString(when.toLocalTime(),
                  QString::fromLatin1(form.data(), static_cast<qsizetype>(form.size())));
}

} // namespace fd::lang
