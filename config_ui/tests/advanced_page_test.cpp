// Tests of the advanced page without a display: the domain check, the
// update of the SMTP service's domain store (the real file store, wrapped
// so that chosen calls fail), the whole apply with its messages, and the
// connector path with a stub tool run as a real process.
#include "config_ui/page_config_advanced.h"
#include "config_ui/page_config_load.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/com/classtable.h"
#include "platform/com/object.h"
#include "platform/files/replace_file.h"
#include "platform/metabase/metabase_file.h"
#include "platform/scm/scm_client.h"

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Faults - calls of the store object that fail, by name, and how many
// objects are alive.
struct Faults {
    // Maps a store method's name, spelled as the VELT_FAULTY macro stringizes it (for example
    // "RenameKey"), to the HRESULT that call returns in place of reaching the real store; names
    // not in the map pass through.
    std::map<std::string, HRESULT> fail;
    // Wrappers constructed minus wrappers destroyed; the tests expect 0 after an apply or a
    // cancel, which shows the page let go of every store object it obtained.
    int alive = 0;
    // Returns S_OK for an unlisted call, otherwise the listed code; the macro treats a listed S_OK
    // the same as no entry.
    HRESULT Check(const char *call) const
    {
        auto it = fail.find(call);
        return it == fail.end() ? S_OK : it->second;
    }
};

