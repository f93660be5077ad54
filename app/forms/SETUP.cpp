// TSetupF, the setup window: the fields of a setup, checked beside each field, and the work
// handed to fd::setup.
#include "forms/SETUP.h"

#include "core/secret.h"
#include "language/language.h"
#include "platform/qt_text.h"
#include "setup/changes.h"
#include "setup/checks.h"
#include "setup/init.h"
#include "setup/setup_lock.h"
#include "store/language.h"
#include "store/settings.h"
#include "toolkit/window_look.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

namespace {

/// Who ran an init, as the file of an unfinished one names it: the program.
const QString kBy = QStringLiteral("fdlink");

// The length comes from the string, not from a terminating zero; the cast is there because Qt
// counts sizes in a signed type.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// When a login password was made, as the window shows it; the stored text where it is no
/// time.
QString createdText(const std::string& created) {
    // A stored text that is no ISO date and time gives an invalid QDateTime, and the list then
    // shows that text unchanged instead of an empty cell.
    const QDateTime when = QDateTime::fromString(fromUtf8(created), Qt::ISODate);
    return when.isValid() ? fd::lang::dateTimeText(when) : fromUtf8(created);
}

} // namespace

// Passes a null database to the shared constructor, so changing() is already false while build()
// runs and neither the login list nor its two buttons are made. The body runs after build(), when
// the fields it fills exist.
TSetupF::TSetupF(const fd::setup::SetupState& found, fd::setup::SecretStore& secrets,
                 fd::setup::SlowStepRunner runSlowStep, QWidget* parent)
    : TSetupF(nullptr, secrets, std::move(runSlowStep), parent) {
    Notice->setText(found.notice());
    DatabaseEdit->setText(QDir::toNativeSeparators(found.database()));
    UrlEdit->setText(found.file.MonitorServerUrl);
}

// Passes the address of db on, so changing() is true before build() decides which controls to
// make. The database must outlive the window: just its pointer is kept, and change() writes
// through it.
TSetupF::TSetupF(fd::sql::Database& db, fd::setup::SecretStore& secrets,
                 fd::setup::SlowStepRunner runSlowStep, QWidget* parent)
    : TSetupF(&db, secrets, std::move(runSlowStep), parent) {
    const fd::FileSettings file = fd::peekFileSettings();
    Notice->setText(tr("The passwords and the access code whose fields are left empty stay as "
                       "they are."));
    DatabaseEdit->setText(QDir::toNativeSeparators(file.DatabasePath));
    // The address as found is what change() compares with. While the field still equals it, the
    // address is neither checked nor handed on as a change.
    currentUrl_ = file.MonitorServerUrl;
    UrlEdit->setText(currentUrl_);
    for (const fd::PasswordRow& row : fd::listPasswords(db)) {
        auto* item =
            new QTreeWidgetItem(LoginList, {QString::number(row.id), createdText(row.created)});
        // The row's key is the id from the database. Rows added in this window get negative keys
        // instead, and RemoveButtonClick tells the two kinds apart by the sign.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
    }
    updateRemoveButton();
    // As the settings file has it; the setting is written only when it is changed here.
    try {
        languageAtOpen_ = fd::languageSetting().chosen();
    } catch (const std::exception&) {
        languageAtOpen_ = fd::kDefaultLanguage; // the file is refused: a change says why
    }
    // The box and languageAtOpen_ start equal, so change() sees a new language only after the user
    // picks another one. This replaces the choice that build() made.
    selectLanguage(languageAtOpen_);
}

// Both public constructors end up here. db_ has to be set before build(), which asks changing()
// again and again. Once this constructor has finished, the object counts as constructed, so an
// exception in a public constructor's body still runs the destructor and its wiping.
TSetupF::TSetupF(fd::sql::Database* db, fd::setup::SecretStore& secrets,
                 fd::setup::SlowStepRunner runSlowStep, QWidget* parent)
    : QDialog(parent), db_(db), secrets_(secrets), runSlowStep_(std::move(runSlowStep)),
      busy_(new tk::Busy(this)) {
    setObjectName(QStringLiteral("SetupF"));
    setWindowTitle(tr("Setup"));
    build();
}

// Covers the ways out that do not clear the secrets themselves, such as Cancel. The edits are
// children of the window and are deleted by the base class after this body, so they can still be
// used here.
TSetupF::~TSetupF() {
    clearSecrets();
}

