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

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

void install(Language language) {
    // Embedded by the build, which fails without them.
    installCatalogues(text(language.row().catalogue), text(language.row().qtCatalogue), language);
}

std::string_view codes() {
    static const std::string all = languageCodes("|");
    return all;
}

std::string usageText(std::string_view help) {
    return withLanguages(help);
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
