// public_contact.cpp - the public-contact folder record.
#include "service/db/public_contact.h"

#include <cstdio>

#include "platform/com/comerror.h"

using namespace velt::records;

namespace {
constexpr char16_t kNameColumn[] = u"PublicContacts_Name";
}

PublicContact::PublicContact(IVeltDbTables *tables) : GenericRecord(tables) {}

// PublicContact::Save - NewRecord, set the name, AddRecord; the identifier
// is taken over only once the row is stored.
bool PublicContact::Save()
{
    try {
        if (!tables_)
            throw ComError(E_POINTER);
        ComPtr<IVeltDbRow> row;
        ThrowIfFailed(tables_->NewRecord(ComBstr(kPublicContactsTable).Get(), row.Receive()));
        SetText(row.Get(), kNameColumn, name_);
        ComBstr id = GetObjectId(row.Get());
        ThrowIfFailed(tables_->AddRecord(row.Get(), 0));
        ObjectID = id;
        return true;
    } catch (const ComError &e) {
        ThrowDbError("Unable to save public contact record in PUBLICCONTACTS table\t%08lx", e.Error());
    }
}

bool PublicContact::Load()
{
    try {
        auto rows = OpenRows(tables_.Get(), kPublicContactsTable);
        std::u16string wanted = ObjectID.Str();
        while (auto row = NextRow(rows.Get())) {
            if (GetObjectId(row.Get()).Str() == wanted) {
                ReadRow(row.Get());
                return true;
            }
        }
        return false;
    } catch (const ComError &e) {
        ThrowDbError("Unable to load public contact record from PUBLICCONTACTS table\t%08lx", e.Error());
    }
}

void PublicContact::ReadRow(IVeltDbRow *row)
{
    name_ = RecordText(GetText(row, kNameColumn));
    ObjectID = GetObjectId(row);
}

void PublicContact::Randomize() { name_ = RandomText(kRecordTextMax); }

void PublicContact::Dump(const char *title)
{
    std::printf("%s:\n", title ? title : "");
    std::printf("\tContact Name:  %.10s\n", name_.c_str());
}

void PublicContact::SetName(const char *name) { name_ = RecordText(name ? name : ""); }
