// Tests of the SMTP service's domain store: keys without regard to case,
// the file and its transport list (written whole, for the owner only),
// backup and restore, and files that are not a store.
#include "platform/com/classtable.h"
#include "platform/com/comerror.h"
#include "platform/metabase/admin_base.h"
#include "platform/metabase/metabase_file.h"
#include "platform/files/replace_file.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using velt::metabase::MetabaseTree;

constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr HRESULT kAlreadyExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

std::string Read(const fs::path &path)
{
    std::string text;
    velt::platform::ReadWholeFile(path.string(), text);
    return text;
}

class MetabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterMetabase();
        ASSERT_EQ(Make(), S_OK);
    }
    void TearDown() override
    {
        if (mb_)
            mb_->Release();
    }
    HRESULT Make()
    {
        if (mb_)
            mb_->Release();
        mb_ = nullptr;
        return CoCreateInstance(CLSID_MSAdminBase, nullptr, CLSCTX_ALL, IID_IMSAdminBase,
                                reinterpret_cast<void **>(&mb_));
    }
    METADATA_HANDLE OpenDomains(DWORD permissions = METADATA_PERMISSION_READ | METADATA_PERMISSION_WRITE)
    {
        METADATA_HANDLE h = 0;
        EXPECT_EQ(mb_->OpenKey(METADATA_MASTER_ROOT_HANDLE, u"/LM/SmtpSvc/1/Domain", permissions, 1000, &h), S_OK);
        return h;
    }
    // RouteAction - the domain's route action, or the failure as a negative.
    long long RouteAction(const char16_t *domain)
    {
        DWORD value = 0, required = 0;
        METADATA_RECORD r{MD_ROUTE_ACTION, 0, 0, 0, sizeof value, reinterpret_cast<BYTE *>(&value), 0};
        std::u16string path = std::u16string(u"/LM/SmtpSvc/1/Domain/") + domain;
        HRESULT hr = mb_->GetData(METADATA_MASTER_ROOT_HANDLE, path.c_str(), &r, &required);
        return FAILED(hr) ? static_cast<long long>(hr) : value;
    }
    fs::path Folder() const { return env_.machine() / "smtpsvc"; }

    velt::testing::TempEnv env_;
    IMSAdminBase *mb_ = nullptr;
};

