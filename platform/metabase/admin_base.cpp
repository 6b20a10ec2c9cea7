// admin_base.cpp - CMetabaseObject, the IMSAdminBase object over the
// machine's domain store, and its class registration.
#include "platform/metabase/admin_base.h"

#include "platform/com/classtable.h"
#include "platform/com/object.h"
#include "platform/core/lasterror.h"
#include "platform/metabase/metabase_file.h"
#include "platform/unicode/utf8.h"

#include <cstring>
#include <map>
#include <unistd.h>

namespace {

using velt::metabase::MetabaseTree;
using velt::metabase::MetabaseValue;

// Win32 errors folded into HRESULTs, as the header lists them for missing keys, existing keys,
// unknown handles and writes through read-only handles.
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr HRESULT kAlreadyExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
constexpr HRESULT kBadHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
constexpr HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// A null path becomes "", which Resolve reads as the handle's own key.
std::string Narrow(const char16_t *text) { return text ? velt::charset::Utf16ToUtf8(text) : std::string(); }

// Each object works on its own copy of the tree read at creation; handles_ maps handle numbers to
// normal paths and a write flag, and only SaveData and Restore touch the store file.
class CMetabaseObject : public ComObject<IMSAdminBase> {
public:
    CMetabaseObject(std::string file, MetabaseTree tree) : file_(std::move(file)), tree_(std::move(tree)) {}

    HRESULT AddKey(METADATA_HANDLE handle, const char16_t *path) override
    {
        std::string full;
        HRESULT hr = Resolve(handle, path, true, full);
        if (FAILED(hr))
            return hr;
        // Resolve lets the root through (master handle, empty path), but the root always exists
        // and cannot be added.
        if (MetabaseTree::NormalPath(full).empty())
            return E_INVALIDARG;
        // The tree also makes any missing ancestors; false means the key was already there, in any
        // ASCII case.
        return tree_.AddKey(full) ? S_OK : kAlreadyExists;
    }

    HRESULT DeleteKey(METADATA_HANDLE handle, const char16_t *path) override
    {
        std::string full;
        HRESULT hr = Resolve(handle, path, true, full);
        if (FAILED(hr))
            return hr;
        // Deleting the root reaches here too, and the tree refuses it as not found.
        return tree_.DeleteKey(full) ? S_OK : kPathNotFound;
    }

    HRESULT RenameKey(METADATA_HANDLE handle, const char16_t *path, const char16_t *newName) override
    {
        std::string full;
        HRESULT hr = Resolve(handle, path, true, full);
        if (FAILED(hr))
            return hr;
        std::string name = Narrow(newName);
        // A missing key is reported before a bad new name is checked, and the root cannot be
        // renamed.
        if (!tree_.HasKey(full) || MetabaseTree::NormalPath(full).empty())
            return kPathNotFound;
        if (name.empty() || name.find('/') != std::string::npos)
            return E_INVALIDARG;
        return tree_.RenameKey(full, name) ? S_OK : kAlreadyExists;
    }

    HRESULT SetData(METADATA_HANDLE handle, const char16_t *path, METADATA_RECORD *record) override
    {
        std::string full;
        HRESULT hr = Resolve(handle, path, true, full);
        if (FAILED(hr))
            return hr;
        // Checks run before any copy: null data is allowed only with zero length, and SoundData
        // checks sizes and string terminators by data type.
        if (!record || (record->dwMDDataLen && !record->pbMDData) || !SoundData(*record))
            return E_INVALIDARG;
        // The bytes are copied into the tree, so the caller keeps its buffer.
        MetabaseValue value{record->dwMDAttributes, record->dwMDUserType, record->dwMDDataType,
                            std::vector<BYTE>(record->pbMDData, record->pbMDData + record->dwMDDataLen)};
        // SetValue makes no key, so a record for a missing key gives path-not-found.
        return tree_.SetValue(full, record->dwMDIdentifier, value) ? S_OK : kPathNotFound;
    }