// CFaultyMetabase - the real store object, except for the failing calls.
class CFaultyMetabase : public ComObject<IMSAdminBase> {
public:
    // Takes over the caller's reference to real, which the destructor releases, and keeps Faults
    // by reference, so the fixture's faults_ must outlive every wrapper.
    CFaultyMetabase(IMSAdminBase *real, Faults &faults) : real_(real), faults_(faults) { ++faults_.alive; }
    ~CFaultyMetabase() override
    {
        // The wrapper holds exactly one reference to the real store, dropped here before the live
        // count goes down.
        real_->Release();
        --faults_.alive;
    }
// #call turns the method name into the key looked up in Faults::fail; a listed call returns its
// failure before the real store is touched, so that call leaves the file store as it was.
#define VELT_FAULTY(call, ...)                     \
    if (HRESULT hr = faults_.Check(#call); hr != S_OK) \
        return hr;                                 \
    return real_->call(__VA_ARGS__)
    HRESULT AddKey(METADATA_HANDLE h, const char16_t *p) override { VELT_FAULTY(AddKey, h, p); }
    HRESULT DeleteKey(METADATA_HANDLE h, const char16_t *p) override { VELT_FAULTY(DeleteKey, h, p); }
    HRESULT RenameKey(METADATA_HANDLE h, const char16_t *p, const char16_t *n) override
    {
        VELT_FAULTY(RenameKey, h, p, n);
    }
    HRESULT SetData(METADATA_HANDLE h, const char16_t *p, METADATA_RECORD *r) override { VELT_FAULTY(SetData, h, p, r); }
    HRESULT GetData(METADATA_HANDLE h, const char16_t *p, METADATA_RECORD *r, DWORD *n) override
    {
        VELT_FAULTY(GetData, h, p, r, n);
    }
    HRESULT OpenKey(METADATA_HANDLE h, const char16_t *p, DWORD a, DWORD t, METADATA_HANDLE *o) override
    {
        VELT_FAULTY(OpenKey, h, p, a, t, o);
    }
    HRESULT CloseKey(METADATA_HANDLE h) override { VELT_FAULTY(CloseKey, h); }
    HRESULT SaveData() override { VELT_FAULTY(SaveData); }
    // Backup and Restore go through the same check; the cancel tests fail them to reach the paths
    // where the store cannot be set back.
    HRESULT Backup(const char16_t *l, DWORD v, DWORD f) override { VELT_FAULTY(Backup, l, v, f); }
    HRESULT Restore(const char16_t *l, DWORD v, DWORD f) override { VELT_FAULTY(Restore, l, v, f); }
#undef VELT_FAULTY

private:
    // Owned reference to the unwrapped file store that every call is forwarded to.
    IMSAdminBase *real_;
    // Shared with the fixture and with every other wrapper, so one map controls all store objects
    // the page creates.
    Faults &faults_;
};

// Returned by Action when the domain key does not exist; it differs from the route actions stored
// here (16 and 1) and from the failure codes the tests compare.
constexpr long long kMissing = -1;

// Fixture whose store objects are the real file store behind CFaultyMetabase, with an installed
// SMTP service, a config_ and message-box checker from PageTest, and helpers to seed and read the
// store, the transport list and the connector tool's record.
class AdvancedPageTest : public velt::testing::PageTest {
protected:
    // Registers a factory so each store object the page creates under CLSID_MSAdminBase is a fresh
    // wrapper around a real store sharing faults_, then installs the SMTPSVC service the page
    // looks for.
    void SetUp() override
    {
        PageTest::SetUp();
        velt::com::RegisterClass(CLSID_MSAdminBase, [this](REFIID riid, void **out) {
            IMSAdminBase *real = nullptr;
            // If the real store cannot be created, its HRESULT goes back to the caller and no
            // wrapper is made, so alive is unchanged.
            HRESULT hr = CreateMetabaseObject(&real);
            if (FAILED(hr))
                return hr;
            auto *faulty = new CFaultyMetabase(real, faults_);
            // QueryInterface adds the caller's reference and Release drops the one from creation,
            // leaving the caller as sole owner; if QueryInterface fails, the Release destroys the
            // wrapper again.
            hr = faulty->QueryInterface(riid, out);
            faulty->Release();
            return hr;
        });
        // The SMTP service is installed.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        // Only the registration is needed by the page's check for the SMTP service;
        // WithoutTheSmtpServiceNothingChanges deletes it again to reach the other path.
        SC_HANDLE s = CreateServiceW(scm, u"SMTPSVC", u"SMTPSVC", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        // An ASSERT in SetUp stops the test before its body runs when the service cannot be
        // created.
        ASSERT_NE(s, nullptr);
        CloseServiceHandle(s);
        CloseServiceHandle(scm);
    }
    // The factory captures this, so it is unregistered before the fixture goes away; otherwise a
    // later creation would reach a destroyed faults_.
    void TearDown() override
    {
        velt::com::UnregisterClass(CLSID_MSAdminBase);
        PageTest::TearDown();
    }

    // Store - set up the store: domains with their route actions (16 alias),
    // the default domain, then save.
    static void Store(const std::map<std::string, DWORD> &domains, const std::string &defaultDomain = "")
    {
        // Uses the unwrapped store directly, so faults_ neither fail the seeding nor count toward
        // alive.
        IMSAdminBase *mb = nullptr;
        ASSERT_EQ(CreateMetabaseObject(&mb), S_OK);
        METADATA_HANDLE h = 0;
        ASSERT_EQ(mb->OpenKey(0, u"/LM/SmtpSvc/1/Domain", 3, 1000, &h), S_OK);
        for (const auto &[domain, action] : domains) {
            std::u16string name(domain.begin(), domain.end());
            // AddKey's result is not checked; the SetData that follows must succeed for every
            // domain.
            mb->AddKey(h, name.c_str());
            DWORD value = action;
            // The route action goes as a 4-byte DWORD under the domain's subkey, relative to the
            // open Domain handle h.
            METADATA_RECORD r{MD_ROUTE_ACTION, 1, 1, DWORD_METADATA, 4, reinterpret_cast<BYTE *>(&value), 0};
            ASSERT_EQ(mb->SetData(h, name.c_str(), &r), S_OK);
        }
        // With an empty name no default domain is written; the update test passes "HOST.example"
        // in capitals to check matching that ignores case.
        if (!defaultDomain.empty()) {
            std::u16string wide(defaultDomain.begin(), defaultDomain.end());
            // The pushed zero makes the length count the terminator: "HOST.example" has 12
            // characters, so 13 char16_t units and 26 bytes go into the record.
            wide.push_back(0);
            METADATA_RECORD r{MD_DEFAULT_DOMAIN, 1, 1, STRING_METADATA, static_cast<DWORD>(wide.size() * 2),
                              reinterpret_cast<BYTE *>(wide.data()), 0};
            // Handle 0 with an absolute path writes at the service level, above site 1's Domain
            // key.
            ASSERT_EQ(mb->SetData(0, u"/LM/SmtpSvc", &r), S_OK);
        }
        // SaveData writes the seeded domains to the file that MetabaseFile later reads.
        ASSERT_EQ(mb->SaveData(), S_OK);
        mb->Release();
    }
    // Action - a domain's route action in the saved store (kMissing: no key).
    static long long Action(const std::string &domain)
    {
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void.
        IMSAdminBase *mb = nullptr;
        EXPECT_EQ(CreateMetabaseObject(&mb), S_OK);
        // Absolute path from the root with handle 0; the name is widened one char at a time, so
        // only ASCII domains come through unchanged.
        std::u16string path = u"/LM/SmtpSvc/1/Domain/" + std::u16string(domain.begin(), domain.end());
        DWORD value = 0, required = 0;
        METADATA_RECORD r{MD_ROUTE_ACTION, 0, 0, 0, 4, reinterpret_cast<BYTE *>(&value), 0};
        HRESULT hr = mb->GetData(0, path.c_str(), &r, &required);
        mb->Release();
        // A missing key gives kMissing; a key without the action gives its own code, as in "data
        // of a new key fails", where b.example was added but SetData failed, so
        // MD_ERROR_DATA_NOT_FOUND is expected.
        if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            return kMissing;
        return FAILED(hr) ? static_cast<long long>(hr) : static_cast<long long>(value);
    }
    // The transport list the page writes next to the store; tests look for lines of the form
    // "\n<domain> sinkdrop:\n".
    std::string Transport() const
    {
        std::string text;
        velt::platform::ReadWholeFile((env_.machine() / "smtpsvc/transport").string(), text);
        return text;
    }
    // Configure - set the configured domains and save them.
    void Configure(const std::string &fax, const std::string &sms)
    {
        // Gateway settings the first page lets the user leave with.
        config_.SetSmtpServer("mail.example.org");
        config_.m_smtpPort = 25;
        config_.SetDomainFax(fax.c_str());
        config_.SetDomainSMS(sms.c_str());
        // The qualified call skips virtual dispatch and runs CMtaConfig's own Save, which must
        // succeed before the sheet is opened.
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
    }
    // Open - a sheet of the gateway part with the advanced page shown.
    std::unique_ptr<CSheetConfig> Open(const char *remote = nullptr)
    {
        // A null remote means the local machine; a named remote makes the advanced page refuse its
        // apply, as the "remote sheet" case shows.
        auto sheet = std::make_unique<CSheetConfig>(0, nullptr, Services());
        sheet->SetRemoteServer(remote);
        // EXPECT rather than ASSERT because the helper returns the sheet.
        EXPECT_TRUE(sheet->Create());
        EXPECT_TRUE(sheet->SetActivePage(&sheet->m_pageAdvanced));
        return sheet;
    }
    // Writes the edits as typed, spaces and capitals included; any trimming is left to the page's
    // own check on apply.
    static void Type(CPageConfigAdvanced &page, const std::string &fax, const std::string &sms)
    {
        page.SetDlgItemText(CPageConfigAdvanced::kFaxDomain, fax);
        page.SetDlgItemText(CPageConfigAdvanced::kSmsDomain, sms);
    }
    static std::pair<std::string, std::string> Shown(CPageConfigAdvanced &page)
    {
        return {page.GetDlgItemText(CPageConfigAdvanced::kFaxDomain),
                page.GetDlgItemText(CPageConfigAdvanced::kSmsDomain)};
    }
    // Reloaded reads the saved configuration anew, so this checks what reached storage rather than
    // config_ in memory.
    void ExpectConfigured(const std::string &fax, const std::string &sms)
    {
        Reloaded([&](CMtaConfig &check) {
            EXPECT_EQ(check.GetDomainFax(), fax);
            EXPECT_EQ(check.GetDomainSMS(), sms);
        });
    }
    static std::string Text(UINT id) { return UiLoadString(id); }
    // The buffer holds format plus argument plus 1; with one %s the two placeholder characters are
    // dropped, so for "X %s" and a 9-character argument 12 bytes are needed and 14 are given.
    static std::string Text(UINT id, const std::string &argument)
    {
        std::string format = Text(id);
        std::vector<char> text(format.size() + argument.size() + 1);
        std::snprintf(text.data(), text.size(), format.c_str(), argument.c_str());
        return text.data();
    }
    // The raw store file, so the cancel test can compare it byte for byte with its state before
    // the first apply.
    std::string MetabaseFile() const
    {
        std::string text;
        velt::platform::ReadWholeFile((env_.machine() / "smtpsvc/metabase.txt").string(), text);
        return text;
    }
    // InstallConnectorTool - a mail server installed, and a connector tool
    // that records its arguments in calls() and exits with the codes of
    // codes(), one a run.
    fs::path InstallConnectorTool()
    {
        HKEY key = nullptr;
        // Creating kExchangeKeys[2] with no values is enough for the page to take the connector
        // path instead of the store.
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CPageConfigAdvanced::kExchangeKeys[2], 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
                  0);
        RegCloseKey(key);
        fs::path tool = env_.program() / CPageConfigAdvanced::kConnectorTool;
        {
            // Every run appends $0 and each argument, one per line, then "---" to calls(), takes
            // its exit code from the first line of codes() and deletes that line, so "2\n0\n"
            // makes the first run exit 2 and the second exit 0.
            std::ofstream script(tool);
            script << "#!/bin/sh\n"
                      "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << calls().string() << "'\n"
                      "echo --- >> '" << calls().string() << "'\n"
                      "code=$(head -n 1 '" << codes().string() << "')\n"
                      "sed -i 1d '" << codes().string() << "'\n"
                      "exit $code\n";
        }
        // Replaces the permissions with owner read, write and execute, so the page can start the
        // script as a process; the stream was closed at the end of the block above, so the file is
        // complete.
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }
    // Both files sit in the environment root, outside the program folder the page passes to the
    // tool.
    fs::path calls() const { return env_.root() / "calls"; }
    fs::path codes() const { return env_.root() / "codes"; }

    // Set by a test just before the call meant to fail and cleared after it, so seeding and
    // reading the store stay unaffected.
    Faults faults_;
};

TEST_F(AdvancedPageTest, DomainCheckTrimsAndRefusesWhatIsNoDomainName)
{
    // long253 is three 63-character labels, a 61-character label and three dots, 189 + 61 + 3 =
    // 253, the longest accepted; one more "b" makes 254 and is refused, as is a 64-character
    // label.
    const std::string label63(63, 'a');
    const std::string long253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(long253.size(), 253u);
    struct Case {
        std::string text;
        bool valid;
        std::string trimmed;
    };
    // A name without a dot such as "localhost", an empty label, a hyphen at either end of a label,
    // an underscore, a space or a non-ASCII byte are each refused; capitals and digits are
    // accepted.
    for (const Case &c : std::vector<Case>{
             {"  fax.example.com ", true, "fax.example.com"},
             {"a-b.c-d.e", true, "a-b.c-d.e"},
             {"X9.Y", true, "X9.Y"},
             {label63 + ".com", true, label63 + ".com"},
             {long253, true, long253},
             {"", false, ""},
             {"   ", false, ""},
             {"localhost", false, "localhost"},
             {label63 + "a.com", false, label63 + "a.com"},
             {long253 + "b", false, long253 + "b"},
             {"-fax.example", false, "-fax.example"},
             {"fax.example-", false, "fax.example-"},
             {".fax.example", false, ".fax.example"},
             {"fax.example.", false, "fax.example."},
             {"fax..example", false, "fax..example"},
             {"fax-.example", false, "fax-.example"},
             {"fax.-example", false, "fax.-example"},
             {"fax_x.example", false, "fax_x.example"},
             {"fax example.com", false, "fax example.com"},
             {"f\xc3\xa4x.example", false, "f\xc3\xa4x.example"},
         }) {
        // A copy because CheckDomain trims its argument in place.
        std::string domain = c.text;
        EXPECT_EQ(CPageConfigAdvanced::CheckDomain(domain), c.valid) << c.text;
        // Trimming happens whether or not the name is accepted: "   " comes back as "" and still
        // fails.
        EXPECT_EQ(domain, c.trimmed);
    }
}

TEST_F(AdvancedPageTest, UpdateDomainMovesTheAliasKeysAgainstTheFileStore)
{
    struct Case {
        const char *name;
        std::map<std::string, DWORD> before;  // besides the built-in alias domains
        std::string oldDomain, newDomain;
        std::map<std::string, std::string> failing;  // call -> "fail"
        HRESULT result;
        std::map<std::string, long long> after;
    };
    const HRESULT kFail = E_FAIL;
    // Read together: an action-16 old key is renamed or deleted, a key with another action is
    // never touched, the built-in names match ignoring case ("FAX.quorvel"), leaving a built-in
    // domain adds a key instead of renaming, and a failing call leaves the store as before.
    std::vector<Case> cases = {
        {"alias renamed", {{"a.example", 16}}, "a.example", "b.example", {}, S_OK, {{"a.example", kMissing}, {"b.example", 16}}},
        {"missing old: new added", {}, "a.example", "b.example", {}, S_OK, {{"a.example", kMissing}, {"b.example", 16}}},
        {"non-alias old stays", {{"a.example", 1}}, "a.example", "b.example", {}, S_OK, {{"a.example", 1}, {"b.example", 16}}},
        {"from built-in: added", {}, "fax.quorvel", "b.example", {}, S_OK, {{"fax.quorvel", 16}, {"b.example", 16}}},
        {"to built-in: deleted", {{"a.example", 16}}, "a.example", "FAX.quorvel", {}, S_OK, {{"a.example", kMissing}, {"fax.quorvel", 16}}},
        {"to built-in: non-alias kept", {{"a.example", 1}}, "a.example", "sms.quorvel", {}, S_OK, {{"a.example", 1}}},
        {"both built-in", {}, "fax.quorvel", "sms.quorvel", {}, S_OK, {{"fax.quorvel", 16}, {"sms.quorvel", 16}}},
        {"case only: the key stays", {{"Fax.Example.com", 16}}, "Fax.Example.com", "fax.example.COM", {}, S_OK, {{"fax.example.com", 16}}},
        {"onto a non-alias: kept as it is", {{"a.example", 16}, {"b.example", 1}}, "a.example", "b.example", {}, S_OK, {{"a.example", kMissing}, {"b.example", 1}}},
        {"onto an alias", {{"a.example", 16}, {"B.example", 16}}, "a.example", "b.example", {}, S_OK, {{"a.example", kMissing}, {"b.example", 16}}},
        {"rename fails", {{"a.example", 16}}, "a.example", "b.example", {{"RenameKey", ""}}, kFail, {{"a.example", 16}, {"b.example", kMissing}}},
        {"data of a new key fails", {}, "fax.quorvel", "b.example", {{"SetData", ""}}, kFail, {{"b.example", MD_ERROR_DATA_NOT_FOUND}}},
        {"delete fails", {{"a.example", 16}}, "a.example", "fax.quorvel", {{"DeleteKey", ""}}, kFail, {{"a.example", 16}}},
        {"add fails", {}, "sms.quorvel", "b.example", {{"AddKey", ""}}, kFail, {{"b.example", kMissing}}},
    };
    // The SMTP service's own default domain is never deleted.
    cases.push_back({"default domain kept", {{"host.example", 16}}, "host.example", "fax.quorvel", {}, S_OK, {{"host.example", 16}}});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store, so keys from the previous case cannot leak in.
        fs::remove_all(env_.machine() / "smtpsvc");
        Store(c.before, "HOST.example");
        CPageConfigAdvanced page;
        // The store and Domain key are opened before the faults are set, so only the calls made
        // inside UpdateDomain fail.
        ASSERT_TRUE(page.OpenMetabase());
        ASSERT_EQ(page.OpenDomainKey(), S_OK);
        faults_.fail.clear();
        for (const auto &[call, unused] : c.failing)
            faults_.fail[call] = kFail;
        EXPECT_EQ(page.UpdateDomain(c.oldDomain, c.newDomain), c.result);
        faults_.fail.clear();
        page.ReleaseMetabase();
        // Zero here shows ReleaseMetabase let go of every wrapper the page created, including on
        // the failure cases.
        EXPECT_EQ(faults_.alive, 0);
        for (const auto &[domain, action] : c.after)
            EXPECT_EQ(Action(domain), action) << domain;
    }
}

TEST_F(AdvancedPageTest, ApplyUpdatesTheStoreThenTheConfiguration)
{
    Configure("fax.quorvel", "sms.quorvel");
    auto sheet = Open();
    CPageConfigAdvanced &page = sheet->m_pageAdvanced;
    EXPECT_EQ(Shown(page), std::make_pair(std::string("fax.quorvel"), std::string("sms.quorvel")));
    // Unchanged: nothing asked, nothing written.
    EXPECT_TRUE(page.OnApply());
    EXPECT_TRUE(boxes_->Boxes().empty());
    EXPECT_FALSE(fs::exists(env_.machine() / "smtpsvc/metabase.txt"));

    Type(page, " Fax.Example.com ", "sms.quorvel");
    // The confirmation is answered Yes, then the success box is closed with OK, in that order.
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES).Expect(Text(CPageConfigAdvanced::kMetabaseDone), IDOK);
    EXPECT_TRUE(page.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(faults_.alive, 0);
    // The new alias key is added with action 16 and the built-in fax.quorvel key stays, since the
    // old domain was built in.
    EXPECT_EQ(Action("fax.example.com"), 16);
    EXPECT_EQ(Action("fax.quorvel"), 16);
    // The transport line is trimmed and in lower case, while the configuration keeps the typed
    // spelling "Fax.Example.com".
    EXPECT_NE(Transport().find("\nfax.example.com sinkdrop:\n"), std::string::npos) << Transport();
    ExpectConfigured("Fax.Example.com", "sms.quorvel");
    // The loaded value now holds the new domain, so the next apply compares against it rather than
    // against fax.quorvel.
    EXPECT_EQ(page.m_faxLoaded, "Fax.Example.com");

    // Back to the built-in domain: the alias key goes.
    Type(page, "fax.quorvel", "sms.quorvel");
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES).Expect(Text(CPageConfigAdvanced::kMetabaseDone), IDOK);
    EXPECT_TRUE(page.OnApply());
    // Going back to the built-in domain deletes the alias key and removes its transport line.
    EXPECT_EQ(Action("fax.example.com"), kMissing);
    EXPECT_EQ(Transport().find("fax.example.com"), std::string::npos);
    ExpectConfigured("fax.quorvel", "sms.quorvel");
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
}

