// public_contact.cpp - the public-contact folder record.
#include "service/db/public_contact.h"

#include <cstdio>


using namespace velt::records;

namespace {
constexpr char16_t kNameColumn[] = u"PublicContacts_Name";
}

PublicContact::PublicContact(IVeltDbTables *tables) : GenericRecord(tables) {}

bool PublicContact::Save() { return SaveTo(kPublicContactsTable); }

bool PublicContact::Load()
{
    return LoadFrom(kPublicContactsTable, "Unable to load public contact record from PUBLICCONTACTS table\t%08lx");
}

void PublicContact::WriteRow(IVeltDbRow *row) { SetText(row, kNameColumn, name_); }

void PublicContact::ReadRow(IVeltDbRow *row)
{
    // The name is cut to 253 bytes on a character boundary, and ObjectID is taken only after the
    // name reads.
    name_ = RecordText(GetText(row, kNameColumn));
    ObjectID = GetObjectId(row);
}

void PublicContact::Randomize() { name_ = RandomText(kRecordTextMax); }

void PublicContact::Dump(const char *title)
{
    std::printf("%s:\n", title ? title : "");
    // %.10s prints at most the first ten bytes of the name.
    std::printf("\tContact Name:  %.10s\n", name_.c_str());
}

// Null gives an empty name; longer names are cut the same way as loaded ones.
void PublicContact::SetName(const char *name) { name_ = RecordText(name ? name : ""); }
