// public_contacts_settings.cpp - the public-contacts settings record.
#include "service/db/public_contacts_settings.h"

#include <cstdio>

#include "platform/com/comerror.h"

using namespace velt::records;

namespace {
constexpr char16_t kMode[] = u"PC_Mode";
constexpr char16_t kType[] = u"PC_Type";
constexpr char16_t kUserName[] = u"PC_EmailUsername";
constexpr char16_t kPassword[] = u"PC_Password";
constexpr char16_t kServer[] = u"PC_Server";
}  // namespace

CPublicContactsSettings::CPublicContactsSettings(IVeltDbTables *tables) : GenericRecord(tables) {}

// CPublicContactsSettings::Save - NewRecord, the five columns, AddRecord.
bool CPublicContactsSettings::Save()
{
    try {
        if (!tables_)
            throw ComError(E_POINTER);
        ComPtr<IVeltDbRow> row;
        ThrowIfFailed(tables_->NewRecord(ComBstr(kPublicContactsSettingsTable).Get(), row.Receive()));
        SetLong(row.Get(), kMode, values_.mode);
        SetLong(row.Get(), kType, values_.type);
        SetText(row.Get(), kUserName, values_.userName);
        SetText(row.Get(), kPassword, values_.password);
        SetText(row.Get(), kServer, values_.server);
        ComBstr id = GetObjectId(row.Get());
        ThrowIfFailed(tables_->AddRecord(row.Get(), 0));
        ObjectID = id;
        return true;
    } catch (const ComError &e) {
        // The stored text names the contacts table for both record kinds.
        ThrowDbError("Unable to save public contact record in PUBLICCONTACTS table\t%08lx", e.Error());
    }
}

bool CPublicContactsSettings::Load()
{
    try {
        auto rows = OpenRows(tables_.Get(), kPublicContactsSettingsTable);
        std::u16string wanted = ObjectID.Str();
        while (auto row = NextRow(rows.Get())) {
            if (GetObjectId(row.Get()).Str() == wanted) {
                ReadRow(row.Get());
                return true;
            }
        }
        return false;
    } catch (const ComError &e) {
        ThrowDbError("Unable to load settings record from PUBCONTEWSSETTINGS table\t%08lx", e.Error());
    }
}

void CPublicContactsSettings::ReadRow(IVeltDbRow *row)
{
    values_.mode = GetLong(row, kMode);
    values_.type = GetLong(row, kType);
    values_.userName = RecordText(GetText(row, kUserName));
    values_.password = RecordText(GetText(row, kPassword));
    values_.server = RecordText(GetText(row, kServer));
    ObjectID = GetObjectId(row);
}

void CPublicContactsSettings::Randomize() { values_.userName = RandomText(kRecordTextMax); }

void CPublicContactsSettings::Dump(const char *title)
{
    std::printf("%s:\n", title ? title : "");
    std::printf("\tContact Name:  %.10s\n", values_.userName.c_str());
}

void CPublicContactsSettings::SetValues(const PublicContactsSettingsBlock &values)
{
    values_.mode = values.mode;
    values_.type = values.type;
    values_.userName = RecordText(values.userName);
    values_.password = RecordText(values.password);
    values_.server = RecordText(values.server);
}
