// metabase_file.h - the SMTP service's configuration store in memory and in
// its file, and the transport list written from it.
//
// MetabaseTree is the tree of keys: paths of names separated by "/",
// compared without regard to ASCII case (a key keeps the spelling it was
// made with), each key holding records by property identifier. A key's
// parents exist whenever it does.
//
// The file ("velt-metabase 1" on the first line) has one line per key and
// one indented line per record of the key above it:
//     key /LM/SmtpSvc/1/Domain/fax.quorvel
//      1002 1 1 2 IIsSmtpDomain
//      36946 1 1 1 16
// A record line holds identifier, attributes, user type, data type and the
// value: a DWORD in decimal, a string as UTF-8 with "\\", "\n", "\r" and
// "\t" escaped, anything else in hexadecimal. Names hold no control
// characters. ParseMetabase refuses a text that breaks these rules (the
// caller leaves such a file alone); nothing in it is trusted to be short.
#pragma once

#include "platform/metabase/admin_base.h"

#include <map>
#include <string>
#include <vector>

namespace velt::metabase {

struct MetabaseValue {
    DWORD attributes = 0;
    DWORD userType = 0;
    DWORD dataType = 0;
    std::vector<BYTE> data;  // strings: UTF-16 with the terminating zero
};

class MetabaseTree {
public:
    // NormalPath - "/a/b" from "a//b/" (leading "/", no empty names); ""
    // for a path with a control character.
    static std::string NormalPath(const std::string &path);

    bool HasKey(const std::string &path) const;
    // AddKey - the key and its missing parents; false when it existed.
    bool AddKey(const std::string &path);
    // DeleteKey - the key and everything below it; false when missing.
    bool DeleteKey(const std::string &path);
    // RenameKey - the key (and everything below it) becomes its parent's
    // child `newName`; false when it is missing or the new name is taken -
    // also by the key itself, when the names differ in case only.
    bool RenameKey(const std::string &path, const std::string &newName);
    // SetValue / FindValue - a record of an existing key.
    bool SetValue(const std::string &path, DWORD id, const MetabaseValue &value);
    const MetabaseValue *FindValue(const std::string &path, DWORD id) const;
    // Children - the names of the keys right below `path`, as spelt.
    std::vector<std::string> Children(const std::string &path) const;

    // Seeded - a new store: "/LM/SmtpSvc/1/Domain", the default domain and
    // the two built-in pseudo-domains as alias domains.
    static MetabaseTree Seeded(const std::string &defaultDomain, const std::vector<std::string> &aliasDomains);
    // SetAliasDomain - the records of an alias domain under the domain key.
    void SetAliasDomain(const std::string &domain);

    // Text - the file's content; Parse - false for a text that is not one.
    std::string Text() const;
    static bool Parse(const std::string &text, MetabaseTree &tree);
    // TransportList - the Postfix table of the alias domains (admin_base.h).
    std::string TransportList() const;

private:
    struct Key {
        std::string path;  // as spelt
        std::map<DWORD, MetabaseValue> values;
    };
    static std::string Fold(const std::string &path);
    std::map<std::string, Key> keys_;  // by folded path
};

// Where the store keeps its files: "smtpsvc" under the machine root.
std::string MetabaseFolder();
std::string MetabaseFilePath();
std::string TransportListPath();
// BackupFilePath - the backup of a location ("" names "default") and
// version.
std::string BackupFilePath(const std::string &location, DWORD version);

// LoadMetabase - the store of the file, a seeded one when there is no file.
// S_OK; a file that cannot be read or is not a store gives a failure and
// is left as it is.
HRESULT LoadMetabase(const std::string &path, MetabaseTree &tree);
// WriteMetabase - write the store to `path` whole (temporary name, fsync,
// rename; 0600); with `withTransport` the transport list too. S_OK or the
// write's failure.
HRESULT WriteMetabase(const std::string &path, const MetabaseTree &tree, bool withTransport);

// The built-in pseudo-domains a new store holds as alias domains.
extern const char *const kBuiltInDomains[2];
// The domain key of the first SMTP virtual server.
inline constexpr char kDomainKey[] = "/LM/SmtpSvc/1/Domain";
inline constexpr char kServiceKey[] = "/LM/SmtpSvc";

}  // namespace velt::metabase