// Lays out a grid of three columns: captions, fields, and a button beside some fields. Qt's tab
// order follows the order in which the widgets are created, so moving a block here also moves its
// place in the tab order.
void TSetupF::build() {
    tk::applyWindowLook(this, {480, 400});
    auto* grid = new QGridLayout(this);
    // The window takes the size of what it shows: it grows when an error appears.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setColumnMinimumWidth(1, 320);
    int row = 0;

    Notice = new QLabel(this);
    Notice->setObjectName(QStringLiteral("Notice"));
    Notice->setWordWrap(true);
    grid->addWidget(Notice, row++, 0, 1, 3);

    // A field with its label, whose text is also the field's accessible name, and the
    // label of its errors under it.
    const auto addField = [&](QWidget* field, const char* name, const QString& caption) {
        // The name is set first because errorLabel() builds the label's name from it: DatabaseEdit
        // gets DatabaseEditError.
        field->setObjectName(QString::fromLatin1(name));
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        field->setAccessibleName(caption);
        grid->addWidget(label, row, 0);
        // A field takes two rows, its own and the one for its error. The notice is in row 0, so
        // the database field goes to row 1, its error to row 2, and row ends at 3. A button placed
        // right afterwards at row - 2 = 1 stands beside the field.
        grid->addWidget(field, row++, 1);
        QLabel* error = errorLabel(field);
        grid->addWidget(error, row++, 1, 1, 2);
    };
    // The secrets' fields keep Qt's default maxLength, 32767 characters: far past
    // fd::kLongestSecret, so that a longer secret is refused with the reason, not cut to fit.
    const auto secretField = [&](const char* name, const QString& caption) {
        auto* edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        // The hint has to be set before addField(), because errorLabel() remembers the description
        // it finds then and clearErrors() puts that one back.
        if (changing()) {
            edit->setPlaceholderText(keepHint());
            edit->setAccessibleDescription(keepHint());
        }
        addField(edit, name, caption);
        return edit;
    };

    DatabaseEdit = new QLineEdit(this);
    addField(DatabaseEdit, "DatabaseEdit", tr("Database file"));
    BrowseButton = new QToolButton(this);
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    BrowseButton->setText(QStringLiteral("…"));
    BrowseButton->setAccessibleName(tr("Choose the database file"));
    grid->addWidget(BrowseButton, row - 2, 2);
    if (changing()) {
        // The database stays where it is; only its password can change here.
        DatabaseEdit->setReadOnly(true);
        // Hidden rather than left out, so that the pointer is valid in both kinds of window and
        // the click can be connected below without a check.
        BrowseButton->hide();
    }
    UrlEdit = new QLineEdit(this);
    addField(UrlEdit, "UrlEdit", tr("Monitoring server address"));
    DatabasePasswordEdit = secretField("DatabasePasswordEdit", tr("Database password"));
    DatabasePasswordAgainEdit =
        secretField("DatabasePasswordAgainEdit", tr("Repeat the database password"));
    AccessCodeEdit = secretField("AccessCodeEdit", tr("Service access code"));
    AccessCodeAgainEdit = secretField("AccessCodeAgainEdit", tr("Repeat the service access code"));

    if (changing()) {
        LoginList = new QTreeWidget(this);
        LoginList->setColumnCount(2);
        //: The heading of the login passwords' numbers.
        LoginList->setHeaderLabels({tr("Number"), tr("Created")});
        LoginList->setRootIsDecorated(false);
        // Each column as wide as its widest text, so that a date is read whole.
        LoginList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        LoginList->header()->setStretchLastSection(true);
        LoginList->setFixedHeight(96);
        addField(LoginList, "LoginList", tr("Login passwords"));
        RemoveButton = new QPushButton(tr("Remove"), this);
        RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
        RemoveButton->setAccessibleDescription(
            tr("Removes the chosen login password; the last one stays"));
        // Aligned to the top because the list makes this row much higher than a button, which
        // would otherwise sit in the middle.
        grid->addWidget(RemoveButton, row - 2, 2, Qt::AlignTop);
        connect(LoginList, &QTreeWidget::itemSelectionChanged, this,
                [this] { updateRemoveButton(); });
    }
    // Made without secretField(), since the hint about keeping a secret would be wrong here: on a
    // working setup an empty login password means that none is added.
    LoginPasswordEdit = new QLineEdit(this);
    LoginPasswordEdit->setEchoMode(QLineEdit::Password);
    addField(LoginPasswordEdit, "LoginPasswordEdit", tr("Login password"));
    LoginPasswordAgainEdit = new QLineEdit(this);
    LoginPasswordAgainEdit->setEchoMode(QLineEdit::Password);
    addField(LoginPasswordAgainEdit, "LoginPasswordAgainEdit", tr("Repeat the login password"));
    if (changing()) {
        AddButton = new QPushButton(tr("Add"), this);
        AddButton->setObjectName(QStringLiteral("AddButton"));
        AddButton->setAccessibleDescription(tr("Adds the login password to the list"));
        // An auto-default button with the focus would take Enter for itself; without it, Enter
        // goes to the dialog's default button, "Done".
        AddButton->setAutoDefault(false);
        // The repeat field was added last, so row - 2 puts the button beside that one and not
        // beside the first entry.
        grid->addWidget(AddButton, row - 2, 2);
    }
    LanguageBox = new QComboBox(this);
    // Each language by its own name, in whichever the window speaks: whoever cannot read
    // this one still finds theirs.
    for (const fd::LanguageRow& language : fd::kLanguages) {
        // The shown name is the item's text and the language code its data. selectLanguage() and
        // chosenLanguage() work with the code, so the order of the items does not matter.
        LanguageBox->addItem(QString::fromUtf8(language.ownName.data(),
                                               static_cast<qsizetype>(language.ownName.size())),
                             QString::fromLatin1(language.code.data(),
                                                 static_cast<qsizetype>(language.code.size())));
    }
    addField(LanguageBox, "LanguageBox", tr("Language"));
    // A first setup offers the language the window speaks.
    selectLanguage(fd::lang::current().value_or(fd::kDefaultLanguage));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    DoneButton = new QPushButton(tr("Done"), this);
    DoneButton->setObjectName(QStringLiteral("DoneButton"));
    DoneButton->setDefault(true);
    CancelButton = new QPushButton(tr("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    buttons->addWidget(DoneButton);
    buttons->addWidget(CancelButton);
    grid->addLayout(buttons, row++, 0, 1, 3);

    // Clicks reach a handler through busy_->run, because handlers let errors that belong to no
    // field escape. closeEvent() asks the same object whether closing has to wait.
    const auto handle = [this](QAbstractButton* button, void (TSetupF::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { busy_->run([this, handler] { (this->*handler)(); }); });
    };
    handle(DoneButton, &TSetupF::DoneButtonClick);
    handle(CancelButton, &TSetupF::CancelButtonClick);
    handle(BrowseButton, &TSetupF::BrowseButtonClick);
    // These two buttons are null on a first setup, and connecting them would fail.
    if (changing()) {
        handle(AddButton, &TSetupF::AddButtonClick);
        handle(RemoveButton, &TSetupF::RemoveButtonClick);
    }
}

// Makes the hidden label and registers the field in errors_. The field's description must be final
// by now, as it is the one restored when an error is cleared.
QLabel* TSetupF::errorLabel(QWidget* field) {
    auto* label = new QLabel(this);
    label->setObjectName(field->objectName() + QStringLiteral("Error"));
    label->setWordWrap(true);
    // Qt would otherwise guess the format, and a message that quotes something like markup could
    // be shown as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    label->setPalette(red);
    label->hide();
    errors_[field] = ErrorLabel{label, field->accessibleDescription()};
    return label;
}

// The field must have gone through errorLabel(), or at() throws. A later error for the same field
// replaces the earlier text.
void TSetupF::showError(QWidget* field, const QString& text) {
    QLabel* label = errors_.at(field).label;
    // Asked before this label is shown, so that the first error of a round takes the focus and
    // later ones leave it there. With a bad address and an empty database password, the cursor
    // lands in the address field.
    const bool first = std::none_of(errors_.begin(), errors_.end(),
                                    [](const auto& e) { return e.second.label->isVisible(); });
    label->setText(text);
    label->show();
    // A screen reader says it with the field.
    field->setAccessibleDescription(text);
    if (first) {
        field->setFocus(Qt::OtherFocusReason);
    }
}

// Has to run before a new round of checks: an error left visible would keep showError() from
// moving the focus to the first new one.
void TSetupF::clearErrors() {
    for (auto& [field, error] : errors_) {
        error.label->clear();
        error.label->hide();
        field->setAccessibleDescription(error.description);
    }
}

// Unlike showError(), this accepts a field that was never registered and gives an empty text.
// isVisible() is also false while the window itself is hidden, so an error can be read back only
// while the window is shown.
QString TSetupF::errorOf(QWidget* field) const {
    const auto it = errors_.find(field);
    return it == errors_.end() || !it->second.label->isVisible() ? QString()
                                                                 : it->second.label->text();
}

QWidget* TSetupF::fieldOf(fd::setup::Field field) const {
    using fd::setup::Field;
    switch (field) {
    case Field::Database:
        return DatabaseEdit;
    case Field::MonitorUrl:
        return UrlEdit;
    case Field::DatabasePassword:
        return DatabasePasswordEdit;
    case Field::ServiceAccessCode:
        return AccessCodeEdit;
    case Field::LoginPassword:
        // AddButtonClick() empties the edit, so a refusal about a password already added also
        // lands on the list, where its row is.
        if (changing() && LoginPasswordEdit->text().isEmpty()) {
            return LoginList; // a removal was refused
        }
        return LoginPasswordEdit;
    case Field::None:
        break;
    }
    // No field to point at: refusable() takes null as the sign to throw the refusal on.
    return nullptr;
}

template <typename Step> bool TSetupF::refusable(Step&& step) {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const fd::setup::Refused& refused) {
        QWidget* field = fieldOf(refused.field());
        if (field == nullptr) {
            // Rethrows the refusal itself, with its type and text unchanged, for the guard around
            // the handler.
            throw;
        }
        showError(field, fromUtf8(refused.what()));
        return false;
    }
}

// An empty result has two meanings: nothing was typed and nothing was required, which shows no
// error, or the entries were refused, which does. A caller that passes required as false must tell
// them apart itself, as change() does.
std::optional<fd::Secret> TSetupF::pair(QLineEdit* first, QLineEdit* again, bool required,
                                        SecretKind kind) {
    // Only two empty fields count as nothing typed. With one of them filled, the comparison below
    // finds a difference and reports it.
    if (first->text().isEmpty() && again->text().isEmpty()) {
        if (required) {
            showError(first, kind == SecretKind::DatabasePassword
                                 ? tr("enter the database password")
                             : kind == SecretKind::AccessCode ? tr("enter the service access code")
                                                              : tr("enter the login password"));
        }
        return std::nullopt;
    }
    fd::Secret secret = fd::secretFromText(first->text());
    if (!(secret == fd::secretFromText(again->text()))) {
        first->clear();
        again->clear();
        showError(first,
                  kind == SecretKind::DatabasePassword
                      ? tr("the two entries of the database password differ: enter it twice again")
                  : kind == SecretKind::AccessCode
                      ? tr("the two entries of the service access code differ: enter it twice "
                           "again")
                      : tr("the two entries of the login password differ: enter it twice again"));
        return std::nullopt;
    }
    // The limit is in bytes, not characters: a Cyrillic letter takes two in UTF-8, so ten of them
    // count as 20. This is why the fields' own character limit cannot stand in for the check.
    if (fd::secretTooLong(secret.size())) {
        first->clear();
        again->clear();
        //: %1 is the most bytes a password or code may have.
        showError(first, tr("the value is longer than %1 bytes (of UTF-8), more than can be kept: "
                            "enter a shorter one")
                             .arg(fd::kLongestSecret));
        return std::nullopt;
    }
    return secret;
}

// Handed to the lock and to the context, so that messages from the shared setup code name this
// window's button.
std::string TSetupF::again() {
    //: How a message ends that says to try again; "Done" is the window's button.
    return tr("press \"Done\" again").toStdString();
}

fd::Language TSetupF::chosenLanguage() const {
    // Each item is one of the table's codes.
    return fd::languageOfCode(LanguageBox->currentData().toString().toStdString())
        .value_or(fd::kDefaultLanguage);
}

void TSetupF::selectLanguage(fd::Language language) {
    const std::string_view code = fd::languageCode(language);
    // The code must be turned into a QString just as build() stored it, since findData() compares
    // the stored values. It gives -1 for an unknown code, which would leave the box with no
    // choice.
    LanguageBox->setCurrentIndex(LanguageBox->findData(
        QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()))));
}