    HRESULT GetData(METADATA_HANDLE handle, const char16_t *path, METADATA_RECORD *record, DWORD *required) override
    {
        std::string full;
        // A read, so a handle opened without write permission is accepted.
        HRESULT hr = Resolve(handle, path, false, full);
        if (FAILED(hr))
            return hr;
        if (!record || !required)
            return E_INVALIDARG;
        // The key is checked first so a missing key and a missing record give different results.
        if (!tree_.HasKey(full))
            return kPathNotFound;
        const MetabaseValue *value = tree_.FindValue(full, record->dwMDIdentifier);
        if (!value)
            return MD_ERROR_DATA_NOT_FOUND;
        DWORD size = static_cast<DWORD>(value->data.size());
        // Example: a 10-byte string with dwMDDataLen 8 sets *required to 10 and returns
        // ERROR_INSUFFICIENT_BUFFER, leaving the record untouched; a null buffer fails the same
        // way unless the value is empty.
        if (size > record->dwMDDataLen || (size && !record->pbMDData)) {
            *required = size;
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        // Empty data copies nothing, so pbMDData may then be null.
        if (size)
            std::memcpy(record->pbMDData, value->data.data(), size);
        record->dwMDAttributes = value->attributes;
        record->dwMDUserType = value->userType;
        record->dwMDDataType = value->dataType;
        // dwMDDataLen is overwritten with the actual size, which may be less than the buffer.
        record->dwMDDataLen = size;
        return S_OK;
    }

    HRESULT OpenKey(METADATA_HANDLE handle, const char16_t *path, DWORD permissions, DWORD,
                    METADATA_HANDLE *opened) override
    {
        // *opened is zeroed before any check, so every failure leaves the master root value there.
        if (!opened)
            return E_INVALIDARG;
        *opened = 0;
        std::string full;
        HRESULT hr = Resolve(handle, path, false, full);
        if (FAILED(hr))
            return hr;
        if (!tree_.HasKey(full))
            return kPathNotFound;
        // Numbers start at 1 and only grow, so an object never hands out 0, the master root, or a
        // closed number again.
        METADATA_HANDLE made = nextHandle_++;
        // The handle keeps the normal path as the caller spelled it; write access comes only from
        // METADATA_PERMISSION_WRITE.
        handles_[made] = Handle{MetabaseTree::NormalPath(full), (permissions & METADATA_PERMISSION_WRITE) != 0};
        *opened = made;
        return S_OK;
    }

    // The master root and unknown or already closed numbers give kBadHandle.
    HRESULT CloseKey(METADATA_HANDLE handle) override { return handles_.erase(handle) ? S_OK : kBadHandle; }

    // Writes the store and the transport list.
    HRESULT SaveData() override { return velt::metabase::WriteMetabase(file_, tree_, true); }

    HRESULT Backup(const char16_t *location, DWORD version, DWORD flags) override
    {
        // The backup holds the object's in-memory tree, unsaved changes included, and no transport
        // list.
        std::string backup = velt::metabase::BackupFilePath(Narrow(location), version);
        if (!(flags & MD_BACKUP_OVERWRITE) && access(backup.c_str(), F_OK) == 0)
            return kAlreadyExists;
        return velt::metabase::WriteMetabase(backup, tree_, false);
    }

    HRESULT Restore(const char16_t *location, DWORD version, DWORD) override
    {
        std::string backup = velt::metabase::BackupFilePath(Narrow(location), version);
        if (access(backup.c_str(), F_OK) != 0)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // The backup is parsed into a separate tree, so a failed load leaves the object's store as
        // it was.
        MetabaseTree restored;
        HRESULT hr = velt::metabase::LoadMetabase(backup, restored);
        if (FAILED(hr))
            return hr;
        tree_ = std::move(restored);
        // Unlike Backup, this also rewrites the live store file and transport list.
        return velt::metabase::WriteMetabase(file_, tree_, true);
    }

private:
    // An open key: its normal path and whether writes through it are allowed.
    struct Handle {
        std::string path;
        bool writable;
    };

    /*
     * Resolve - the full path of `path` below an open handle (or the master
     * root). A write through a handle opened for reading only is refused.
     */
    HRESULT Resolve(METADATA_HANDLE handle, const char16_t *path, bool write, std::string &full) const
    {
        // An empty base stands for the master root; only writes check the handle's write flag.
        std::string base;
        if (handle != METADATA_MASTER_ROOT_HANDLE) {
            auto it = handles_.find(handle);
            if (it == handles_.end())
                return kBadHandle;
            if (write && !it->second.writable)
                return kAccessDenied;
            base = it->second.path;
        }
        std::string relative = Narrow(path);
        // The limit applies to the UTF-8 length of the relative path.
        if (relative.size() > 4096)
            return E_INVALIDARG;
        // Example: a handle on "/LM/SmtpSvc" with path u"1/Domain" gives "/LM/SmtpSvc/1/Domain";
        // the master root with path u"LM" gives "/LM".
        full = base + "/" + relative;
        // An empty normal path is the root itself, or a name with a control
        // character in it.
        bool root = base.empty() && relative.find_first_not_of('/') == std::string::npos;
        return MetabaseTree::NormalPath(full).empty() && !root ? E_INVALIDARG : S_OK;
    }

    // SoundData - a DWORD is 4 bytes, a string even-sized and ending in zero.
    static bool SoundData(const METADATA_RECORD &record)
    {
        // Any other data type, binary included, is accepted at any length.
        if (record.dwMDDataType == DWORD_METADATA)
            return record.dwMDDataLen == sizeof(DWORD);
        if (record.dwMDDataType == STRING_METADATA)
            return record.dwMDDataLen >= 2 && record.dwMDDataLen % 2 == 0 &&
                   record.pbMDData[record.dwMDDataLen - 1] == 0 && record.pbMDData[record.dwMDDataLen - 2] == 0;
        return true;
    }

    // Where SaveData and Restore write the store.
    std::string file_;
    MetabaseTree tree_;
    std::map<METADATA_HANDLE, Handle> handles_;
    // Starts at 1 because 0 is METADATA_MASTER_ROOT_HANDLE.
    METADATA_HANDLE nextHandle_ = 1;
};

}  // namespace

HRESULT CreateMetabaseObject(IMSAdminBase **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::string file = velt::metabase::MetabaseFilePath();
    MetabaseTree tree;
    // A missing file gives a seeded store, not an error; any other load failure means no object is
    // made and *out stays null.
    HRESULT hr = velt::metabase::LoadMetabase(file, tree);
    if (FAILED(hr))
        return hr;
    *out = new CMetabaseObject(file, std::move(tree));
    return S_OK;
}

void RegisterMetabase()
{
    // Each activation makes a fresh object that reads the file; objects share no state, so one
    // object's changes reach another only through the file.
    velt::com::RegisterClass(CLSID_MSAdminBase, [](REFIID riid, void **out) {
        IMSAdminBase *object = nullptr;
        HRESULT hr = CreateMetabaseObject(&object);
        if (FAILED(hr))
            return hr;
        // The caller receives only the interface asked for; the reference from creation is dropped
        // either way, so a failed QueryInterface releases the object.
        hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    });
}