// A new store holds the two built-in pseudo-domains with route action 16, the value the tests
// store for an alias domain. They are found whatever their case ("SMS.Quorvel"), and a domain that
// was never added is a missing key.
TEST_F(MetabaseTest, NewStoreHoldsTheBuiltInAliasDomainsAndTheHostAsDefaultDomain)
{
    EXPECT_EQ(RouteAction(u"fax.quorvel"), 16);
    EXPECT_EQ(RouteAction(u"SMS.Quorvel"), 16);
    EXPECT_EQ(RouteAction(u"other.example"), kPathNotFound);
    char16_t buffer[256] = {};
    DWORD required = 0;
    // Four bytes cannot hold the host name in UTF-16 plus its terminating zero, so the first
    // GetData must fail and put the needed byte count in required.
    METADATA_RECORD r{MD_DEFAULT_DOMAIN, 0, 0, 0, 4, reinterpret_cast<BYTE *>(buffer), 0};
    // A short buffer says how much is needed.
    ASSERT_EQ(mb_->GetData(METADATA_MASTER_ROOT_HANDLE, u"/LM/SmtpSvc", &r, &required),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(required, 4u);
    // dwMDDataLen counts bytes, so sizeof buffer is 512 for the 256 char16_t slots.
    r.dwMDDataLen = sizeof buffer;
    ASSERT_EQ(mb_->GetData(METADATA_MASTER_ROOT_HANDLE, u"/LM/SmtpSvc", &r, &required), S_OK);
    EXPECT_EQ(r.dwMDDataType, static_cast<DWORD>(STRING_METADATA));
    EXPECT_GT(std::char_traits<char16_t>::length(buffer), 0u);
    // Nothing is written before SaveData.
    EXPECT_FALSE(fs::exists(Folder() / "metabase.txt"));
}

TEST_F(MetabaseTest, KeysIgnoreCaseAndRenamesCarryTheirRecords)
{
    // The second AddKey differs from the first only in case, so it names the same key and is
    // refused as already existing.
    METADATA_HANDLE h = OpenDomains();
    EXPECT_EQ(mb_->AddKey(h, u"Fax.Example.com"), S_OK);
    EXPECT_EQ(mb_->AddKey(h, u"fax.example.COM"), kAlreadyExists);
    DWORD alias = 16;
    METADATA_RECORD r{MD_ROUTE_ACTION, 1, 1, DWORD_METADATA, 4, reinterpret_cast<BYTE *>(&alias), 0};
    // SetData reaches the key through a spelling that differs from the one it was created with.
    ASSERT_EQ(mb_->SetData(h, u"fax.example.com", &r), S_OK);
    struct Case {
        const char16_t *from, *to;
        HRESULT result;
    };
    // The cases run in order: a missing source; a target taken by another key (the built-in
    // sms.quorvel); a target that differs from the source only in case, which counts as taken by
    // the key itself; and last a plain rename. The rename comes last because the earlier cases
    // need fax.example.com to still exist. The first three ASCII characters of the source label a
    // failing case.
    for (const Case &c : {Case{u"nothere.example", u"x.example", kPathNotFound},
                          Case{u"FAX.example.com", u"sms.quorvel", kAlreadyExists},
                          Case{u"fax.example.com", u"FAX.EXAMPLE.COM", kAlreadyExists},  // the same key
                          Case{u"fax.example.com", u"fax2.example.com", S_OK}})
        EXPECT_EQ(mb_->RenameKey(h, c.from, c.to), c.result) << std::string(c.from, c.from + 3);
    // The route action record moved with the renamed key, and the old name no longer exists.
    EXPECT_EQ(RouteAction(u"fax2.example.com"), 16);
    EXPECT_EQ(RouteAction(u"fax.example.com"), kPathNotFound);
    EXPECT_EQ(mb_->DeleteKey(h, u"FAX2.example.com"), S_OK);
    EXPECT_EQ(mb_->DeleteKey(h, u"fax2.example.com"), kPathNotFound);
    // A handle opened for reading refuses writes; a closed one is no handle.
    METADATA_HANDLE reader = OpenDomains(METADATA_PERMISSION_READ);
    // A handle opened with read permission alone is refused for AddKey, and the same value fails
    // as an invalid handle once CloseKey has run.
    EXPECT_EQ(mb_->AddKey(reader, u"x.example"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(mb_->CloseKey(reader), S_OK);
    EXPECT_EQ(mb_->AddKey(reader, u"x.example"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    METADATA_HANDLE missing = 0;
    // /LM/SmtpSvc/2 is never made by the seeded store, so opening it reports a missing path.
    EXPECT_EQ(mb_->OpenKey(METADATA_MASTER_ROOT_HANDLE, u"/LM/SmtpSvc/2", 3, 1000, &missing), kPathNotFound);
    // Records are checked: a DWORD is four bytes, a string ends in zero.
    BYTE odd[3] = {'a', 0, 0};
    // Three bytes cannot be UTF-16 text ending in a zero character, because UTF-16 needs an even
    // byte count.
    METADATA_RECORD bad{MD_KEY_TYPE, 1, 1, STRING_METADATA, 3, odd, 0};
    EXPECT_EQ(mb_->SetData(h, u"sms.quorvel", &bad), E_INVALIDARG);
    // The same three bytes are refused again as a DWORD, which must be exactly four bytes.
    bad.dwMDDataType = DWORD_METADATA;
    EXPECT_EQ(mb_->SetData(h, u"sms.quorvel", &bad), E_INVALIDARG);
}

TEST_F(MetabaseTest, SaveWritesTheStoreAndTheTransportListOfAliasDomainsOnly)
{
    METADATA_HANDLE h = OpenDomains();
    // alias and local differ only in route action, and only keys holding 16 belong in the
    // transport list.
    DWORD alias = 16, local = 1;
    METADATA_RECORD aliasRecord{MD_ROUTE_ACTION, 1, 1, DWORD_METADATA, 4, reinterpret_cast<BYTE *>(&alias), 0};
    METADATA_RECORD localRecord{MD_ROUTE_ACTION, 1, 1, DWORD_METADATA, 4, reinterpret_cast<BYTE *>(&local), 0};
    ASSERT_EQ(mb_->AddKey(h, u"Fax.Example.com"), S_OK);
    ASSERT_EQ(mb_->SetData(h, u"Fax.Example.com", &aliasRecord), S_OK);
    ASSERT_EQ(mb_->AddKey(h, u"mail.example.com"), S_OK);
    ASSERT_EQ(mb_->SetData(h, u"mail.example.com", &localRecord), S_OK);
    // nodata.example.com has no route action record, and sms.quorvel is a built-in alias domain
    // deleted here. Neither may appear in the transport list.
    ASSERT_EQ(mb_->AddKey(h, u"nodata.example.com"), S_OK);
    ASSERT_EQ(mb_->DeleteKey(h, u"sms.quorvel"), S_OK);
    ASSERT_EQ(mb_->SaveData(), S_OK);

    // Names appear folded to lower case while the store file keeps "Fax.Example.com" as spelt
    // (checked below). Lines follow the folded key order, so "fax.example.com" comes before
    // "fax.quorvel".
    EXPECT_EQ(Read(Folder() / "transport"),
              "# The alias domains of the SMTP service's domain store, delivered into SinkDrop.\n"
              "# Written by zqmta; a Postfix texthash: table for transport_maps and relay_domains.\n"
              "fax.example.com sinkdrop:\n"
              "fax.quorvel sinkdrop:\n");
    // Both files the save writes must be readable and writable by the owner only.
    for (const char *name : {"metabase.txt", "transport"}) {
        struct stat st {};
        ASSERT_EQ(stat((Folder() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // No temporary file is left beside them.
    size_t files = 0;
    // Only regular files are counted, so exactly two means the write's temporary file was renamed
    // away and not left behind.
    for (const auto &entry : fs::directory_iterator(Folder()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);

    // A new object reads what was saved, spelling included.
    ASSERT_EQ(Make(), S_OK);
    // The local domain keeps route action 1 and the saved deletion of sms.quorvel holds after
    // reloading.
    EXPECT_EQ(RouteAction(u"fax.example.com"), 16);
    EXPECT_EQ(RouteAction(u"mail.example.com"), 1);
    EXPECT_EQ(RouteAction(u"sms.quorvel"), kPathNotFound);
    // The file keeps the key's spelling as created, not the folded form.
    EXPECT_NE(Read(Folder() / "metabase.txt").find("key /LM/SmtpSvc/1/Domain/Fax.Example.com\n"), std::string::npos);
}

TEST_F(MetabaseTest, RestoreBringsBackTheBackupAndWritesIt)
{
    // Restoring before any backup exists fails as file not found. The backup of the default
    // location ("") version 0 then succeeds with MD_BACKUP_OVERWRITE, and a second one without
    // that flag finds it taken.
    EXPECT_EQ(mb_->Restore(u"", 0, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(mb_->Backup(u"", 0, MD_BACKUP_OVERWRITE), S_OK);
    EXPECT_EQ(mb_->Backup(u"", 0, 0), kAlreadyExists);
    METADATA_HANDLE h = OpenDomains();
    // Changes made after the backup are saved, so the transport list on disk loses fax.quorvel
    // before the restore.
    ASSERT_EQ(mb_->DeleteKey(h, u"fax.quorvel"), S_OK);
    ASSERT_EQ(mb_->AddKey(h, u"half.example"), S_OK);
    ASSERT_EQ(mb_->SaveData(), S_OK);
    ASSERT_EQ(Read(Folder() / "transport").find("fax.quorvel"), std::string::npos);

    // Restore replaces the store in memory and writes both files. The transport list shows it at
    // once, and a fresh object from Make reads the restored store.
    ASSERT_EQ(mb_->Restore(u"", 0, 0), S_OK);
    EXPECT_EQ(RouteAction(u"fax.quorvel"), 16);
    EXPECT_EQ(RouteAction(u"half.example"), kPathNotFound);
    EXPECT_NE(Read(Folder() / "transport").find("fax.quorvel sinkdrop:\n"), std::string::npos);
    ASSERT_EQ(Make(), S_OK);
    EXPECT_EQ(RouteAction(u"fax.quorvel"), 16);
}

TEST_F(MetabaseTest, FileThatIsNotAStoreIsRefusedAndLeftAlone)
{
    // Each bad text is written as the store's file. Creating a new object must fail and leave the
    // file byte for byte as it was.
    fs::create_directories(Folder());
    // The cases include an empty text, a wrong version, a missing header line, a record cut short,
    // a key line naming only "/", and a line that is neither a key nor a record.
    const std::string bad[] = {
        "",
        "velt-metabase 2\n",
        "key /LM\n",
        "velt-metabase 1\n 1002 1 1 2 x\n",                     // a record before any key
        "velt-metabase 1\nkey /LM\n 1002 1 1 1 12x\n",          // DWORD not a number
        "velt-metabase 1\nkey /LM\n 1002 1 1 1 99999999999\n",  // DWORD too large
        "velt-metabase 1\nkey /LM\n 1002 1 1 2 a\\qb\n",         // unknown escape
        "velt-metabase 1\nkey /LM\n 1002 1 1 2 \xff\xfe\n",      // not UTF-8
        "velt-metabase 1\nkey /LM\n 1002 1 1 3 abc\n",           // odd hexadecimal
        "velt-metabase 1\nkey /LM\n 1002 1\n",
        "velt-metabase 1\nkey /\n",
        "velt-metabase 1\nstray\n",
    };
    for (const std::string &text : bad) {
        ASSERT_TRUE(velt::platform::ReplaceFileContents((Folder() / "metabase.txt").string(), text, 0600));
        EXPECT_TRUE(FAILED(Make())) << text;
        EXPECT_EQ(Read(Folder() / "metabase.txt"), text);
    }
    // Every value kind survives a write and a read.
    MetabaseTree tree;
    // The key name holds a space, and the two SetValue calls reach the same key through paths in
    // other cases.
    tree.AddKey("/LM/a b");
    // The string bytes are UTF-16 units for 'a', a newline and a backslash, then the terminating
    // zero, so two escapes are exercised.
    velt::metabase::MetabaseValue text{1, 1, STRING_METADATA, {'a', 0, '\n', 0, '\\', 0, 0, 0}};
    // The binary value holds 0 and 0xFF, which must come back through the hexadecimal form.
    velt::metabase::MetabaseValue binary{0, 1, BINARY_METADATA, {0, 0xFF, 0x10}};
    tree.SetValue("/lm/A B", 7, text);
    tree.SetValue("/lm/a b", 8, binary);
    MetabaseTree back;
    ASSERT_TRUE(MetabaseTree::Parse(tree.Text(), back));
    ASSERT_NE(back.FindValue("/LM/a b", 7), nullptr);
    EXPECT_EQ(back.FindValue("/LM/a b", 7)->data, text.data);
    EXPECT_EQ(back.FindValue("/LM/a b", 8)->data, binary.data);
    // Writing the parsed store again gives the same text, so Text is stable across a read.
    EXPECT_EQ(back.Text(), tree.Text());
}

TEST_F(MetabaseTest, MutatedFilesAreReadWholeOrRefused)
{
    // Bytes of a saved store changed, dropped and repeated at random (a
    // fixed seed): every text is either refused or read into a store that
    // writes itself back the same way.
    const std::string saved = [&] {
        velt::metabase::MetabaseTree tree = MetabaseTree::Seeded("host.example", {"fax.quorvel", "x.example"});
        tree.SetValue("/LM/SmtpSvc/1/Domain/x.example", 9, {0, 1, BINARY_METADATA, {1, 2, 3}});
        return tree.Text();
    }();
    // The fixed seed makes every run test the same 3000 mutated texts.
    std::mt19937 random(1);
    size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = saved;
        // Each round makes one to four edits. The loop stops on an empty text because random() %
        // text.size() would divide by zero.
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !text.empty(); --edits) {
            size_t at = random() % text.size();
            switch (random() % 3) {
            // Case 0 puts any byte value at the position, including control bytes and invalid
            // UTF-8. Case 1 drops up to eight bytes. Case 2 repeats up to eight bytes in place,
            // and substr clamps at the end.
            case 0: text[at] = static_cast<char>(random() % 256); break;
            case 1: text.erase(at, 1 + random() % 8); break;
            default: text.insert(at, text.substr(at, 1 + random() % 8)); break;
            }
        }
        MetabaseTree tree, again;
        if (!MetabaseTree::Parse(text, tree))
            continue;
        ++accepted;
        // Any accepted text must give a store whose own Text parses again and writes back
        // identically.
        ASSERT_TRUE(MetabaseTree::Parse(tree.Text(), again)) << text;
        ASSERT_EQ(again.Text(), tree.Text()) << text;
        // TransportList runs on each odd but accepted store only to exercise it, and its text is
        // not checked.
        tree.TransportList();
    }
    // At least one mutated text must be accepted, or the checks above would never have run.
    EXPECT_GT(accepted, 0u);
}

TEST_F(MetabaseTest, ClassObjectMakesStoreObjects)
{
    IClassFactory *factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_MSAdminBase, CLSCTX_ALL, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              S_OK);
    IMSAdminBase *other = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMSAdminBase, reinterpret_cast<void **>(&other)), S_OK);
    ASSERT_NE(other, nullptr);
    other->Release();
    // none starts as the non-null value 1, so the expected reset to null by the refused
    // CreateInstance is visible.
    void *none = reinterpret_cast<void *>(1);
    // Passing an outer IUnknown asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown *>(factory), IID_IMSAdminBase, &none),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(none, nullptr);
    factory->Release();
    CLSID unknown = CLSID_MSAdminBase;
    // Flipping one bit of Data1 gives a CLSID no class was registered for.
    unknown.Data1 ^= 1;
    EXPECT_EQ(CoGetClassObject(unknown, CLSCTX_ALL, nullptr, IID_IClassFactory, &none), REGDB_E_CLASSNOTREG);
}

}  // namespace