void TSetupF::DoneButtonClick() {
    clearErrors();
    if (changing()) {
        change();
    } else {
        setUp();
    }
}

// Checks, then takes the lock, then prepares the init and runs it. A refusal on the way leaves the
// dialog open with the entries still in the edits, so "Done" can be pressed again without typing
// them anew.
void TSetupF::setUp() {
    // Every field is checked, each error shown beside its field, before anything is written.
    const QString database = QDir::fromNativeSeparators(DatabaseEdit->text().trimmed());
    const QString url = UrlEdit->text().trimmed();
    bool ok = refusable([&] { fd::setup::checkDatabaseFile(database, true); });
    // The check stands before && ok on purpose: the other way round, a refused database file would
    // skip it and the address error would appear only on the next try.
    ok = refusable([&] { fd::setup::checkMonitorUrl(url); }) && ok;
    std::optional<fd::Secret> password =
        pair(DatabasePasswordEdit, DatabasePasswordAgainEdit, true, SecretKind::DatabasePassword);
    std::optional<fd::Secret> code =
        pair(AccessCodeEdit, AccessCodeAgainEdit, true, SecretKind::AccessCode);
    std::optional<fd::Secret> login =
        pair(LoginPasswordEdit, LoginPasswordAgainEdit, true, SecretKind::Login);
    // Tested after the three pairs have been read, so that one press shows the errors of all
    // fields together.
    if (!ok || !password || !code || !login) {
        return;
    }

    // Held from the first look at the setup to the last change.
    const fd::setup::SetupLock lock(again());
    const fd::setup::Context context{secrets_, runSlowStep_, again()};
    // Declared after the lock and the context, and so destroyed before them. It is optional
    // because its constructor may refuse and must run inside refusable(), while the object is
    // needed again below.
    std::optional<fd::setup::Init> init;
    if (!refusable([&] {
            init.emplace(fd::setup::InitRequest{database, url, true, kBy, chosenLanguage()},
                         context);
        })) {
        return;
    }
    fd::setup::InitSecrets entered{std::move(*password), std::move(*code), std::move(*login)};
    if (!refusable([&] { init->run(std::move(entered)); })) {
        return;
    }
    clearSecrets();
    accept();
}

