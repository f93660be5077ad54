#include "language/catalogues.h"

#include "language/language.h"

namespace fd::lang {

namespace {

/// Whether this run's language came from its command line.
bool& fromCommandLine() {
    static bool given = false;
    return given;
}

/// The language of the setting; the default where the file cannot be read.
Language settingOrDefault() {
    try {
        return languageSetting().chosen();
    } catch (const std::exception&) {
        return kDefaultLanguage;
    }
}

} // namespace

void install(Language language) {
    // Embedded by the build, which fails without them.
    if (language == Language::English) {
        installCatalogues(QStringLiteral(":/i18n/fdlink_en.qm"), {}, language);
    } else {
        installCatalogues(QStringLiteral(":/i18n/fdlink_bg.qm"),
                          QStringLiteral(":/i18n/qtbase_bg.qm"), language);
    }
}

std::vector<std::string> codes() {
    return languageCodes();
}

void startRun(const std::optional<std::string>& commandLineCode) {
    const std::optional<Language> given =
        commandLineCode ? languageOfCode(*commandLineCode) : std::nullopt;
    fromCommandLine() = given.has_value();
    install(given.value_or(settingOrDefault()));
}

void followSetting() {
    if (!fromCommandLine()) {
        install(settingOrDefault());
    }
}

} // namespace fd::lang
