// TSetupF, the setup window: a first setup of the PC, or changes to a working one.
#pragma once

#include "core/secret.h"
#include "setup/refused.h"
#include "setup/secret_store.h"
#include "setup/slow_step_runner.h"
#include "setup/state.h"
#include "store/language.h"
#include "toolkit/busy.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace fd::sql {
class Database;
}

/// The setup window, titled "Setup" ("Настройка"). On a first start it takes the database
/// file, the monitoring server's address, the database password, the service access code and
/// the first login password, each secret twice and without echo, and the windows' language;
/// "Готово" sets the PC up with them, all or nothing, and ends the dialog with OK. On a working
/// setup it shows the database file, the address to edit, empty secret fields (empty keeps a
/// secret) and the login passwords by id and date, with "Добави" and "Премахни"; "Готово" makes the
/// changes, all or nothing. Every field is checked first and what is wrong is shown beside its
/// field; nothing is written until every check passes. "Отказ", Escape and the close box
/// end the dialog without writing anything.
///
/// The work is that of fd::setup, which fdlink-setup shares. Its slow steps run through
/// runSlowStep (fd::runOnWorkerThread: off the window's thread), so that the window keeps painting.
class TSetupF : public QDialog {
    Q_OBJECT
public:
    /// A first setup, from what the start-up found.
    TSetupF(const fd::setup::SetupState& found, fd::setup::SecretStore& secrets,
            fd::setup::SlowStepRunner runSlowStep, QWidget* parent = nullptr);
    /// Changes to the working setup whose database is db, open (that of the login).
    TSetupF(fd::sql::Database& db, fd::setup::SecretStore& secrets,
            fd::setup::SlowStepRunner runSlowStep, QWidget* parent = nullptr);
    ~TSetupF() override;

    // Controls. The change-only ones (the list and its buttons) are null on a first setup.
    QLabel* Notice;
    QLineEdit* DatabaseEdit;
    QToolButton* BrowseButton;
    QLineEdit* UrlEdit;
    QLineEdit* DatabasePasswordEdit;
    QLineEdit* DatabasePasswordAgainEdit;
    QLineEdit* AccessCodeEdit;
    QLineEdit* AccessCodeAgainEdit;
    QLineEdit* LoginPasswordEdit;
    QLineEdit* LoginPasswordAgainEdit;
    QTreeWidget* LoginList = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    /// The windows' language (Language in the settings file).
    QComboBox* LanguageBox;
    QPushButton* DoneButton;
    QPushButton* CancelButton;

    /// The error shown beside the field; empty when none.
    QString errorOf(QWidget* field) const;
    /// Whether this is the window on a working setup.
    bool changing() const { return db_ != nullptr; }

    // Event handlers. They raise; the window runs each one under its guard.
    void DoneButtonClick();
    void CancelButtonClick();
    void BrowseButtonClick();
    void AddButtonClick();
    void RemoveButtonClick();

    /// What an empty secret field says on a working setup.
    static QString keepHint() { return tr("leave empty to keep it"); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TSetupF(fd::sql::Database* db, fd::setup::SecretStore& secrets,
            fd::setup::SlowStepRunner runSlowStep, QWidget* parent);
    void build();
    QLabel* errorLabel(QWidget* field);
    void showError(QWidget* field, const QString& text);
    void clearErrors();
    QWidget* fieldOf(fd::setup::Field field) const;
    /// Runs step; a refusal that concerns a field is shown beside it (false), any other
    /// error is thrown on, to the error box.
    template <typename Step> bool refusable(Step&& step);
    enum class SecretKind { DatabasePassword, AccessCode, Login };
    /// The two entries of a secret: a refusal beside the first when they differ, when it
    /// is empty and required. Both are cleared when they differ.
    std::optional<fd::Secret> pair(QLineEdit* first, QLineEdit* again, bool required,
                                   SecretKind kind);
    /// How the window's messages end where the command line's say "run ... again".
    static std::string again();
    fd::Language chosenLanguage() const;
    void selectLanguage(fd::Language language);
    void setUp();
    void change();
    void updateRemoveButton();
    void clearSecrets();

    fd::sql::Database* db_;
    fd::setup::SecretStore& secrets_;
    fd::setup::SlowStepRunner runSlowStep_;
    tk::Busy* busy_;
    /// Each field's error label, and the field's description while it shows no error.
    struct ErrorLabel {
        QLabel* label;
        QString description;
    };
    std::map<QWidget*, ErrorLabel> errors_;
    QString currentUrl_;
    /// The language the window on a working setup found set (or the default).
    fd::Language languageAtOpen_ = fd::kDefaultLanguage;
    /// Login passwords added since the window opened, by their key in the list (negative).
    std::vector<std::pair<int, fd::Secret>> pendingAdds_;
    std::vector<std::int64_t> pendingRemovals_;
    int nextKey_ = -1;
};
