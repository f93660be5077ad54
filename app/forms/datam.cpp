// TDataModule2, the database module: the encrypted connection and its table of login passwords.
#include "forms/datam.h"

#include "core/error.h"

#include <QCoreApplication>

TDataModule2* DataModule2 = nullptr;

// --- TFDConnection ---

void TFDConnection::Open() {
    if (db_) {
        return;
    }
    // Taken out first, so that it is wiped whichever way this ends.
    const fd::Secret password = std::move(Password);
    db_.emplace(std::filesystem::path(DatabaseName.toStdU16String()), password.view(),
                fd::sql::OpenMode::CreateOrOpen);
    if (AfterConnect) {
        AfterConnect(*this);
    }
}

fd::sql::Database& TFDConnection::Database() {
    if (!db_) {
        throw fd::Error(QCoreApplication::translate("TDataModule2", "The database is not connected")
                            .toStdString());
    }
    return *db_;
}

// --- TFDTable ---

bool TFDTable::Exists() const {
    return connection_.Database().hasTable(TableName);
}

std::vector<std::string> TFDTable::ReadColumn(std::string_view column) const {
    fd::sql::Database& db = connection_.Database();
    // Checked first: SQLite would read an unknown "quoted" column name as a text literal.
    if (!db.hasColumn(TableName, column)) {
        throw fd::Error(
            QCoreApplication::translate("TDataModule2", "Database: no such column: %1.%2")
                .arg(QString::fromStdString(TableName),
                     QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size())))
                .toStdString());
    }
    auto query = db.prepare("SELECT " + fd::sql::quoteIdentifier(column) + " FROM " +
                            fd::sql::quoteIdentifier(TableName) + " ORDER BY rowid");
    std::vector<std::string> values;
    while (query.step()) {
        values.push_back(query.text(0));
    }
    return values;
}

// --- TDataModule2 ---

TDataModule2::TDataModule2(const QString& databasePath, fd::Secret password) {
    FDC1.DatabaseName = databasePath;
    FDC1.Password = std::move(password);
    FDC1.AfterConnect = [this](TFDConnection& Sender) { FDC1AfterConnect(Sender); };
    FDC1.Open();
}

void TDataModule2::FDC1AfterConnect(TFDConnection& /*Sender*/) {}
