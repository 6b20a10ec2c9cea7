// public_contacts_store.h - what the public-contacts page reads from and
// writes to the server database: the folder list (table "publiccontacts",
// in row order), the switch "IZQ_PublicContacts_enabled" and the single
// row of "publiccontactssettings".
//
// SavePublicContacts stores all three as one unit of work: every folder row
// is replaced, the switch written and saved, and the settings row replaced,
// and the database keeps either all of it or, when any step fails, none of
// it (the folder list, the switch and the settings row stay as they were).
//
// Failures throw: DbError from the records (its text), ComError from the
// database's interfaces (its HRESULT). All calls on one thread.
#pragma once

#include "service/db/public_contacts_settings.h"

#include <string>
#include <vector>

struct IVeltDbSettings;
struct IVeltDbTables;
struct IVeltDbTransactions;

inline constexpr char16_t kPublicContactsEnabledSetting[] = u"IZQ_PublicContacts_enabled";

// ReadPublicContactFolders - the folder names, in row order.
std::vector<std::string> ReadPublicContactFolders(IVeltDbTables *tables);
// ReadPublicContactsEnabled - the switch (false when it is 0).
bool ReadPublicContactsEnabled(IVeltDbSettings *settings);

// PublicContactsSave - what the page stores.
struct PublicContactsSave {
    std::vector<std::string> folders;
    bool enabled = false;
    PublicContactsSettingsBlock settings;
};

// SavePublicContacts - stores `save` in one unit of work of the connection
// behind the three interfaces (they must be the same connection's).
void SavePublicContacts(IVeltDbTables *tables, IVeltDbSettings *settings, IVeltDbTransactions *transactions,
                        const PublicContactsSave &save);
