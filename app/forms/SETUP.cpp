// TSetupF, the setup window: the fields of a setup, checked beside each field, and the work
// handed to fd::setup.
#include "forms/SETUP.h"

#include "setup/changes.h"
#include "setup/checks.h"
#include "setup/init.h"
#include "setup/setup_lock.h"
#include "store/settings.h"
#include "toolkit/window_look.h"

#include <QCloseEvent>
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

/// Who ran an init, as the file of an unfinished one names it.
const QString kBy = QStringLiteral("the setup window of fdlink");

/// How the window's messages end where the command line's say "run ... again".
constexpr const char* kAgain = "press \"Готово\" again";

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TSetupF::TSetupF(const fd::setup::Found& found, fd::setup::SecretStore& secrets,
                 fd::setup::Aside aside, QWidget* parent)
    : TSetupF(nullptr, secrets, std::move(aside), parent) {
    Notice->setText(found.notice());
    DatabaseEdit->setText(QDir::toNativeSeparators(found.database()));
    UrlEdit->setText(found.file.MonitorServerUrl);
}

TSetupF::TSetupF(fd::sql::Database& db, fd::setup::SecretStore& secrets, fd::setup::Aside aside,
                 QWidget* parent)
    : TSetupF(&db, secrets, std::move(aside), parent) {
    const fd::FileSettings file = fd::peekFileSettings();
    Notice->setText(QStringLiteral("Secret fields left empty keep the secret as it is."));
    DatabaseEdit->setText(QDir::toNativeSeparators(file.DatabasePath));
    currentUrl_ = file.MonitorServerUrl;
    UrlEdit->setText(currentUrl_);
    for (const fd::PasswordRow& row : fd::listPasswords(db)) {
        auto* item = new QTreeWidgetItem(
            LoginList, {QString::number(row.id), QString::fromStdString(row.created)});
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
    }
    updateRemoveButton();
}

TSetupF::TSetupF(fd::sql::Database* db, fd::setup::SecretStore& secrets, fd::setup::Aside aside,
                 QWidget* parent)
    : QDialog(parent), db_(db), secrets_(secrets), aside_(std::move(aside)),
      busy_(new tk::Busy(this)) {
    setObjectName(QStringLiteral("SetupF"));
    setWindowTitle(QStringLiteral("Setup"));
    build();
}

TSetupF::~TSetupF() {
    clearSecrets();
}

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
        field->setObjectName(QString::fromLatin1(name));
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        field->setAccessibleName(caption);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row++, 1);
        QLabel* error = errorLabel(field);
        grid->addWidget(error, row++, 1, 1, 2);
    };
    const auto secretField = [&](const char* name, const QString& caption) {
        auto* edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        if (changing()) {
            edit->setPlaceholderText(kKeepHint);
            edit->setAccessibleDescription(kKeepHint);
        }
        addField(edit, name, caption);
        return edit;
    };

    DatabaseEdit = new QLineEdit(this);
    addField(DatabaseEdit, "DatabaseEdit", QStringLiteral("Файл на базата данных"));
    BrowseButton = new QToolButton(this);
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    BrowseButton->setText(QStringLiteral("…"));
    BrowseButton->setAccessibleName(QStringLiteral("Избор на файла на базата данных"));
    grid->addWidget(BrowseButton, row - 2, 2);
    if (changing()) {
        // The database stays where it is; only its password can change here.
        DatabaseEdit->setReadOnly(true);
        BrowseButton->hide();
    }
    UrlEdit = new QLineEdit(this);
    addField(UrlEdit, "UrlEdit", QStringLiteral("Адрес на сървъра за наблюдение"));
    DatabasePasswordEdit =
        secretField("DatabasePasswordEdit", QStringLiteral("Парола на базата данных"));
    DatabasePasswordAgainEdit = secretField("DatabasePasswordAgainEdit",
                                            QStringLiteral("Повторете паролата на базата данных"));
    AccessCodeEdit = secretField("AccessCodeEdit", QStringLiteral("Код за сервизен достъп"));
    AccessCodeAgainEdit =
        secretField("AccessCodeAgainEdit", QStringLiteral("Повторете кода за сервизен достъп"));

    if (changing()) {
        LoginList = new QTreeWidget(this);
        LoginList->setColumnCount(2);
        LoginList->setHeaderLabels({QStringLiteral("Номер"), QStringLiteral("Създадена")});
        LoginList->setRootIsDecorated(false);
        LoginList->header()->setStretchLastSection(true);
        LoginList->setFixedHeight(96);
        addField(LoginList, "LoginList", QStringLiteral("Пароли за вход"));
        RemoveButton = new QPushButton(QStringLiteral("Премахни"), this);
        RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
        RemoveButton->setAccessibleDescription(
            QStringLiteral("Премахва избраната парола за вход; последната остава"));
        grid->addWidget(RemoveButton, row - 2, 2, Qt::AlignTop);
        connect(LoginList, &QTreeWidget::itemSelectionChanged, this,
                [this] { updateRemoveButton(); });
    }
    LoginPasswordEdit = new QLineEdit(this);
    LoginPasswordEdit->setEchoMode(QLineEdit::Password);
    addField(LoginPasswordEdit, "LoginPasswordEdit", QStringLiteral("Парола за вход"));
    LoginPasswordAgainEdit = new QLineEdit(this);
    LoginPasswordAgainEdit->setEchoMode(QLineEdit::Password);
    addField(LoginPasswordAgainEdit, "LoginPasswordAgainEdit",
             QStringLiteral("Повторете паролата за вход"));
    if (changing()) {
        AddButton = new QPushButton(QStringLiteral("Добави"), this);
        AddButton->setObjectName(QStringLiteral("AddButton"));
        AddButton->setAccessibleDescription(QStringLiteral("Добавя паролата за вход към списъка"));
        AddButton->setAutoDefault(false);
        grid->addWidget(AddButton, row - 2, 2);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    DoneButton = new QPushButton(QStringLiteral("Готово"), this);
    DoneButton->setObjectName(QStringLiteral("DoneButton"));
    DoneButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отказ"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    buttons->addWidget(DoneButton);
    buttons->addWidget(CancelButton);
    grid->addLayout(buttons, row++, 0, 1, 3);

    const auto handle = [this](QAbstractButton* button, void (TSetupF::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { busy_->run([this, handler] { (this->*handler)(); }); });
    };
    handle(DoneButton, &TSetupF::DoneButtonClick);
    handle(CancelButton, &TSetupF::CancelButtonClick);
    handle(BrowseButton, &TSetupF::BrowseButtonClick);
    if (changing()) {
        handle(AddButton, &TSetupF::AddButtonClick);
        handle(RemoveButton, &TSetupF::RemoveButtonClick);
    }
}