// The mail system takes the new domain, then the configuration cannot be
// loaded or saved: no success is shown, the failure is, the sheet stays
// open with the new domain, and the next OK saves it and shows the success.
TEST_F(AdvancedPageTest, AConfigurationThatCannotBeSavedAfterTheStoreIsShownAndSavedOnTheNextOk)
{
    // Collects what the page logs, so the failure and set-back messages can be checked in
    // ServiceLog().
    OpenServiceLog();
    struct Case {
        const char *name;
        bool loads;
        std::string shown;
    };
    for (const Case &c : std::vector<Case>{{"save fails", true, Text(kConfigNotSavedString)},
                                           {"load fails", false, Text(kConfigNotLoadedForSaveString)}}) {
        SCOPED_TRACE(c.name);
        Configure("fax.quorvel", "sms.quorvel");
        auto sheet = Open();
        CPageConfigAdvanced &page = sheet->m_pageAdvanced;
        Type(page, "fax.example.com", "sms.quorvel");
        // The gateway page applies first and saves; the advanced page's
        // load or save is the one that fails.
        config_.savedFor.clear();
        // One good save lets the gateway page save while the advanced page's save fails; SIZE_MAX
        // means no save fails, so with loads false only the load fails.
        config_.goodSaves = c.loads ? 1 : SIZE_MAX;
        if (!c.loads) {
            config_.loads = false;
            boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES).Expect(c.shown, IDOK);
            // The load case applies the page directly; the save case presses OK so the gateway
            // page applies and saves first.
            EXPECT_FALSE(page.OnApply());
        } else {
            boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES).Expect(c.shown, IDOK);
            EXPECT_FALSE(sheet->PressButton(PSBTN_OK));
        }
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_FALSE(sheet->IsEnded());
        EXPECT_EQ(Action("fax.example.com"), 16);
        // The store already holds the new domain while the saved configuration keeps the old one.
        ExpectConfigured("fax.quorvel", "sms.quorvel");
        EXPECT_EQ(Shown(page), std::make_pair(std::string("fax.example.com"), std::string("sms.quorvel")));
        EXPECT_NE(ServiceLog().find("Error in updating registry values"), std::string::npos);

        // The store already has the domain: no question, the save, then
        // the success.
        config_.loads = true;
        config_.goodSaves = SIZE_MAX;
        boxes_->Expect(Text(CPageConfigAdvanced::kMetabaseDone), IDOK);
        EXPECT_TRUE(sheet->PressButton(PSBTN_OK));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_TRUE(sheet->IsEnded());
        ExpectConfigured("fax.example.com", "sms.quorvel");
        EXPECT_EQ(Action("fax.example.com"), 16);
    }
}

