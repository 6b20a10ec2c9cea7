// admin_base.h - the SMTP service's configuration store (the metabase) and
// its administration interface IMSAdminBase, with the calls the advanced
// configuration page makes: keys, data, save, backup and restore.
//
// The store is a tree of keys named by paths ("/LM/SmtpSvc/1/Domain/x"),
// compared without regard to ASCII case; each key holds records (property
// identifier, attributes, user type, data type, value). It lives in the
// file "smtpsvc/metabase.txt" under the machine root (format in
// metabase_file.h). A new store holds the service's keys, its default
// domain (property 36908 of "/LM/SmtpSvc": this machine's host name) and
// the two built-in pseudo-domains as alias domains.
//
// An object (CoCreateInstance or CoGetClassObject of CLSID_MSAdminBase,
// registered by RegisterMetabase) reads the file when it is made and works
// on its own copy: changes reach the file with SaveData (or Restore). Each
// write of the file also writes the transport list "smtpsvc/transport":
// one line "<domain> sinkdrop:" per alias domain under
// "/LM/SmtpSvc/1/Domain" (route action 16), lower case, sorted - a Postfix
// "texthash:" table for transport_maps and relay_domains, so the local MTA
// hands mail for exactly those domains to sinkdrop-deliver. Both files are
// written whole under a temporary name, flushed and renamed (0600).
//
// Results: S_OK; HRESULT_FROM_WIN32 of ERROR_PATH_NOT_FOUND (0x80070003)
// for a key that does not exist, of ERROR_ALREADY_EXISTS (0x800700B7) for
// a key that does, of ERROR_INVALID_HANDLE for a handle that is not open,
// of ERROR_INSUFFICIENT_BUFFER (with the size needed) for a short buffer;
// MD_ERROR_DATA_NOT_FOUND for a missing record; E_INVALIDARG for bad
// arguments; a failed file write as HRESULT_FROM_WIN32 of the last error.
// Objects are used on one thread at a time.
#pragma once

#include "platform/com/unknown.h"

using METADATA_HANDLE = DWORD;

inline constexpr METADATA_HANDLE METADATA_MASTER_ROOT_HANDLE = 0;

enum : DWORD {
    METADATA_PERMISSION_READ = 0x1,
    METADATA_PERMISSION_WRITE = 0x2,
    METADATA_NO_ATTRIBUTES = 0,
    METADATA_INHERIT = 0x1,
    IIS_MD_UT_SERVER = 1,
    ALL_METADATA = 0,
    DWORD_METADATA = 1,
    STRING_METADATA = 2,
    BINARY_METADATA = 3,
    MD_BACKUP_OVERWRITE = 0x1,
    MD_BACKUP_SAVE_FIRST = 0x2,
    MD_BACKUP_FORCE_BACKUP = 0x4,
};

// Properties the configuration page reads and writes.
enum : DWORD {
    MD_KEY_TYPE = 1002,
    MD_ROUTE_ACTION = 36946,     // DWORD; 16 marks an alias domain
    MD_DEFAULT_DOMAIN = 36908,   // string, of "/LM/SmtpSvc"
};
inline constexpr DWORD MD_ROUTE_ACTION_ALIAS = 16;

inline constexpr HRESULT MD_ERROR_DATA_NOT_FOUND = static_cast<HRESULT>(0x800CC801);

// METADATA_RECORD - one record. For GetData the caller gives the
// identifier (and a buffer of dwMDDataLen bytes); the store fills in the
// rest. Strings are UTF-16 with their terminating zero, their length in
// bytes.
struct METADATA_RECORD {
    DWORD dwMDIdentifier;
    DWORD dwMDAttributes;
    DWORD dwMDUserType;
    DWORD dwMDDataType;
    DWORD dwMDDataLen;
    BYTE *pbMDData;
    DWORD dwMDDataTag;
};

struct IMSAdminBase : IUnknown {
    static constexpr IID iid{0x70B51430, 0xB6CA, 0x11D0, {0xB9, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0xE7, 0x50}};

    // AddKey / DeleteKey - the key `path` below `handle` (with every key
    // below it, for a delete).
    virtual HRESULT AddKey(METADATA_HANDLE handle, const char16_t *path) = 0;
    virtual HRESULT DeleteKey(METADATA_HANDLE handle, const char16_t *path) = 0;
    // RenameKey - the key `path` takes the last name `newName`.
    virtual HRESULT RenameKey(METADATA_HANDLE handle, const char16_t *path, const char16_t *newName) = 0;
    virtual HRESULT SetData(METADATA_HANDLE handle, const char16_t *path, METADATA_RECORD *record) = 0;
    // GetData - *required receives the size needed when the buffer is short.
    virtual HRESULT GetData(METADATA_HANDLE handle, const char16_t *path, METADATA_RECORD *record,
                            DWORD *required) = 0;
    // OpenKey - a handle of an existing key (the timeout is not used: one
    // object's handles never wait for each other).
    virtual HRESULT OpenKey(METADATA_HANDLE handle, const char16_t *path, DWORD permissions, DWORD timeoutMs,
                            METADATA_HANDLE *opened) = 0;
    virtual HRESULT CloseKey(METADATA_HANDLE handle) = 0;
    // SaveData - write the object's store to the file (and the transport
    // list).
    virtual HRESULT SaveData() = 0;
    // Backup - keep the object's store as backup (location, version);
    // without MD_BACKUP_OVERWRITE an existing backup gives
    // ERROR_ALREADY_EXISTS. Restore - the backup becomes the object's store
    // and is written to the file; a missing backup gives
    // ERROR_FILE_NOT_FOUND. An empty location names the default backup.
    virtual HRESULT Backup(const char16_t *location, DWORD version, DWORD flags) = 0;
    virtual HRESULT Restore(const char16_t *location, DWORD version, DWORD flags) = 0;

protected:
    ~IMSAdminBase() = default;
};
inline constexpr IID IID_IMSAdminBase = IMSAdminBase::iid;

inline constexpr CLSID CLSID_MSAdminBase{
    0xA9E69610, 0xB80D, 0x11D0, {0xB9, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0xE7, 0x50}};

// RegisterMetabase - register CLSID_MSAdminBase; calling it again does no
// harm.
void RegisterMetabase();

// CreateMetabaseObject - a new object over the machine's store, as the
// registered class makes it (tests wrap it). S_OK, or the failure to read
// the file (a file that is not a store is left alone: E_FAIL).
HRESULT CreateMetabaseObject(IMSAdminBase **out);
