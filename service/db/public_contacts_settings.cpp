// public_contacts_settings.cpp - the public-contacts settings record.
#include "service/db/public_contacts_settings.h"

#include <cstdio>


using namespace velt::records;

namespace {
constexpr char16_t kMode[] = u"PC_Mode";
constexpr char16_t kType[] = u"PC_Type";
constexpr char16_t kUserName[] = u"PC_EmailUsername";
constexpr char16_t kPassword[] = u"PC_Password";
constexpr char16_t kServer[] = u"PC_Server";
}  // namespace

CPublicContactsSettings::CPublicContactsSettings(IVeltDbTables *tables) : GenericRecord(tables) {}

// Goes through SaveTo, so a failed save reports the public contact text, not a settings one.
bool CPublicContactsSettings::Save() { return SaveTo(kPublicContactsSettingsTable); }

bool CPublicContactsSettings::Load()
{
    return LoadFrom(kPublicContactsSettingsTable,
                    "Unable to load settings record from PUBCONTEWSSETTINGS table\t%08lx");
}

void CPublicContactsSettings::WriteRow(IVeltDbRow *row)
{
    // Numbers go in as given; the texts were already cut by SetValues or ReadRow, or made 253 long
    // by Randomize.
    SetLong(row, kMode, values_.mode);
    SetLong(row, kType, values_.type);
    SetText(row, kUserName, values_.userName);
    SetText(row, kPassword, values_.password);
    SetText(row, kServer, values_.server);
}

void CPublicContactsSettings::ReadRow(IVeltDbRow *row)
{
    values_.mode = GetLong(row, kMode);
    values_.type = GetLong(row, kType);
    values_.userName = RecordText(GetText(row, kUserName));
    values_.password = RecordText(GetText(row, kPassword));
    values_.server = RecordText(GetText(row, kServer));
    // ObjectID is set last, so a failing column throws before ObjectID changes, though members
    // read earlier keep their new values.
    ObjectID = GetObjectId(row);
}

// Only the user name changes; mode, type, password and server keep their values.
void CPublicContactsSettings::Randomize() { values_.userName = RandomText(kRecordTextMax); }

void CPublicContactsSettings::Dump(const char *title)
{
    std::printf("%s:\n", title ? title : "");
    // Shows at most ten bytes of the user name.
    std::printf("\tContact Name:  %.10s\n", values_.userName.c_str());
}

void CPublicContactsSettings::SetValues(const PublicContactsSettingsBlock &values)
{
    values_.mode = values.mode;
    values_.type = values.type;
    // Texts are cut to 253 bytes on a character boundary; ObjectID is not touched, so the record
    // still names its old row.
    values_.userName = RecordText(values.userName);
    values_.password = RecordText(values.password);
    values_.server = RecordText(values.server);
}
