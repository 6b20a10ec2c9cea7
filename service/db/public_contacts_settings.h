// public_contacts_settings.h - the public-contacts connection settings: the
// plain settings block, and CPublicContactsSettings, the record of the
// table "publiccontactssettings" that stores it.
//
// Columns: "PC_Mode", "PC_Type", "PC_EmailUsername", "PC_Password",
// "PC_Server", "ObjectID". The password column is stored as given (the
// settings dialog scrambles it before). Failures throw DbError.
#pragma once

#include <string>

#include "platform/core/wintypes.h"
#include "service/db/generic_record.h"

// PublicContactsSettingsBlock - the settings as the configuration, the
// lookup and the page pass them around. Texts are UTF-8, at most 253 bytes
// when they come from a record.
struct PublicContactsSettingsBlock {
    LONG mode = 0;  // 0 public folders, 1 web services
    LONG type = 0;  // which lookup kind to make
    std::string userName;
    std::string password;
    std::string server;

    bool operator==(const PublicContactsSettingsBlock &) const = default;
};

class CPublicContactsSettings : public GenericRecord {
public:
    explicit CPublicContactsSettings(IVeltDbTables *tables);

    // Save - a new row with the five members; the record takes its
    // "ObjectID". Failure: "Unable to save public contact record in
    // PUBLICCONTACTS table\t%08lx".
    bool Save() override;
    // Load - the row whose "ObjectID" is the record's. Failure: "Unable to
    // load settings record from PUBCONTEWSSETTINGS table\t%08lx".
    bool Load() override;
    // Randomize - random e-mail user name.
    void Randomize() override;
    // Dump - prints the e-mail user name as the contact name.
    void Dump(const char *title) override;

    // SetValues - copies the block (texts cut to 253 characters).
    void SetValues(const PublicContactsSettingsBlock &values);
    const PublicContactsSettingsBlock &GetValues() const { return values_; }

    void ReadRow(IVeltDbRow *row) override;

private:
    void WriteRow(IVeltDbRow *row) override;

    PublicContactsSettingsBlock values_;
};

// The table of the public-contacts settings (one row is used).
inline constexpr char16_t kPublicContactsSettingsTable[] = u"publiccontactssettings";