// Collects what differs from the setup as it was found and applies it in one call. Whatever is
// left out of changes stays as it is.
void TSetupF::change() {
    const QString url = UrlEdit->text().trimmed();
    fd::setup::Changes changes;
    bool ok = true;
    if (url != currentUrl_) {
        ok = refusable([&] { fd::setup::checkMonitorUrl(url); });
        changes.monitorUrl = url;
    }
    // Noted before pair() is called, because pair() empties both edits when it refuses, and
    // afterwards a mistyped secret would look like one left empty.
    const bool passwordTyped =
        !DatabasePasswordEdit->text().isEmpty() || !DatabasePasswordAgainEdit->text().isEmpty();
    const bool codeTyped =
        !AccessCodeEdit->text().isEmpty() || !AccessCodeAgainEdit->text().isEmpty();
    const bool loginTyped =
        !LoginPasswordEdit->text().isEmpty() || !LoginPasswordAgainEdit->text().isEmpty();
    if (chosenLanguage() != languageAtOpen_) {
        changes.language = chosenLanguage();
    }
    changes.databasePassword =
        pair(DatabasePasswordEdit, DatabasePasswordAgainEdit, false, SecretKind::DatabasePassword);
    changes.accessCode = pair(AccessCodeEdit, AccessCodeAgainEdit, false, SecretKind::AccessCode);
    std::optional<fd::Secret> login =
        pair(LoginPasswordEdit, LoginPasswordAgainEdit, false, SecretKind::Login);
    // Typed but without a value means refused. Entries "abc" and "abd" give true against false,
    // and the method stops; two empty fields give false against false, and the secret is kept.
    if (!ok || passwordTyped != changes.databasePassword.has_value() ||
        codeTyped != changes.accessCode.has_value() || loginTyped != login.has_value()) {
        return;
    }
    // A login password typed and not yet added is added with the rest.
    for (const auto& [key, secret] : pendingAdds_) {
        // Copied, not moved: if the changes are refused, the next "Done" builds them again from
        // the same pending list.
        changes.addLogins.push_back(secret.copy());
    }
    if (login) {
        changes.addLogins.push_back(std::move(*login));
    }
    changes.removeLogins = pendingRemovals_;
    // With nothing changed, no lock is taken and nothing is written, but the dialog still ends
    // with OK.
    if (!changes.empty()) {
        const fd::setup::SetupLock lock(again());
        const fd::setup::Context context{secrets_, runSlowStep_, again()};
        // changes is used up by this call even when it is refused. That loses nothing, since the
        // edits and the pending lists still hold what it was built from.
        if (!refusable([&] { fd::setup::applyChanges(*db_, std::move(changes), context); })) {
            return;
        }
    }
    clearSecrets();
    accept();
}

