// db_connection.h - CDbConnection and CDbSession: holders of the server
// database's interfaces for the configuration interface and for the service.
//
// CDbConnection opens the database with mode 0 and throws DbError with its
// message when it cannot ("Failed to open veltdb.  Error Code:  80004005").
// Its destruction closes the database; a failing close is logged, never
// thrown.
//
// CDbSession opens the database with mode 4 and raises ComError when it
// cannot; its destruction closes the database and drops a failing close.
// The service holds one session for the whole process.
//
// Both may be used from several threads at once (the interfaces are); they
// are made and destroyed by one owner.
#pragma once

#include "helpers/logging_handler.h"
#include "platform/com/unknown.h"
#include "platform/serverdb/veltdb.h"

class CDbConnection {
public:
    // CDbConnection - create, run and open the database; log (may be null,
    // must outlive the object) receives the failure of the final close.
    // Throws DbError.
    explicit CDbConnection(ILogInterface *log = nullptr);
    ~CDbConnection();
    CDbConnection(const CDbConnection &) = delete;
    CDbConnection &operator=(const CDbConnection &) = delete;

    // The interfaces (no reference added; the settings interface may be null).
    IVeltDbTables *GetRulesDb() const { return rulesDb_.Get(); }
    IVeltDbSettings *GetSettings() const { return settings_.Get(); }
    IVeltDb *GetDatabase() const { return db_.Get(); }

private:
    ILogInterface *log_;
    ComPtr<IVeltDbTables> rulesDb_;
    ComPtr<IVeltDbSettings> settings_;
    ComPtr<IVeltDb> db_;
};

class CDbSession {
public:
    // CDbSession - create, run, query the interfaces (a missing one stays
    // null) and open the database. Raises ComError.
    CDbSession();
    ~CDbSession();
    CDbSession(const CDbSession &) = delete;
    CDbSession &operator=(const CDbSession &) = delete;

    IVeltDb *GetDatabase() const { return db_.Get(); }
    IVeltDbTables *GetTables() const { return tables_.Get(); }
    IVeltDbSettings *GetSettings() const { return settings_.Get(); }

private:
    ComPtr<IVeltDb> db_;
    ComPtr<IVeltDbTables> tables_;
    ComPtr<IVeltDbSettings> settings_;
    bool opened_ = false;
};
