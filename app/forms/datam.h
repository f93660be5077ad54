// TDataModule2, the database module, with its connection TFDConnection and table TFDTable.
#pragma once

#include "core/secret.h"
#include "store/sqlcipher_db.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The database connection: the SQLCipher file DatabaseName, keyed with Password.
class TFDConnection {
public:
    QString DatabaseName;
    /// Wiped once the connection is open, or has failed to.
    fd::Secret Password;
    /// Runs once the connection is open.
    std::function<void(TFDConnection& Sender)> AfterConnect;

    /// Opens DatabaseName, creating a missing file (its folder must exist) empty and keyed
    /// with Password, and proves the key. Throws fd::Error when it cannot connect.
    void Open();
    bool Connected() const { return db_.has_value(); }
    /// The open connection; throws fd::Error when not connected.
    fd::sql::Database& Database();

private:
    std::optional<fd::sql::Database> db_;
};

/// A table binding on a connection. It touches the database only when read.
class TFDTable {
public:
    TFDTable(TFDConnection& connection, std::string tableName)
        : TableName(tableName), UpdateTableName(std::move(tableName)), connection_(connection) {}

    const std::string TableName;
    const std::string UpdateTableName;

    /// True when the database has the table.
    bool Exists() const;
    /// One column of every row, in row order. Throws fd::Error when the table or the
    /// column is missing.
    std::vector<std::string> ReadColumn(std::string_view column) const;

private:
    TFDConnection& connection_;
};

/// The database module: created once at start, connected as it is created, alive until the
/// program ends. Only passt is ever read; casat and articult are declared and never opened.
class TDataModule2 {
public:
    /// Connects FDC1 with the password handed over; throws fd::Error when it cannot.
    TDataModule2(const QString& databasePath, fd::Secret password);
    TDataModule2(const TDataModule2&) = delete;
    TDataModule2& operator=(const TDataModule2&) = delete;

    TFDConnection FDC1;
    TFDTable passt{FDC1, "passwords"};
    TFDTable casat{FDC1, "casa"};
    TFDTable articult{FDC1, "Articuls"};

    void FDC1AfterConnect(TFDConnection& Sender);
};

/// The one database module of the program, set by the start-up while it lives.
extern TDataModule2* DataModule2;
