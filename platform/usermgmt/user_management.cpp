// user_management.cpp - users from the server database's "users" table.
#include "platform/usermgmt/user_management.h"

#include "platform/com/classtable.h"
#include "platform/com/object.h"
#include "platform/core/textutil.h"
#include "platform/serverdb/table_rows.h"

#include <cstdlib>
#include <new>

namespace {

// Name of the server table that `Users` reads on every call.
const char16_t kUsersTable[] = u"users";

// SameText - identifiers and addresses compare without regard to ASCII case.
bool SameText(const std::u16string &a, const char16_t *b) { return velt::platform::StrICmpAscii(a.c_str(), b) == 0; }

// The "kinds" text is parsed with base 0, so "6", "0x6" and "06" all give 6. A missing or empty
// column gives 1, and text with no leading number gives 0, which no selector matches.
LONG KindBits(const TableRow &row)
{
    std::u16string kinds = TableRowValue(row, u"kinds");
    if (kinds.empty())
        return 1;
    // Each UTF-16 unit is cut to one char; digits, signs and hex letters come through unchanged.
    std::string narrow(kinds.begin(), kinds.end());
    return static_cast<LONG>(std::strtol(narrow.c_str(), nullptr, 0));
}

// Owns a copy of one table row moved in at creation, so its answers come from that copy and not
// from the table as it is later.
class CZQUser : public ComObject<IZQUser> {
public:
    explicit CZQUser(TableRow row) : row_(std::move(row)) {}
    HRESULT GetIdentifier(std::u16string *id) override
    {
        if (!id)
            return E_POINTER;
        *id = TableRowValue(row_, u"userid");
        return S_OK;
    }
    HRESULT GetProperty(const char16_t *name, std::u16string *value) override
    {
        if (!name || !value)
            return E_POINTER;
        *value = TableRowValue(row_, name);
        // A missing column and an empty stored value both give "" with S_FALSE.
        return value->empty() ? S_FALSE : S_OK;
    }

private:
    TableRow row_;
};

class CZQUserManagement : public ComObject<IZQUserManagement> {
public:
    HRESULT FindUser(const char16_t *id, IZQUser **user) override
    {
        // A null `id` matches no row, so the call gives S_FALSE with `*user` null.
        return Find(user, [id](const TableRow &row) { return id && SameText(TableRowValue(row, u"userid"), id); });
    }

    HRESULT FindUserByKind(LONG kind, const char16_t *text, IZQUser **user) override
    {
        // The kind is checked before the table is read; `*user` is still cleared on E_INVALIDARG.
        if (kind != kUserByDisplayName && kind != kUserByMobile && kind != kUserByIdOrEmail) {
            if (user)
                *user = nullptr;
            return E_INVALIDARG;
        }
        return Find(user, [kind, text](const TableRow &row) {
            if (!text)
                return false;
            if (kind == kUserByDisplayName)
                return SameText(TableRowValue(row, u"display"), text);
            // Mobile numbers compare exactly, so "+49 170" does not match "+49170".
            if (kind == kUserByMobile)
                return TableRowValue(row, u"mobile") == text;
            return SameText(TableRowValue(row, u"userid"), text) || SameText(TableRowValue(row, u"email"), text);
        });
    }

    // `selector` is a bit mask: with "kinds" 6, selector 2 lists the user (6 & 2 = 2) and selector
    // 1 does not; a row without "kinds" (1) is listed for selector 1; selector 0 lists nobody.
    HRESULT ListUsers(LONG selector, std::vector<std::u16string> *ids) override
    {
        if (!ids)
            return E_POINTER;
        // Cleared first, so a database failure leaves the caller an empty list.
        ids->clear();
        std::vector<TableRow> rows;
        HRESULT hr = Users(rows);
        if (FAILED(hr))
            return hr;
        for (const TableRow &row : rows)
            if (KindBits(row) & selector)
                ids->push_back(TableRowValue(row, u"userid"));
        return S_OK;
    }

private:
    // Users - the rows that are users (they have an identifier).
    static HRESULT Users(std::vector<TableRow> &users)
    {
        ComPtr<IVeltDbTables> tables;
        HRESULT hr = OpenServerTables(&tables);
        std::vector<TableRow> rows;
        // An open failure skips the read and falls through to the return below with that HRESULT.
        if (SUCCEEDED(hr))
            hr = ReadTableRows(tables.Get(), kUsersTable, rows);
        if (FAILED(hr))
            return hr;
        for (TableRow &row : rows)
            if (!TableRowValue(row, u"userid").empty())
                users.push_back(std::move(row));
        return S_OK;
    }

    // The first matching row in table order wins, and later duplicates are ignored. That row is
    // moved into the new user because `rows` is discarded on return.
    template <class Match>
    static HRESULT Find(IZQUser **user, Match match)
    {
        if (!user)
            return E_POINTER;
        *user = nullptr;
        std::vector<TableRow> rows;
        HRESULT hr = Users(rows);
        if (FAILED(hr))
            return hr;
        for (TableRow &row : rows)
            if (match(row)) {
                *user = new (std::nothrow) CZQUser(std::move(row));
                // If allocation fails, `*user` is null and the result is E_OUTOFMEMORY.
                return *user ? S_OK : E_OUTOFMEMORY;
            }
        return S_FALSE;
    }
};

}  // namespace

void RegisterUserManagement()
{
    velt::com::RegisterClass(CLSID_ZQUserManagement, [](REFIID riid, void **out) {
        // Each creation request gets a new object.
        auto *object = new (std::nothrow) CZQUserManagement;
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(riid, out);
        // The creator's reference is dropped whether or not QueryInterface succeeded; the caller
        // keeps only what QueryInterface handed out.
        object->Release();
        return hr;
    });
}