// The store took new domains, the configuration could not be saved, and
// the user cancels: the store and its transport list are back as they were,
// byte for byte, and the message says so - or, when they cannot be, that
// the SMTP service still delivers the new domains.
TEST_F(AdvancedPageTest, CancelAfterAFailedSaveSetsTheStoreBackToTheSavedDomains)
{
    OpenServiceLog();
    struct Case {
        const char *name;
        std::vector<std::string> changes;  // fax domains applied in turn, each save failing
        std::map<std::string, HRESULT> failing;  // store calls failing from the first apply on
        std::map<std::string, HRESULT> failingAtCancel;
        bool setBack;
    };
    for (const Case &c : std::vector<Case>{
             {"one failed save", {"b.example"}, {}, {}, true},
             {"two failed saves", {"b.example", "c.example"}, {}, {}, true},
             {"the restore fails", {"b.example"}, {}, {{"Restore", E_FAIL}}, false},
             {"no backup was made", {"b.example"}, {{"Backup", E_ACCESSDENIED}}, {}, false},
         }) {
        SCOPED_TRACE(c.name);
        faults_.fail.clear();
        fs::remove_all(env_.machine() / "smtpsvc");
        Store({{"a.example", 16}});
        Configure("a.example", "sms.quorvel");
        // Snapshots of the store file and transport list before any apply, compared byte for byte
        // after the cancel.
        const std::string file = MetabaseFile(), transport = Transport();
        ASSERT_NE(transport.find("\na.example sinkdrop:\n"), std::string::npos) << transport;
        // Faults listed under failing hold from the sheet's opening through every apply until
        // cleared at 453.
        faults_.fail = c.failing;
        auto sheet = Open();
        CPageConfigAdvanced &page = sheet->m_pageAdvanced;
        for (const std::string &fax : c.changes) {
            Type(page, fax, "sms.quorvel");
            // The gateway page saves; the advanced page's save fails.
            config_.savedFor.clear();
            config_.goodSaves = 1;
            boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES);
            // A failed Backup adds its own box, yet the apply still goes on to the store, so the
            // configuration save failure follows it.
            if (c.failing.count("Backup"))
                boxes_->Expect("Error in Backuping IIS metabase", IDOK);
            boxes_->Expect(Text(kConfigNotSavedString), IDOK);
            EXPECT_FALSE(sheet->PressButton(PSBTN_OK));
            EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
            EXPECT_EQ(Action(fax), 16);
        }
        const std::string last = c.changes.back();
        // These faults start only now, so the applies above succeed and only the setting back at
        // Cancel fails.
        for (const auto &[call, hr] : c.failingAtCancel)
            faults_.fail[call] = hr;
        // Set back, the message names the saved domains; otherwise it names the last applied
        // domain, which the service still delivers. With two failed saves the store returns to
        // a.example, not b.example.
        boxes_->Expect(c.setBack ? Text(CPageConfigAdvanced::kSetBackToSaved, "a.example and sms.quorvel")
                                 : Text(CPageConfigAdvanced::kNotSetBack, last + " and sms.quorvel"),
                       IDOK);
        EXPECT_TRUE(sheet->PressButton(PSBTN_CANCEL));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_TRUE(sheet->IsEnded());
        EXPECT_EQ(faults_.alive, 0);
        ExpectConfigured("a.example", "sms.quorvel");
        faults_.fail.clear();
        if (c.setBack) {
            EXPECT_EQ(MetabaseFile(), file);
            EXPECT_EQ(Transport(), transport);
            EXPECT_NE(ServiceLog().find("The mail system delivers the saved domains a.example and sms.quorvel again."),
                      std::string::npos);
        } else {
            // What the message says: the service still delivers the new domain.
            EXPECT_EQ(Action(last), 16);
            EXPECT_NE(Transport().find("\n" + last + " sinkdrop:\n"), std::string::npos) << Transport();
            EXPECT_NE(ServiceLog().find("The mail system could not be set back"), std::string::npos);
        }
    }
}