QLabel* TSetupF::errorLabel(QWidget* field) {
    auto* label = new QLabel(this);
    label->setObjectName(field->objectName() + QStringLiteral("Error"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    label->setPalette(red);
    label->hide();
    errors_[field] = ErrorLabel{label, field->accessibleDescription()};
    return label;
}

void TSetupF::showError(QWidget* field, const QString& text) {
    QLabel* label = errors_.at(field).label;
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

void TSetupF::clearErrors() {
    for (auto& [field, error] : errors_) {
        error.label->clear();
        error.label->hide();
        field->setAccessibleDescription(error.description);
    }
}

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
        if (changing() && LoginPasswordEdit->text().isEmpty()) {
            return LoginList; // a removal was refused
        }
        return LoginPasswordEdit;
    case Field::None:
        break;
    }
    return nullptr;
}

template <typename Step> bool TSetupF::refusable(Step&& step) {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const fd::setup::Refused& refused) {
        QWidget* field = fieldOf(refused.field());
        if (field == nullptr) {
            throw;
        }
        showError(field, fromUtf8(refused.what()));
        return false;
    }
}

std::optional<fd::Secret> TSetupF::pair(QLineEdit* first, QLineEdit* again, bool required,
                                        const char* what) {
    if (first->text().isEmpty() && again->text().isEmpty()) {
        if (required) {
            showError(first, QStringLiteral("enter %1").arg(QString::fromUtf8(what)));
        }
        return std::nullopt;
    }
    fd::Secret secret = fd::Secret::fromText(first->text());
    if (!(secret == fd::Secret::fromText(again->text()))) {
        first->clear();
        again->clear();
        showError(first, QStringLiteral("the two entries of %1 differ: enter it twice again")
                             .arg(QString::fromUtf8(what)));
        return std::nullopt;
    }
    return secret;
}

void TSetupF::DoneButtonClick() {
    clearErrors();
    if (changing()) {
        change();
    } else {
        setUp();
    }
}

