// Tests of the user-management and telephony-store stand-ins over the
// server database: lookups by identifier and by kind, the user list, and
// the country code.
#include "platform/com/bstr.h"
#include "platform/com/classtable.h"
#include "platform/com/variant.h"
#include "platform/serverdb/table_rows.h"
#include "platform/telstore/tel_store.h"
#include "platform/testing/temp_env.h"
#include "platform/usermgmt/user_management.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Columns = std::vector<std::pair<const char16_t *, const char16_t *>>;

// A failed ASSERT here ends only this helper, and the calling test goes on. Each column is set as
// a BSTR variant.
void AddRow(IVeltDbTables *tables, const char16_t *table, const Columns &columns)
{
    BSTR name = SysAllocString(table);
    ComPtr<IVeltDbRow> row;
    ASSERT_EQ(tables->NewRecord(name, row.Receive()), S_OK);
    SysFreeString(name);
    for (const auto &[column, value] : columns) {
        BSTR c = SysAllocString(column);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(value);
        EXPECT_EQ(row->SetValue(c, v), S_OK);
        // VariantClear frees bstrVal; the column name is freed separately.
        VariantClear(&v);
        SysFreeString(c);
    }
    ASSERT_EQ(tables->AddRecord(row.Get(), 0), S_OK);
}

class UserManagementTest : public ::testing::Test {
protected:
    // env_ is declared before tables_ and users_, so it is built first and destroyed last, and the
    // COM pointers are released while the temporary environment still exists.
    void SetUp() override
    {
        ASSERT_EQ(OpenServerTables(&tables_), S_OK);
        AddRow(tables_.Get(), u"users", {{u"userid", u"Ann"}, {u"email", u"ann@example.com"}, {u"display", u"Ann Lee"},
                                          {u"mobile", u"+4477"}, {u"company", u"Velt"}});
        // The third row has no userid, so no lookup or list may return it.
        AddRow(tables_.Get(), u"users", {{u"userid", u"bob"}, {u"display", u"Bob"}, {u"kinds", u"4"}});
        AddRow(tables_.Get(), u"users", {{u"display", u"no identifier"}});
        // Registration must come before CoCreateInstance can create the class.
        RegisterUserManagement();
        ASSERT_EQ(CoCreateInstance(CLSID_ZQUserManagement, nullptr, CLSCTX_ALL, IZQUserManagement::iid,
                                   users_.ReceiveVoid()),
                  S_OK);
    }

    velt::testing::TempEnv env_;
    ComPtr<IVeltDbTables> tables_;
    ComPtr<IZQUserManagement> users_;
};

TEST_F(UserManagementTest, LookupsByIdentifierAndByKind)
{
    struct Case {
        const char *name;
        // A null id means that no user is expected.
        LONG kind;  // 0: FindUser
        const char16_t *text;
        HRESULT result;
        const char16_t *id;
    };
    // Identifier, e-mail and display-name lookups ignore case. Unknown text gives S_FALSE with no
    // user, and unknown kind 9 gives E_INVALIDARG.
    const Case cases[] = {
        {"identifier", 0, u"Ann", S_OK, u"Ann"},
        {"identifier in other case", 0, u"ANN", S_OK, u"Ann"},
        {"unknown identifier", 0, u"carl", S_FALSE, nullptr},
        {"no identifier", 0, u"", S_FALSE, nullptr},
        {"kind 3 by identifier", kUserByIdOrEmail, u"bob", S_OK, u"bob"},
        {"kind 3 by e-mail", kUserByIdOrEmail, u"Ann@Example.com", S_OK, u"Ann"},
        {"kind 3 unknown", kUserByIdOrEmail, u"nobody@x", S_FALSE, nullptr},
        {"display name", kUserByDisplayName, u"ann lee", S_OK, u"Ann"},
        {"mobile", kUserByMobile, u"+4477", S_OK, u"Ann"},
        {"other kind", 9, u"Ann", E_INVALIDARG, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IZQUser> user;
        HRESULT hr = c.kind == 0 ? users_->FindUser(c.text, user.Receive())
                                 : users_->FindUserByKind(c.kind, c.text, user.Receive());
        EXPECT_EQ(hr, c.result);
        // A user is returned exactly when an identifier is expected, for S_FALSE as well as for
        // errors.
        EXPECT_EQ(static_cast<bool>(user), c.id != nullptr);
        if (user) {
            std::u16string id;
            ASSERT_EQ(user->GetIdentifier(&id), S_OK);
            EXPECT_EQ(id, c.id);
        }
    }
    ComPtr<IZQUser> ann;
    ASSERT_EQ(users_->FindUser(u"Ann", ann.Receive()), S_OK);
    std::u16string value;
    // The property name is matched regardless of case: "Company" finds the column stored as
    // "company".
    EXPECT_EQ(ann->GetProperty(u"Company", &value), S_OK);
    EXPECT_EQ(value, u"Velt");
    EXPECT_EQ(ann->GetProperty(u"department", &value), S_FALSE);
    // A missing property clears value, which still held the previous result.
    EXPECT_EQ(value, u"");
}

TEST(UserManagement, CreatedByItsPublishedClassId)
{
    // Callers that know the library only by its class id text reach it.
    GUID clsid{};
    // Only the class id's text form is used here, parsed into a GUID.
    ASSERT_TRUE(velt::com::GuidFromString("{9461A9C5-5FCC-481B-AEB3-1DFCA45DAD41}", &clsid));
    velt::testing::TempEnv env;
    RegisterUserManagement();
    ComPtr<IZQUserManagement> users;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IZQUserManagement::iid, users.ReceiveVoid()), S_OK);
    EXPECT_TRUE(users);
}

TEST_F(UserManagementTest, ListsTheUsersOfTheSelectedKinds)
{
    std::vector<std::u16string> ids;
    ASSERT_EQ(users_->ListUsers(0x401d, &ids), S_OK);
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"Ann", u"bob"}));
    ASSERT_EQ(users_->ListUsers(0x1, &ids), S_OK);
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"Ann"}));
    ASSERT_EQ(users_->ListUsers(0x2, &ids), S_OK);
    // The result replaces the list's contents rather than adding to them: ids is empty here,
    // though the previous call filled it.
    EXPECT_TRUE(ids.empty());
}

TEST(TelStore, CountryCodeFromTheFirstRow)
{
    struct Case {
        const char *name;
        std::vector<Columns> rows;
        bool header;
        const char *code;
    };
    const Case cases[] = {
        {"no table", {}, false, ""},
        {"no country code", {{{u"name", u"x"}}}, false, ""},
        {"country code", {{{u"countrycode", u"44"}}, {{u"countrycode", u"1"}}}, true, "44"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its database inside its own TempEnv.
        velt::testing::TempEnv env;
        ComPtr<IVeltDbTables> tables;
        ASSERT_EQ(OpenServerTables(&tables), S_OK);
        for (const Columns &row : c.rows)
            AddRow(tables.Get(), u"telstore", row);
        CTelStore store;
        TelStoreHeader header;
        EXPECT_FALSE(store.GetHeader(header));  // not open
        ASSERT_TRUE(store.Open(tables.Get()));
        // Only the first row counts: rows with 44 and 1 give "44". With no table, or with no
        // countrycode column, GetHeader returns false and the code is empty.
        EXPECT_EQ(store.GetHeader(header), c.header);
        EXPECT_EQ(header.countryCode, c.code);
        store.Close();
        // After Close, the header cannot be read again.
        EXPECT_FALSE(store.GetHeader(header));
    }
    CTelStore store;
    // Open with no tables fails.
    EXPECT_FALSE(store.Open(nullptr));
}

}  // namespace