// The same with a mail server: the connector tool is run again with the
// saved domains' address spaces; when that fails, the message says so.
TEST_F(AdvancedPageTest, CancelAfterAFailedSaveRunsTheConnectorBackToTheSavedDomains)
{
    fs::path tool = InstallConnectorTool();
    // Address spaces always listed for the built-in domains; a domain outside them is appended as
    // SMTP:<domain>.
    const std::string builtIn = "SMTP:fax.quorvel,SMTP:sms.quorvel,FAX:*,SMS:*";
    const std::string folder = env_.program().string() + "/";
    // The record of one tool run: $0, the update verb and its arguments, one per line, then the
    // separator the script writes.
    auto run = [&](const std::string &spaces) {
        return tool.string() + "\n-u\n-name\nVeltQuorvel\n-AddressSpaces\n" + spaces + "\n-DropFolderPath\n" + folder +
               "SinkDrop\n---\n";
    };
    struct Case {
        const char *name;
        std::string codes;  // of the update, then of the run at Cancel
        bool setBack;
    };
    for (const Case &c : std::vector<Case>{
             {"set back", "0\n0\n", true},
             {"the tool fails", "0\n1\n", false},
             {"the connector is gone", "0\n2\n", false},
         }) {
        SCOPED_TRACE(c.name);
        Configure("fax.quorvel", "sms.quorvel");
        fs::remove(calls());
        ASSERT_TRUE(velt::platform::ReplaceFileContents(codes().string(), c.codes));
        auto sheet = Open();
        Type(sheet->m_pageAdvanced, "fax.example.com", "sms.quorvel");
        config_.savedFor.clear();
        config_.goodSaves = 1;
        boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES).Expect(Text(kConfigNotSavedString), IDOK);
        EXPECT_FALSE(sheet->PressButton(PSBTN_OK));
        boxes_->Expect(c.setBack ? Text(CPageConfigAdvanced::kSetBackToSaved, "fax.quorvel and sms.quorvel")
                                 : Text(CPageConfigAdvanced::kNotSetBack, "fax.example.com and sms.quorvel"),
                       IDOK);
        EXPECT_TRUE(sheet->PressButton(PSBTN_CANCEL));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        std::string recorded;
        velt::platform::ReadWholeFile(calls().string(), recorded);
        // Exactly two runs: the update with the new domain, then at Cancel an update with the
        // built-in spaces only. Even after exit code 2 at Cancel no "-c" run follows, unlike
        // during an apply.
        EXPECT_EQ(recorded, run(builtIn + ",SMTP:fax.example.com") + run(builtIn));
        ExpectConfigured("fax.quorvel", "sms.quorvel");
    }
}

