// db_connection.cpp - the database connection and the database session.
#include "service/db/db_connection.h"

#include "platform/com/classtable.h"
#include "platform/com/comerror.h"
#include "service/db/db_error.h"

namespace {

// CreateServer - a new, running database object.
HRESULT CreateServer(ComPtr<IUnknown> *server)
{
    HRESULT hr = CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IUnknown::iid, server->ReceiveVoid());
    return FAILED(hr) ? hr : OleRun(server->Get());
}

}  // namespace

// CDbConnection::CDbConnection - each failing step throws its own message.
CDbConnection::CDbConnection(ILogInterface *log) : log_(log)
{
    try {
        ComPtr<IUnknown> server;
        HRESULT hr = CreateServer(&server);
        if (SUCCEEDED(hr))
            hr = server.As(&db_);
        if (FAILED(hr))
            ThrowDbError("Failed to create an instance of veltdb.  Error Code:  %08lx", hr);
        hr = db_->Open(0, ComBstr(u"").Get());
        if (hr != S_OK)
            ThrowDbError("Failed to open veltdb.  Error Code:  %08lx", hr);
        hr = db_.As(&rulesDb_);
        if (FAILED(hr) || !rulesDb_)
            ThrowDbError("Failed to create an instance of m_rulesDB.  Error Code:  %08lx", FAILED(hr) ? hr : E_POINTER);
        db_.As(&settings_);  // a missing settings interface is tolerated
    } catch (const ComError &e) {
        ThrowDbError("Failed to open Velt rules database.\tError Code:  %08lx", e.Error());
    }
}

// CDbConnection::~CDbConnection - close; a failure is logged, never thrown
// (an exception leaving a destructor would end the program).
CDbConnection::~CDbConnection()
{
    HRESULT hr = db_ ? db_->Close() : E_POINTER;
    if (FAILED(hr) && log_)
        log_->LogErrorA("CDbConnection: failed to close the database[0x%X]", static_cast<unsigned>(hr));
}

CDbSession::CDbSession()
{
    ComPtr<IUnknown> server;
    ThrowIfFailed(CreateServer(&server));
    // Missing interfaces are tolerated: they stay null.
    server.As(&db_);
    server.As(&tables_);
    server.As(&settings_);
    if (!db_)
        throw ComError(E_POINTER);
    ThrowIfFailed(db_->Open(4, ComBstr(u"").Get()));
    opened_ = true;
}

// CDbSession::~CDbSession - close when open; a failing close (or no
// database interface) is dropped so that destruction always goes on.
CDbSession::~CDbSession()
{
    if (opened_ && db_)
        db_->Close();
    settings_.Reset();
    tables_.Reset();
    db_.Reset();
}
