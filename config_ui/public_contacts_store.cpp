// public_contacts_store.cpp - the public-contacts page's rows and switch in
// the server database, saved as one unit of work.
#include "config_ui/public_contacts_store.h"

#include "platform/com/bstr.h"
#include "platform/com/comerror.h"
#include "platform/com/variant.h"
#include "platform/serverdb/veltdb.h"
#include "service/db/public_contact.h"
#include "service/db/table_readers.h"

namespace {

// Turns a failed HRESULT into a ComError, so every interface failure inside the unit of work
// reaches the rollback as an exception.
void Check(HRESULT hr)
{
    if (FAILED(hr))
        throw ComError(hr);
}

// DeleteAllFolders - every row of "publiccontacts" (read first, deleted after).
void DeleteAllFolders(IVeltDbTables *tables)
{
    PublicContactsTable reader(tables);
    // All rows are read first; the deletes then go by each read row's ObjectID.
    while (reader.ReadNext(nullptr) >= 0) {
    }
    for (const PublicContact &read : reader.Records())
        Check(tables->DeleteRecord(read.ObjectID.Get()));
}

}  // namespace

std::vector<std::string> ReadPublicContactFolders(IVeltDbTables *tables)
{
    PublicContactsTable reader(tables);
    PublicContact row(tables);
    std::vector<std::string> folders;
    // Reading stops at the first negative result, so the list holds the rows read up to then.
    while (reader.ReadNext(&row) >= 0)
        folders.push_back(row.GetName());
    return folders;
}

bool ReadPublicContactsEnabled(IVeltDbSettings *settings)
{
    if (!settings)
        throw ComError(E_POINTER);
    ComVariant value;
    Check(settings->GetValue(ComBstr(kPublicContactsEnabledSetting).Get(), &value));
    // Any nonzero number counts as enabled.
    return velt::records::LongFromVariant(value) != 0;
}

void SavePublicContacts(IVeltDbTables *tables, IVeltDbSettings *settings, IVeltDbTransactions *transactions,
                        const PublicContactsSave &save)
{
    if (!tables || !settings || !transactions)
        throw ComError(E_POINTER);
    Check(transactions->BeginTransaction());
    try {
        DeleteAllFolders(tables);
        for (const std::string &folder : save.folders) {
            PublicContact row(tables);
            row.SetName(folder.c_str());
            row.Save();
        }
        Check(settings->SetValue(ComBstr(kPublicContactsEnabledSetting).Get(), ComVariant(LONG(save.enabled ? 1 : 0))));
        Check(settings->Save());
        // The settings table is emptied and one row written, so it holds a single row afterwards.
        PublicContactsSettingsTable settingsRows(tables);
        settingsRows.DeleteAll();
        CPublicContactsSettings row(tables);
        row.SetValues(save.settings);
        row.Save();
        Check(transactions->CommitTransaction());
    } catch (...) {
        transactions->RollbackTransaction();
        throw;
    }
}