void TSetupF::CancelButtonClick() {
    reject();
}

void TSetupF::BrowseButtonClick() {
    // A save dialog, because a first setup may name a file that does not exist yet, which an open
    // dialog would not accept.
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Database file"), QDir::fromNativeSeparators(DatabaseEdit->text().trimmed()),
        //: The file dialog's choices of files; the patterns in brackets stay as they are.
        tr("Database (*.db);;All files (*)"), nullptr,
        // An existing file is used as it is, not overwritten: no question to ask.
        QFileDialog::DontConfirmOverwrite);
    // An empty name means the file dialog was cancelled, and the field keeps its text.
    if (!chosen.isEmpty()) {
        DatabaseEdit->setText(QDir::toNativeSeparators(chosen));
    }
}

// Puts the password into the list and into pendingAdds_; the database is not touched until "Done".
// Here an empty entry is an error, unlike in change().
void TSetupF::AddButtonClick() {
    clearErrors();
    std::optional<fd::Secret> login =
        pair(LoginPasswordEdit, LoginPasswordAgainEdit, true, SecretKind::Login);
    if (!login) {
        return;
    }
    // Keys run -1, -2, -3 and are not used twice, even after a removal, so a key finds exactly one
    // pending password and does not meet a stored id.
    const int key = nextKey_--;
    pendingAdds_.emplace_back(key, std::move(*login));
    // If the text stayed here, change() would take it for one more password typed and add it a
    // second time.
    LoginPasswordEdit->clear();
    LoginPasswordAgainEdit->clear();
    //: A login password added to the list, and when it is made: with the button "Done".
    auto* item = new QTreeWidgetItem(LoginList, {tr("new"), tr("on \"Done\"")});
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(key));
    updateRemoveButton();
}

