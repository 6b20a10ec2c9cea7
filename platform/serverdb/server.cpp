// server.cpp - the server database's COM objects over the store: the
// connection object (IVeltDb, IVeltDbSettings, IVeltDbTables), its rows and
// its row enumerators. See veltdb.h for the contract.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/classtable.h"
#include "platform/com/object.h"
#include "platform/serverdb/store.h"
#include "platform/serverdb/veltdb.h"

namespace velt::serverdb {

namespace {

constexpr char16_t kObjectId[] = u"ObjectID";

// A null BSTR becomes the empty string. SysStringLen gives the length, so embedded nulls are kept.
std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// SameName - names compare without regard to ASCII case.
bool SameName(std::u16string_view a, std::u16string_view b)
{
    // Only A to Z fold, so "ObjectID" matches "OBJECTID", but non-ASCII letters of different case
    // never match.
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool IsObjectId(std::u16string_view name) { return SameName(name, kObjectId); }

// ToDbValue - the stored form of a VARIANT (DISP_E_TYPEMISMATCH for types
// the database does not keep).
HRESULT ToDbValue(const VARIANT &v, DbValue *out)
{
    // vt is copied before the switch, so on DISP_E_TYPEMISMATCH out carries the rejected type.
    // Both callers return that error and never use out.
    out->vt = v.vt;
    out->number = 0;
    out->text.clear();
    switch (v.vt) {
    case VT_EMPTY: case VT_NULL: return S_OK;
    case VT_BSTR: out->text = Text(v.bstrVal); return S_OK;
    case VT_I1: out->number = v.cVal; return S_OK;
    case VT_I2: out->number = v.iVal; return S_OK;
    case VT_I4: out->number = v.lVal; return S_OK;
    case VT_INT: out->number = v.intVal; return S_OK;
    case VT_I8: out->number = v.llVal; return S_OK;
    // VARIANT_TRUE is -1, so true is kept as the number -1, and ToVariant gives it back unchanged.
    case VT_BOOL: out->number = v.boolVal; return S_OK;
    case VT_UI1: out->number = v.bVal; return S_OK;
    case VT_UI2: out->number = v.uiVal; return S_OK;
    case VT_UI4: out->number = v.ulVal; return S_OK;
    case VT_UINT: out->number = v.uintVal; return S_OK;
    // Values above the int64 range turn negative here. ToVariant casts them back to the same bits,
    // so the round trip is exact.
    case VT_UI8: out->number = static_cast<int64_t>(v.ullVal); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

// ToVariant - a VARIANT of the stored value's type; E_OUTOFMEMORY when the
// string cannot be allocated (out stays VT_EMPTY).
HRESULT ToVariant(const DbValue &d, VARIANT *out)
{
    // Initialized first, so the E_OUTOFMEMORY return leaves out as VT_EMPTY.
    VariantInit(out);
    switch (d.vt) {
    case VT_BSTR: {
        BSTR s = SysAllocStringLen(d.text.data(), static_cast<UINT>(d.text.size()));
        if (!s)
            return E_OUTOFMEMORY;
        out->bstrVal = s;
        break;
    }
    case VT_I1: out->cVal = static_cast<char>(d.number); break;
    case VT_I2: out->iVal = static_cast<int16_t>(d.number); break;
    case VT_I4: out->lVal = static_cast<LONG>(d.number); break;
    case VT_INT: out->intVal = static_cast<INT>(d.number); break;
    case VT_I8: out->llVal = d.number; break;
    case VT_BOOL: out->boolVal = static_cast<VARIANT_BOOL>(d.number); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(d.number); break;
    case VT_UI2: out->uiVal = static_cast<WORD>(d.number); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(d.number); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(d.number); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(d.number); break;
    default: break;  // VT_EMPTY, VT_NULL
    }
    // The tag is set only after the payload is in place. VT_EMPTY and VT_NULL carry no payload.
    out->vt = d.vt;
    return S_OK;
}

// Row - one row in memory: its identifier, its table and its columns.
class Row final : public ComObject<IVeltDbRow> {
public:
    // The Row owns its copy of the record. Changes stay in memory until Server::AddRecord writes
    // the whole record.
    explicit Row(DbRecord record) : record_(std::move(record)) {}

    HRESULT SetValue(BSTR column, const VARIANT &value) override
    {
        std::u16string name = Text(column);
        // ObjectID is never stored as a column; GetValue builds it from the record id.
        if (name.empty() || IsObjectId(name))
            return E_INVALIDARG;
        DbValue v;
        HRESULT hr = ToDbValue(value, &v);
        if (FAILED(hr))
            return hr;
        // An existing column of the same name in any ASCII case is overwritten in place, keeping
        // its spelling and position. A new name is appended, and PutRecord stores this order as
        // pos.
        for (DbColumn &col : record_.columns)
            if (SameName(col.name, name)) {
                col.value = std::move(v);
                return S_OK;
            }
        record_.columns.push_back(DbColumn{std::move(name), std::move(v)});
        return S_OK;
    }

    HRESULT GetValue(BSTR column, VARIANT *value) override
    {
        if (!value)
            return E_POINTER;
        std::u16string name = Text(column);
        // Returned as VT_BSTR decimal text, e.g. id 42 gives "42", which DeleteRecord's ParseId
        // accepts back.
        if (IsObjectId(name))
            return ToVariant(DbValue::Text(IdText()), value);
        for (const DbColumn &col : record_.columns)
            if (SameName(col.name, name))
                return ToVariant(col.value, value);
        // An unknown column is not an error: S_FALSE with VT_EMPTY.
        VariantInit(value);
        return S_FALSE;
    }

    HRESULT GetColumn(LONG index, BSTR *name, VARIANT *value) override
    {
        if (!name || !value)
            return E_POINTER;
        *name = nullptr;
        VariantInit(value);
        // Out of range gives S_FALSE with a null name, so a caller can read columns from 0 until
        // S_FALSE.
        if (index < 0 || static_cast<size_t>(index) >= record_.columns.size())
            return S_FALSE;
        const DbColumn &col = record_.columns[static_cast<size_t>(index)];
        *name = SysAllocStringLen(col.name.data(), static_cast<UINT>(col.name.size()));
        if (!*name)
            return E_OUTOFMEMORY;
        HRESULT hr = ToVariant(col.value, value);
        if (FAILED(hr)) {
            // On failure nothing is handed out; the allocated name is freed again.
            SysFreeString(*name);
            *name = nullptr;
        }
        return hr;
    }

    const DbRecord &record() const { return record_; }

private:
    // Per-character widening works because the digits are ASCII.
    std::u16string IdText() const
    {
        std::string digits = std::to_string(record_.id);
        return std::u16string(digits.begin(), digits.end());
    }

    DbRecord record_;
};

// RowEnum - walks a snapshot of a table's rows.
class RowEnum final : public ComObject<IVeltDbRowEnum> {
public:
    explicit RowEnum(std::vector<DbRecord> rows) : rows_(std::move(rows)) {}

    HRESULT Next(ULONG count, IVeltDbRow **rows, ULONG *fetched) override
    {
        // fetched may be null only when one row is asked for.
        if (!rows || (!fetched && count != 1))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && next_ < rows_.size())
            {
            // Each Row gets its own copy of the snapshot record, so editing it leaves the
            // enumerator's rows unchanged.
            auto *row = new (std::nothrow) Row(rows_[next_]);
            if (!row)
                break;  // E_OUTOFMEMORY below, rows handed out so far stay valid
            rows[n++] = row;
            ++next_;
        }
        if (fetched)
            *fetched = n;
        // An allocation failure with rows still left returns E_OUTOFMEMORY. The rows already
        // stored in rows and counted in *fetched belong to the caller.
        if (n < count && next_ < rows_.size())
            return E_OUTOFMEMORY;
        // Example: count 3 with two rows left gives n 2 and S_FALSE; a later call gives n 0 and
        // S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }

private:
    std::vector<DbRecord> rows_;
    size_t next_ = 0;
};

// Server - one connection to the database.
class Server final : public ComObject<IVeltDb, IVeltDbSettings, IVeltDbTables, IVeltDbTransactions> {
public:
    // IVeltDb
    HRESULT Open(LONG mode, BSTR name) override
    {
        (void)mode;
        // Only the machine's single database exists, so any non-empty name is refused; mode is
        // ignored.
        if (SysStringLen(name) != 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        // Opening an open connection succeeds and keeps the current store.
        if (store_)
            return S_OK;
        DbResult res;
        store_ = Store::Open(&res);
        return store_ ? S_OK : res.hr;
    }
    HRESULT Close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only this object's reference is dropped. A call that took Current() earlier keeps the
        // Store alive until it returns, and unsaved settings held by the Store go with it.
        store_.reset();
        return S_OK;
    }

    // IVeltDbSettings
    HRESULT SetValue(BSTR field, const VARIANT &value) override
    {
        auto store = Current();
        if (!store)
            return E_HANDLE;
        DbValue v;
        HRESULT hr = ToDbValue(value, &v);
        // The value is only queued in the Store; it reaches the file at Save, and GetValue sees it
        // before that.
        return FAILED(hr) ? hr : store->SetSetting(Text(field), v).hr;
    }
    HRESULT GetValue(BSTR field, VARIANT *value) override
    {
        if (!value)
            return E_POINTER;
        VariantInit(value);
        auto store = Current();
        if (!store)
            return E_HANDLE;
        DbValue v;
        DbResult res = store->GetSetting(Text(field), &v);
        return res.ok() ? ToVariant(v, value) : res.hr;
    }
    HRESULT Save() override
    {
        auto store = Current();
        return store ? store->SaveSettings().hr : E_HANDLE;
    }

    // IVeltDbTables
    HRESULT OpenTable(BSTR filter, BSTR table, IVeltDbRowEnum **rows) override
    {
        if (!rows)
            return E_POINTER;
        *rows = nullptr;
        // Filters are not supported; only an empty filter reads the whole table.
        if (SysStringLen(filter) != 0)
            return E_NOTIMPL;
        std::u16string name = Text(table);
        if (name.empty())
            return E_INVALIDARG;
        auto store = Current();
        if (!store)
            return E_HANDLE;
        std::vector<DbRecord> records;
        DbResult res = store->ReadTable(name, &records);
        if (!res.ok())
            return res.hr;
        *rows = new (std::nothrow) RowEnum(std::move(records));
        return *rows ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT AddRecord(IVeltDbRow *row, LONG flags) override
    {
        (void)flags;
        // Only Row objects created here (NewRecord or an enumerator) can be added. A null row
        // gives E_POINTER, a foreign implementation E_INVALIDARG.
        auto *ours = dynamic_cast<Row *>(row);
        if (!ours)
            return row ? E_INVALIDARG : E_POINTER;
        auto store = Current();
        // The whole row replaces whatever is stored under its id, so adding the same Row twice
        // leaves one copy.
        return store ? store->PutRecord(ours->record()).hr : E_HANDLE;
    }
    HRESULT DeleteRecord(BSTR objectId) override
    {
        auto store = Current();
        if (!store)
            return E_HANDLE;
        int64_t id = 0;
        // Text that is not a valid identifier is answered like a missing record, with S_FALSE.
        if (!ParseId(Text(objectId), &id))
            return S_FALSE;
        bool found = false;
        DbResult res = store->DeleteRecord(id, &found);
        return !res.ok() ? res.hr : found ? S_OK : S_FALSE;
    }
    HRESULT NewRecord(BSTR table, IVeltDbRow **row) override
    {
        if (!row)
            return E_POINTER;
        *row = nullptr;
        std::u16string name = Text(table);
        if (name.empty())
            return E_INVALIDARG;
        auto store = Current();
        if (!store)
            return E_HANDLE;
        int64_t id = 0;
        // The identifier is taken from the counter now, even if the row is never added, and is not
        // handed out again.
        DbResult res = store->NewObjectId(&id);
        if (!res.ok())
            return res.hr;
        *row = new (std::nothrow) Row(DbRecord{id, std::move(name), {}});
        return *row ? S_OK : E_OUTOFMEMORY;
    }

    // IVeltDbTransactions
    HRESULT BeginTransaction() override
    {
        auto store = Current();
        // Begin, Commit and Rollback map to the Store's unit of work. A second Begin while one is
        // open fails in the Store.
        return store ? store->BeginWork().hr : E_HANDLE;
    }
    HRESULT CommitTransaction() override
    {
        auto store = Current();
        return store ? store->CommitWork().hr : E_HANDLE;
    }
    HRESULT RollbackTransaction() override
    {
        auto store = Current();
        if (!store)
            return E_HANDLE;
        // Reports success even when no unit of work was open.
        store->RollbackWork();
        return S_OK;
    }

private:
    // A private destructor forbids delete and stack instances from outside the class, so the
    // object lives only through its reference counting.
    ~Server() = default;

    // Returns a shared copy under the lock, so database work runs without mutex_ held and a
    // concurrent Close cannot free the store meanwhile.
    std::shared_ptr<Store> Current()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return store_;
    }

    // ParseId - an identifier is the decimal text NewRecord gave.
    static bool ParseId(const std::u16string &text, int64_t *id)
    {
        // At most 18 digits keeps v * 10 within int64, since 18 nines are below 2^63. "0" and
        // "000" fail through v > 0.
        if (text.empty() || text.size() > 18)
            return false;
        int64_t v = 0;
        for (char16_t c : text) {
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c - u'0');
        }
        *id = v;
        return v > 0;
    }

    std::mutex mutex_;             // guards store_
    std::shared_ptr<Store> store_;  // null while closed
};

}  // namespace

void RegisterServer()
{
    velt::com::RegisterClass(CLSID_VeltDb, [](REFIID riid, void **out) -> HRESULT {
        auto *server = new (std::nothrow) Server();
        if (!server)
            return E_OUTOFMEMORY;
        // QueryInterface adds the caller's reference and Release drops the creation one, so on an
        // unsupported riid the new server is freed and that error is returned.
        HRESULT hr = server->QueryInterface(riid, out);
        server->Release();
        return hr;
    });
}

}  // namespace velt::serverdb