TEST_F(AdvancedPageTest, CaseOnlyChangeKeepsTheDomainAndStoresTheNewSpelling)
{
    Store({{"Fax.Example.com", 16}});
    Configure("Fax.Example.com", "sms.quorvel");
    auto sheet = Open();
    CPageConfigAdvanced &page = sheet->m_pageAdvanced;
    // Only the case differs from the saved domain, yet the confirmation is still asked and the
    // change is applied.
    Type(page, "fax.example.com", "sms.quorvel");
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES).Expect(Text(CPageConfigAdvanced::kMetabaseDone), IDOK);
    EXPECT_TRUE(page.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    // The key keeps action 16 and is read under the lower-case name, while the configuration
    // stores the new spelling.
    EXPECT_EQ(Action("fax.example.com"), 16);
    EXPECT_NE(Transport().find("\nfax.example.com sinkdrop:\n"), std::string::npos);
    ExpectConfigured("fax.example.com", "sms.quorvel");
}

TEST_F(AdvancedPageTest, FailedKeyOpenRestoresReleasesAndRefusesTheApply)
{
    Store({{"a.example", 16}});
    Configure("a.example", "sms.quorvel");
    std::string before = Transport();
    auto sheet = Open();
    CPageConfigAdvanced &page = sheet->m_pageAdvanced;
    Type(page, "b.example", "sms.quorvel");
    // Every OpenKey from here on fails, including the one the apply needs.
    faults_.fail["OpenKey"] = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES)
        .Expect(Text(CPageConfigAdvanced::kMetabaseFailed) + "Unable to open the key. Error: -2147024893 (0x80070003)",
                IDOK)
        .Expect(Text(CPageConfigAdvanced::kMetabaseReverted), IDOK);
    EXPECT_FALSE(page.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(faults_.alive, 0);
    EXPECT_EQ(Transport(), before);
    EXPECT_EQ(Action("a.example"), 16);
    ExpectConfigured("a.example", "sms.quorvel");
    // After the failure the edits show the loaded domains again, not the typed ones.
    EXPECT_EQ(Shown(page), std::make_pair(std::string("a.example"), std::string("sms.quorvel")));
}

