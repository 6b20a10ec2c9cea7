// public_contact.h - PublicContact, one row of the table "publiccontacts":
// the name of a contact folder that the public-contacts lookup searches.
//
// Columns: "PublicContacts_Name", "ObjectID". Failures throw DbError.
#pragma once

#include <string>

#include "service/db/generic_record.h"

class PublicContact : public GenericRecord {
public:
    explicit PublicContact(IVeltDbTables *tables);

    // Save - a new row with the name; the record takes its "ObjectID".
    // Failure: "Unable to save public contact record in PUBLICCONTACTS table\t%08lx".
    bool Save() override;
    // Load - the row whose "ObjectID" is the record's. Failure: "Unable to
    // load public contact record from PUBLICCONTACTS table\t%08lx".
    bool Load() override;
    void Randomize() override;
    void Dump(const char *title) override;

    // SetName - the name, cut to 253 characters; null gives an empty name.
    void SetName(const char *name);
    const std::string &GetName() const { return name_; }

    void ReadRow(IVeltDbRow *row) override;

private:
    void WriteRow(IVeltDbRow *row) override;

    std::string name_;
};

// The table of public-contact folders.
inline constexpr char16_t kPublicContactsTable[] = u"publiccontacts";