void TSetupF::RemoveButtonClick() {
    QTreeWidgetItem* item = LoginList->currentItem();
    // The same conditions as in updateRemoveButton(), checked again because the handler is public
    // and can be called without the button. An item can stay current after it is deselected, hence
    // both questions.
    if (item == nullptr || !item->isSelected() || LoginList->topLevelItemCount() <= 1) {
        return;
    }
    const qlonglong key = item->data(0, Qt::UserRole).toLongLong();
    // A negative key is a password that was never stored, so dropping the pending entry is enough.
    // Other keys are database ids and wait for "Done": removing keys -2 and 7 leaves just 7 in
    // pendingRemovals_.
    if (key < 0) {
        std::erase_if(pendingAdds_, [&](const auto& added) { return added.first == key; });
    } else {
        pendingRemovals_.push_back(key);
    }
    // Deleting the item also takes it out of the list, so the same id cannot be queued twice. The
    // key has to be read before this.
    delete item;
    updateRemoveButton();
}

void TSetupF::updateRemoveButton() {
    // The last login password stays: without one nobody could log in.
    QTreeWidgetItem* item = LoginList->currentItem();
    // Rows not yet stored count too: with one stored password and one new one, either can be
    // removed, and then the button goes grey.
    RemoveButton->setEnabled(item != nullptr && item->isSelected() &&
                             LoginList->topLevelItemCount() > 1);
}

// Meant for when the dialog ends: rows marked as new would stay in the list without their
// passwords. It needs the edits that build() makes. pendingRemovals_ is left alone, as it holds
// ids and no secrets.
void TSetupF::clearSecrets() {
    for (QLineEdit* edit : {DatabasePasswordEdit, DatabasePasswordAgainEdit, AccessCodeEdit,
                            AccessCodeAgainEdit, LoginPasswordEdit, LoginPasswordAgainEdit}) {
        edit->clear();
    }
    pendingAdds_.clear();
}

void TSetupF::closeEvent(QCloseEvent* event) {
    // When the close has to wait, the event is ignored and the window stays open, so it does not
    // go away under a handler that is still using it.
    if (busy_->deferClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