TEST_F(AdvancedPageTest, FailureOfTheSecondDomainRevertsTheFirst)
{
    Store({{"a.example", 16}, {"s.example", 16}});
    Configure("a.example", "s.example");
    auto sheet = Open();
    CPageConfigAdvanced &page = sheet->m_pageAdvanced;
    Type(page, "b.example", "t.example");
    // The fax domain's rename works; the SMS domain's fails.
    int renames = 0;
    faults_.fail.clear();
    // Replaces SetUp's factory for the rest of this test; TearDown unregisters it while renames is
    // still alive.
    velt::com::RegisterClass(CLSID_MSAdminBase, [&](REFIID riid, void **out) {
        IMSAdminBase *real = nullptr;
        HRESULT hr = CreateMetabaseObject(&real);
        if (FAILED(hr))
            return hr;
        struct SecondRenameFails : CFaultyMetabase {
            SecondRenameFails(IMSAdminBase *r, Faults &f, int &n) : CFaultyMetabase(r, f), n_(n) {}
            HRESULT RenameKey(METADATA_HANDLE h, const char16_t *p, const char16_t *n) override
            {
                // The second rename overall gets E_ACCESSDENIED; the first, the fax domain's,
                // reaches the real store.
                return ++n_ == 2 ? E_ACCESSDENIED : CFaultyMetabase::RenameKey(h, p, n);
            }
            int &n_;
        };
        auto *faulty = new SecondRenameFails(real, faults_, renames);
        hr = faulty->QueryInterface(riid, out);
        faulty->Release();
        return hr;
    });
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES)
        .Expect(Text(CPageConfigAdvanced::kMetabaseFailed) + "RenameKey s.example failed!", IDOK)
        .Expect(Text(CPageConfigAdvanced::kMetabaseReverted), IDOK);
    EXPECT_FALSE(page.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    // Exactly two renames: the fax domain's rename is undone without another RenameKey call.
    EXPECT_EQ(renames, 2);
    EXPECT_EQ(faults_.alive, 0);
    EXPECT_EQ(Action("a.example"), 16);
    EXPECT_EQ(Action("b.example"), kMissing);
    EXPECT_EQ(Transport().find("b.example"), std::string::npos);
    ExpectConfigured("a.example", "s.example");
    EXPECT_EQ(Shown(page), std::make_pair(std::string("a.example"), std::string("s.example")));
}