void TSetupF::setUp() {
    // Every field is checked, each error shown beside its field, before anything is written.
    const QString database = QDir::fromNativeSeparators(DatabaseEdit->text().trimmed());
    const QString url = UrlEdit->text().trimmed();
    bool ok = refusable([&] { fd::setup::checkDatabaseFile(database, true); });
    ok = refusable([&] { fd::setup::checkMonitorUrl(url); }) && ok;
    std::optional<fd::Secret> password =
        pair(DatabasePasswordEdit, DatabasePasswordAgainEdit, true, "the database password");
    std::optional<fd::Secret> code =
        pair(AccessCodeEdit, AccessCodeAgainEdit, true, "the service access code");
    std::optional<fd::Secret> login =
        pair(LoginPasswordEdit, LoginPasswordAgainEdit, true, "the login password");
    if (!ok || !password || !code || !login) {
        return;
    }

    // Held from the first look at the setup to the last change.
    const fd::setup::SetupLock lock(kAgain);
    const fd::setup::Context context{secrets_, aside_, kAgain};
    std::optional<fd::setup::Init> init;
    if (!refusable([&] {
            init.emplace(fd::setup::InitRequest{database, url, true, kBy}, context);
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

void TSetupF::change() {
    const QString url = UrlEdit->text().trimmed();
    fd::setup::Changes changes;
    bool ok = true;
    if (url != currentUrl_) {
        ok = refusable([&] { fd::setup::checkMonitorUrl(url); });
        changes.monitorUrl = url;
    }
    const bool passwordTyped =
        !DatabasePasswordEdit->text().isEmpty() || !DatabasePasswordAgainEdit->text().isEmpty();
    const bool codeTyped =
        !AccessCodeEdit->text().isEmpty() || !AccessCodeAgainEdit->text().isEmpty();
    const bool loginTyped =
        !LoginPasswordEdit->text().isEmpty() || !LoginPasswordAgainEdit->text().isEmpty();
    changes.databasePassword =
        pair(DatabasePasswordEdit, DatabasePasswordAgainEdit, false, "the database password");
    changes.accessCode =
        pair(AccessCodeEdit, AccessCodeAgainEdit, false, "the service access code");
    std::optional<fd::Secret> login =
        pair(LoginPasswordEdit, LoginPasswordAgainEdit, false, "the login password");
    if (!ok || passwordTyped != changes.databasePassword.has_value() ||
        codeTyped != changes.accessCode.has_value() || loginTyped != login.has_value()) {
        return;
    }
    // A login password typed and not yet added is added with the rest.
    for (const auto& [key, secret] : pendingAdds_) {
        changes.addLogins.push_back(secret.copy());
    }
    if (login) {
        changes.addLogins.push_back(std::move(*login));
    }
    changes.removeLogins = pendingRemovals_;
    if (!changes.empty()) {
        const fd::setup::SetupLock lock(kAgain);
        const fd::setup::Context context{secrets_, aside_, kAgain};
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
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Файл на базата данных"),
        QDir::fromNativeSeparators(DatabaseEdit->text().trimmed()),
        QStringLiteral("База данни (*.db);;Всички файлове (*)"), nullptr,
        // An existing file is used as it is, not overwritten: no question to ask.
        QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty()) {
        DatabaseEdit->setText(QDir::toNativeSeparators(chosen));
    }
}

void TSetupF::AddButtonClick() {
    clearErrors();
    std::optional<fd::Secret> login =
        pair(LoginPasswordEdit, LoginPasswordAgainEdit, true, "the login password");
    if (!login) {
        return;
    }
    const int key = nextKey_--;
    pendingAdds_.emplace_back(key, std::move(*login));
    LoginPasswordEdit->clear();
    LoginPasswordAgainEdit->clear();
    auto* item =
        new QTreeWidgetItem(LoginList, {QStringLiteral("нова"), QStringLiteral("с „Готово“")});
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(key));
    updateRemoveButton();
}

void TSetupF::RemoveButtonClick() {
    QTreeWidgetItem* item = LoginList->currentItem();
    if (item == nullptr || !item->isSelected() || LoginList->topLevelItemCount() <= 1) {
        return;
    }
    const qlonglong key = item->data(0, Qt::UserRole).toLongLong();
    if (key < 0) {
        std::erase_if(pendingAdds_, [&](const auto& added) { return added.first == key; });
    } else {
        pendingRemovals_.push_back(key);
    }
    delete item;
    updateRemoveButton();
}

void TSetupF::updateRemoveButton() {
    // The last login password stays: without one nobody could log in.
    QTreeWidgetItem* item = LoginList->currentItem();
    RemoveButton->setEnabled(item != nullptr && item->isSelected() &&
                             LoginList->topLevelItemCount() > 1);
}

void TSetupF::clearSecrets() {
    for (QLineEdit* edit : {DatabasePasswordEdit, DatabasePasswordAgainEdit, AccessCodeEdit,
                            AccessCodeAgainEdit, LoginPasswordEdit, LoginPasswordAgainEdit}) {
        edit->clear();
    }
    pendingAdds_.clear();
}

void TSetupF::closeEvent(QCloseEvent* event) {
    if (busy_->deferClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