TEST_F(AdvancedPageTest, RefusalsLeaveStoreAndConfigurationAlone)
{
    // Both domains carry action 1, so the page treats them as the SMTP service's own.
    Store({{"own.example", 1}, {"other.example", 1}});
    Configure("fax.quorvel", "sms.quorvel");
    struct Case {
        const char *name;
        const char *remote;
        std::string fax, sms;
        std::vector<std::pair<std::string, int>> boxes;
        int focus;  // control with the focus afterwards (0: not checked)
    };
    // Bad names are refused before the confirmation and the focus moves to the faulty edit; equal
    // domains ignoring case, a No to the confirmation, a remote sheet or a No to an own domain
    // each end the apply too.
    const std::vector<Case> cases = {
        {"bad fax domain", nullptr, "fax..example", "sms.quorvel", {{Text(CPageConfigAdvanced::kBadDomain), IDOK}},
         CPageConfigAdvanced::kFaxDomain},
        {"bad SMS domain", nullptr, "fax.example", "-sms.example", {{Text(CPageConfigAdvanced::kBadDomain), IDOK}},
         CPageConfigAdvanced::kSmsDomain},
        {"equal but for case", nullptr, "Same.example", "same.EXAMPLE",
         {{Text(CPageConfigAdvanced::kDomainsEqual), IDOK}}, 0},
        {"not confirmed", nullptr, "fax.example", "sms.quorvel", {{Text(CPageConfigAdvanced::kConfirm), IDNO}}, 0},
        {"remote sheet", "server2", "fax.example", "sms.quorvel",
         {{Text(CPageConfigAdvanced::kRemoteRefused), IDOK}}, 0},
        {"one own domain, No", nullptr, "own.example", "sms.quorvel",
         {{Text(CPageConfigAdvanced::kConfirm), IDYES}, {"The domain own.example belongs to the SMTP service", IDNO}}, 0},
        {"both own domains, No", nullptr, "own.example", "other.example",
         {{Text(CPageConfigAdvanced::kConfirm), IDYES}, {Text(CPageConfigAdvanced::kNotAliasBoth), IDNO}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = Transport();
        auto sheet = Open(c.remote);
        CPageConfigAdvanced &page = sheet->m_pageAdvanced;
        Type(page, c.fax, c.sms);
        for (const auto &[text, answer] : c.boxes)
            boxes_->Expect(text, answer);
        EXPECT_FALSE(page.OnApply());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        // A zero focus means the case does not check where the focus went.
        if (c.focus) {
            EXPECT_EQ(page.GetFocus(), page.GetDlgItem(c.focus));
        }
        EXPECT_EQ(faults_.alive, 0);
        // Every refusal leaves the transport list, the own domain's action and the saved
        // configuration as they were.
        EXPECT_EQ(Transport(), before);
        EXPECT_EQ(Action("own.example"), 1);
        ExpectConfigured("fax.quorvel", "sms.quorvel");
    }
}

TEST_F(AdvancedPageTest, OwnDomainIsUsedWhenTheUserSaysYes)
{
    Store({{"own.example", 1}});
    Configure("fax.quorvel", "sms.quorvel");
    auto sheet = Open();
    Type(sheet->m_pageAdvanced, "own.example", "sms.quorvel");
    // The own-domain question is answered Yes, so the apply goes on to the success box.
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES)
        .Expect("own.example", IDYES)
        .Expect(Text(CPageConfigAdvanced::kMetabaseDone), IDOK);
    EXPECT_TRUE(sheet->m_pageAdvanced.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(Action("own.example"), 1);  // still the service's own
    ExpectConfigured("own.example", "sms.quorvel");
}

TEST_F(AdvancedPageTest, WithoutTheSmtpServiceNothingChanges)
{
    // Removing the service installed by SetUp makes the page find no SMTP service.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceW(scm, u"SMTPSVC", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(DeleteService(s));
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    Configure("fax.quorvel", "sms.quorvel");
    auto sheet = Open();
    Type(sheet->m_pageAdvanced, "fax.example", "sms.quorvel");
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES);
    // After Yes the apply fails with no further box and creates no store file.
    EXPECT_FALSE(sheet->m_pageAdvanced.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_FALSE(fs::exists(env_.machine() / "smtpsvc/metabase.txt"));
    ExpectConfigured("fax.quorvel", "sms.quorvel");
    EXPECT_EQ(Shown(sheet->m_pageAdvanced), std::make_pair(std::string("fax.quorvel"), std::string("sms.quorvel")));
}

TEST_F(AdvancedPageTest, BuiltInButtonPutsTheBuiltInDomainsIntoTheEdits)
{
    Configure("a.example", "b.example");
    auto sheet = Open();
    // The button fills both edits without applying anything; the configuration keeps a.example and
    // b.example.
    sheet->m_pageAdvanced.UserCommand(CPageConfigAdvanced::kBuiltInButton);
    EXPECT_EQ(Shown(sheet->m_pageAdvanced), std::make_pair(std::string("fax.quorvel"), std::string("sms.quorvel")));
}

TEST_F(AdvancedPageTest, ConnectorToolRunsWithArgumentsAndItsExitCodesDecide)
{
    // With a mail server installed the connector tool does the work.
    fs::path tool = InstallConnectorTool();
    // Local copies shadow the member functions of the same names for the rest of the test.
    fs::path calls = this->calls(), codes = this->codes();
    const std::string folder = env_.program().string() + "/";

    struct Case {
        const char *name;
        std::string codes;
        bool applied;
        std::vector<std::string> verbs;
        std::string spaces;
    };
    const std::string builtIn = "SMTP:fax.quorvel,SMTP:sms.quorvel,FAX:*,SMS:*";
    // Exit code 0 from the update applies; exit code 2 leads to a second run with "-c" and the
    // same arguments, whose code then decides; any other code fails.
    for (const Case &c : std::vector<Case>{
             {"updated", "0\n", true, {"-u"}, builtIn + ",SMTP:fax.example.com"},
             {"created", "2\n0\n", true, {"-u", "-c"}, builtIn + ",SMTP:fax.example.com"},
             {"creation fails", "2\n7\n", false, {"-u", "-c"}, builtIn + ",SMTP:fax.example.com"},
             {"update fails", "1\n", false, {"-u"}, builtIn + ",SMTP:fax.example.com"},
         }) {
        SCOPED_TRACE(c.name);
        Configure("fax.quorvel", "sms.quorvel");
        fs::remove(calls);
        ASSERT_TRUE(velt::platform::ReplaceFileContents(codes.string(), c.codes));
        auto sheet = Open();
        CPageConfigAdvanced &page = sheet->m_pageAdvanced;
        // The SMS domain in capitals still counts as built in, so the spaces hold only the fax
        // domain, while a successful apply saves "SMS.QUORVEL" as typed.
        Type(page, "fax.example.com", "SMS.QUORVEL");
        boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES);
        boxes_->Expect(Text(c.applied ? CPageConfigAdvanced::kConnectorDone : CPageConfigAdvanced::kConnectorFailed),
                       c.applied ? IDOK : IDNO);
        EXPECT_EQ(page.OnApply(), c.applied);
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        std::string expected;
        for (const std::string &verb : c.verbs)
            expected += tool.string() + "\n" + verb + "\n-name\nVeltQuorvel\n-AddressSpaces\n" + c.spaces +
                        "\n-DropFolderPath\n" + folder + "SinkDrop\n---\n";
        std::string recorded;
        velt::platform::ReadWholeFile(calls.string(), recorded);
        EXPECT_EQ(recorded, expected);
        ExpectConfigured(c.applied ? "fax.example.com" : "fax.quorvel", c.applied ? "SMS.QUORVEL" : "sms.quorvel");
        // With a mail server installed the store is never opened, so no store file appears.
        EXPECT_FALSE(fs::exists(env_.machine() / "smtpsvc/metabase.txt"));
    }
    // A tool that cannot be started fails the apply.
    fs::remove(tool);
    Configure("fax.quorvel", "sms.quorvel");
    auto sheet = Open();
    Type(sheet->m_pageAdvanced, "fax.example.com", "sms.quorvel");
    boxes_->Expect(Text(CPageConfigAdvanced::kConfirm), IDYES);
    EXPECT_FALSE(sheet->m_pageAdvanced.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
}

TEST_F(AdvancedPageTest, AddressSpacesNameEachBuiltInDomainOnce)
{
    const std::string builtIn = "SMTP:fax.quorvel,SMTP:sms.quorvel,FAX:*,SMS:*";
    // The built-in spaces come first; each domain that is not built in, matched ignoring case, is
    // appended in fax-then-SMS order.
    EXPECT_EQ(CPageConfigAdvanced::AddressSpaces("fax.quorvel", "SMS.Quorvel"), builtIn);
    EXPECT_EQ(CPageConfigAdvanced::AddressSpaces("f.example", "s.example"), builtIn + ",SMTP:f.example,SMTP:s.example");
    // The bare words are no built-in domains here.
    EXPECT_EQ(CPageConfigAdvanced::AddressSpaces("fax", "sms.quorvel"), builtIn + ",SMTP:fax");
}

}  // namespace
