// Tests of the gateway utilities: the SMTP CSV logs on real files, the
// address and number checks, the moves of mail files, code-page conversion,
// appending and the resource library's name.
#include "gateway/utilities.h"

#include "gateway/address_checks.h"

#include "platform/log/zqlogger.h"
#include "platform/registry/registry.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

// Exercises CUtilities and the free address helpers against real files under a temporary program
// folder that each fixture test gets from TempEnv, where the logs, SinkDrop and SourceArchive
// folders live. The SMTP log tests open loggers with InitLoggers, write through WriteSmtpLog
// inside an inner block, and read the CSV files with LogLines only after that block has closed.
// The file tests then check that moves, renames, copies, conversions and appends either finish
// whole or report failure and leave no partial output. The remaining tests check phone, non-ASCII
// and address parsing, the UserMode registry value and the resource library's path.
void WriteFile(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// LogLines - the lines of a CSV log after its header, without the date and
// time fields (the first 19 characters).
std::vector<std::string> LogLines(const fs::path &path)
{
    std::vector<std::string> lines;
    std::istringstream in(FileBytes(path));
    std::string line;
    // The header is read and dropped; an empty file gives no lines.
    std::getline(in, line);   // header
    while (std::getline(in, line)) {
        // Dropping a trailing CR lets CRLF-ended lines compare equal to the expected strings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line shorter than the date and time gets a "?" prefix instead of being cut, so it
        // fails the comparison visibly: "abc" becomes "?abc".
        lines.push_back(line.size() >= 19 ? line.substr(19) : "?" + line);
    }
    return lines;
}

// env is declared before program, so it is built first and program can take its path from
// env.program().
class UtilitiesTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path program = env.program();
};

// The CSV table: splitting, trimming, quoting and the status field.
TEST_F(UtilitiesTest, SmtpLogLinesAreQuotedAndSplitOnRealFiles)
{
    {
        // The instance lives only in this block, so the log files are read after it is gone.
        CUtilities utilities;
        utilities.InitLoggers();
        // Direction 1 writes smtpout.csv; the recipient text is split at commas and trimmed,
        // giving one line per recipient, here two.
        utilities.WriteSmtpLog(1, u"a@x.org", u"f1@fax, f2@fax", u"Hello", nullptr);
        // An empty recipient still gives one line with an empty field; the sender is trimmed,
        // double quotes become single quotes, and fields holding a comma are wrapped in double
        // quotes.
        utilities.WriteSmtpLog(1, u" \"Ann, B\" <a@x.org> ", u"", u"Say \"hi\", now", nullptr);
        // "r1," gives two lines, the second with an empty recipient; the CR, LF and tab of the
        // subject come out as "line  break".
        utilities.WriteSmtpLog(1, u"s", u"r1,", u"line\r\nbreak\t", nullptr);
        // A null recipient list writes no line at all, which is why only five lines are expected.
        utilities.WriteSmtpLog(1, u"s", nullptr, u"no recipients: no line", nullptr);
        // Direction 0 writes smtpin.csv with the status as an extra field, appended after a comma
        // with no space.
        utilities.WriteSmtpLog(0, u"fax@fax", u"user@x.org", u"Result", u"Success - Message uploaded.");
        // The status loses its leading space and is quoted because it holds a comma.
        utilities.WriteSmtpLog(0, u"fax@fax", u"u@x", u"R", u" Failed - 550, no such user");
    }
    // Each expected line starts with ", " because LogLines cuts only the 19 date and time
    // characters, leaving the separator before the subject.
    const std::vector<std::string> out = {
        ", Hello, a@x.org, f1@fax",
        ", Hello, a@x.org, f2@fax",
        ", \"Say 'hi', now\", \"'Ann, B' <a@x.org>\", ",
        ", line  break, s, r1",
        ", line  break, s, ",
    };
    const std::vector<std::string> in = {
        ", Result, fax@fax, user@x.org,Success - Message uploaded.",
        ", R, fax@fax, u@x,\"Failed - 550, no such user\"",
    };
    EXPECT_EQ(LogLines(program / "logs" / "smtpout.csv"), out);
    EXPECT_EQ(LogLines(program / "logs" / "smtpin.csv"), in);
    std::string first = FileBytes(program / "logs" / "smtpout.csv");
    // The header's first fields must start at offset 0 of the first line.
    EXPECT_EQ(first.substr(0, first.find('\n')).find("Date, Time, Subject, Sender, Recipient"), 0u);
}

// A missing "smtpin" logger silences only its own direction.
TEST_F(UtilitiesTest, EachDirectionNeedsOnlyItsOwnLogger)
{
    struct WithoutSmtpIn : CUtilities {
        // InitLoggers obtains each logger through this virtual, so returning null for "smtpin"
        // leaves only that direction without a logger.
        IZQLogger *CreateLogger(const char16_t *name, const char16_t *header) override
        {
            return std::u16string(name) == u"smtpin" ? nullptr : CUtilities::CreateLogger(name, header);
        }
    };
    {
        WithoutSmtpIn utilities;
        utilities.InitLoggers();
        utilities.WriteSmtpLog(1, u"a@x.org", u"f@fax", u"S", nullptr);
        utilities.WriteSmtpLog(0, u"a@x.org", u"f@fax", u"S", u"Success");
    }
    EXPECT_EQ(LogLines(program / "logs" / "smtpout.csv"), std::vector<std::string>{", S, a@x.org, f@fax"});
    // A direction whose logger was never created leaves no file behind.
    EXPECT_FALSE(fs::exists(program / "logs" / "smtpin.csv"));
    // The instance without loggers writes nothing at all.
    CUtilities bare;
    // Without InitLoggers there is no logger, so this write is dropped and smtpout.csv keeps its
    // single line.
    bare.WriteSmtpLog(1, u"a", u"b", u"c", nullptr);
    EXPECT_EQ(LogLines(program / "logs" / "smtpout.csv").size(), 1u);
}

TEST(AddressChecks, PhoneNumbersNonAsciiAndAddresses)
{
    CUtilities u;
    struct Phone {
        const char16_t *text;
        BOOL expected;
    };
    // Accepted are digits with + - ( ) space # * / _ and commas, optionally after a leading i or
    // I; at least one ASCII digit is needed, so "+-() " fails, and Arabic-Indic digits, letters
    // and a dot are rejected.
    const Phone phones[] = {
        {u"+44 (20) 1234-567", TRUE}, {u"i0123", TRUE},      {u"I 12#*/_", TRUE}, {u"1,2", TRUE},
        {u"+-() ", FALSE},            {u"12a4", FALSE},      {u"", FALSE},        {nullptr, FALSE},
        {u"١٢٣", FALSE},              {u"12.34", FALSE},
    };
    for (const Phone &p : phones)
        EXPECT_EQ(u.IsPhoneNumber(p.text), p.expected) << (p.text ? std::string(p.text, p.text + 3) : "null");

    // With FALSE both characters above U+007E and DEL count; TRUE makes "café" pass; an empty
    // string has none.
    EXPECT_TRUE(u.HasNonAsciiChars(u"caf\u00e9", FALSE));
    EXPECT_TRUE(u.HasNonAsciiChars(u"del\x7f", FALSE));
    EXPECT_FALSE(u.HasNonAsciiChars(u"caf\u00e9", TRUE));
    EXPECT_FALSE(u.HasNonAsciiChars(u"plain ~", FALSE));
    EXPECT_FALSE(u.HasNonAsciiChars(u"", FALSE));

    struct Extract {
        const char16_t *text, *expected;
    };
    // An angle address wins over any at sign in the display name, control characters are removed
    // before anything else, and text without an address comes back as given after trimming.
    const Extract extracts[] = {
        {u"\"Ann Smith\" <ann@example.org>", u"ann@example.org"},
        {u"Ann <ann@example.org> (work)", u"ann@example.org"},
        {u"  ann@example.org  ", u"ann@example.org"},
        {u"a<b>c <x@y.z", u"x@y.z"},
        {u"no address here", u"no address here"},
        {u"", u""},
        // A display name may hold an at sign: the angle address is the sender's.
        {u"\"ann@example.org\" <ann@home.example>", u"ann@home.example"},
        {u"a@evil.test\x01victim@third.test <attacker@evil.test>", u"attacker@evil.test"},
        {u"Eve\r\nBcc: victim@third.test <eve@evil.test>", u"eve@evil.test"},
        // Control characters go before anything else: U+0001 splits nothing.
        {u"a@evil.test\x01victim@third.test", u"a@evil.testvictim@third.test"},
        {u"<ann@exa\r\nmple.org>", u"ann@example.org"},
        {u"no\x7f address\x1f", u"no address"},
    };
    for (const Extract &e : extracts) {
        // out starts as "stale", so a result that kept old contents would not match.
        std::u16string out = u"stale";
        EXPECT_EQ(u.ExtractEmailAddress(out, e.text), std::u16string(e.expected));
    }

    struct Find {
        const char *text;
        std::vector<std::string> expected;
    };
    // Addresses are split at commas and semicolons; plus signs, dots, case and a quoted local part
    // are kept as written.
    const Find finds[] = {
        {"<a@x.org>, \"B\" <b.c@fax.example.com>", {"a@x.org", "b.c@fax.example.com"}},
        {"IMCEAFAX-123+40456@ex.org;x@y", {"IMCEAFAX-123+40456@ex.org", "x@y"}},
        {"\"quoted name\"@fax.local", {"\"quoted name\"@fax.local"}},
        {"Name.12345@FAX.local", {"Name.12345@FAX.local"}},
        {"nothing", {}},
        {"", {}},
    };
    for (const Find &f : finds) {
        std::vector<std::string> out;
        u.FindEmailAddresses(f.text, out);
        EXPECT_EQ(out, f.expected) << f.text;
    }
}

// An answer to a sender goes to the one address of its text, or to nobody:
// never to a list, never to anything that could end an SMTP command or a
// header line.
TEST(AnswerAddress, OneAddressOrNobody)
{
    // kMaxAnswerAddress - 10 letters plus the 10 characters of "@x.example" give an address
    // exactly kMaxAnswerAddress long, the largest accepted.
    const std::u16string longest = std::u16string(kMaxAnswerAddress - 10, u'a') + u"@x.example";
    struct Case {
        const char *what;
        std::u16string sender, expected;
    };
    const Case cases[] = {
        {"name and address", u"Ann Smith <ann@example.org>", u"ann@example.org"},
        {"bare address", u"ann@example.org", u"ann@example.org"},
        {"non-ASCII local part", u"J\u00f6rg <j\u00f6rg@example.org>", u"j\u00f6rg@example.org"},
        {"a user name without domain", u"bob", u"bob"},
        {"U+0001 between addresses in the name", u"a@evil.test\x01v@third.test <attacker@evil.test>",
         u"attacker@evil.test"},
        {"U+0001 between addresses in the address", u"<a@evil.test\x01v@third.test>", u""},
        {"CR LF between addresses", u"a@evil.test\r\nv@third.test", u""},
        {"a list", u"<a@evil.test, v@third.test>", u""},
        {"a list with semicolons", u"a@evil.test;v@third.test", u""},
        {"two addresses side by side", u"a@evil.test v@third.test", u""},
        {"a name without an address", u"Ann Smith", u""},
        {"empty", u"", u""},
        {"only control characters", u"\x01\r\n", u""},
        {"at sign at the start", u"<@third.test>", u""},
        {"at sign at the end", u"<a@>", u""},
        {"a C1 control", u"<a\u0085@x.example>", u""},
        {"a source route", u"<@relay.test:v@third.test>", u""},
        {"the longest address", longest, longest},
        {"one character longer", u"a" + longest, u""},
        {"2,000 characters", std::u16string(1990, u'a') + u"@x.example", u""},
        // More than one mailbox, whichever address would be taken from it.
        {"two angle addresses", u"<attacker@evil.test>,<victim@third.test>", u""},
        {"an address, then an angle address", u"attacker@evil.test, <victim@third.test>", u""},
        {"two angle addresses side by side", u"<attacker@evil.test> <victim@third.test>", u""},
        {"a group", u"team: <a@evil.test>; <v@third.test>", u""},
        // Separators that quoting or a comment hides name one mailbox.
        {"a quoted comma in the name", u"\"Smith, John\" <john@example.org>", u"john@example.org"},
        {"a comma in a comment", u"Ann (work, home) <ann@example.org>", u"ann@example.org"},
        {"a quoted angle bracket", u"\"a <b>\" <ann@example.org>", u"ann@example.org"},
    };
    // AnswerAddress gives an address only when the text names exactly one mailbox and that address
    // has a local part and a domain around its at sign or is a bare user name; otherwise it
    // returns empty.
    for (const Case &c : cases)
        EXPECT_EQ(AnswerAddress(c.sender.c_str()), c.expected) << c.what;
    EXPECT_EQ(AnswerAddress(nullptr), u"");
    // CR, LF, U+0001 and DEL are removed while bytes 0x80 and above, the UTF-8 of é, stay.
    EXPECT_EQ(WithoutControlChars(std::string("one\r\ntwo\x01\x7f three\xc3\xa9")), "onetwo three\xc3\xa9");
}

// Moves to the ignored folder never replace: a colliding name keeps both
// files, a move across file systems arrives whole, a failure says so.
TEST_F(UtilitiesTest, MoveToIgnoredKeepsEveryFileAndReportsFailure)
{
    CUtilities u;
    fs::create_directories(program / "SinkDrop" / "incoming" / "Ignored");
    fs::permissions(program / "SinkDrop" / "incoming", fs::perms::owner_all);
    WriteFile(program / "SinkDrop" / "incoming" / "Ignored" / "m.eml", "first");
    WriteFile(program / "SinkDrop" / "m.eml", "second");
    // The name collides with a file already in Ignored, so the move must keep both under different
    // names.
    ASSERT_TRUE(u.MoveToIgnored((program / "SinkDrop" / "m.eml").c_str()));
    EXPECT_FALSE(fs::exists(program / "SinkDrop" / "m.eml"));
    // Contents are compared rather than names, since the name the moved file receives is not
    // fixed.
    std::set<std::string> contents;
    for (auto &e : fs::directory_iterator(program / "SinkDrop" / "incoming" / "Ignored"))
        contents.insert(FileBytes(e.path()));
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));

    // /dev/shm is usually a separate memory file system, so this move cannot be a plain rename;
    // where it is absent the case is skipped.
    if (fs::is_directory("/dev/shm")) {
        char pattern[] = "/dev/shm/velt-ign-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fs::path shm = pattern;
        WriteFile(shm / "m.eml", "third");
        EXPECT_TRUE(u.MoveToIgnored((shm / "m.eml").c_str()));
        EXPECT_FALSE(fs::exists(shm / "m.eml"));
        fs::remove_all(shm);
        contents.clear();
        for (auto &e : fs::directory_iterator(program / "SinkDrop" / "incoming" / "Ignored"))
            contents.insert(FileBytes(e.path()));
        EXPECT_EQ(contents, (std::set<std::string>{"first", "second", "third"}));
    }
    // A source that does not exist makes the move return false.
    EXPECT_FALSE(u.MoveToIgnored((program / "SinkDrop" / "gone.eml").c_str()));
}

TEST_F(UtilitiesTest, RenameToBadAndSourceArchive)
{
    CUtilities u;
    WriteFile(program / "x.eml", "mail");
    // The file gains the ".bad" suffix with its bytes unchanged.
    EXPECT_TRUE(u.RenameToBad((program / "x.eml").c_str()));
    EXPECT_EQ(FileBytes(program / "x.eml.bad"), "mail");
    // An existing ".bad" is never replaced, and the caller hears so.
    WriteFile(program / "x.eml", "again");
    // The existing x.eml.bad keeps "mail", the source stays where it was, and the call returns
    // false.
    EXPECT_FALSE(u.RenameToBad((program / "x.eml").c_str()));
    EXPECT_EQ(FileBytes(program / "x.eml.bad"), "mail");
    EXPECT_TRUE(fs::exists(program / "x.eml"));

    // The archive folder is created first; each copy lands there under a new name.
    fs::create_directories(program / "SourceArchive" / "SinkDrop");
    // Three copies made back to back may share a millisecond, so only the counter field keeps
    // their names apart.
    for (int i = 0; i < 3; ++i)
        u.CopyToSourceArchive((program / "x.eml").c_str());
    std::set<std::string> names;
    for (auto &e : fs::directory_iterator(program / "SourceArchive" / "SinkDrop")) {
        names.insert(e.path().filename());
        EXPECT_EQ(FileBytes(e.path()), "again");
        // YYYYMMDD-hhmmss-mmm-N.eml
        std::string n = e.path().filename();
        // In YYYYMMDD-hhmmss-mmm-N.eml the first dash is at index 8 and the second at index 15,
        // after six time digits.
        EXPECT_EQ(n.find('-'), 8u) << n;
        EXPECT_EQ(n.substr(15, 1), "-") << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".eml") << n;
    }
    EXPECT_EQ(names.size(), 3u);   // the counter keeps copies of one millisecond apart
    // Copying to the archive leaves the source in place.
    EXPECT_TRUE(fs::exists(program / "x.eml"));
}

// Conversion to UTF-8: each code page's bytes come out as the characters
// they stand for; a read or write failure is an error, with no output left.
TEST_F(UtilitiesTest, ConvertFileTable)
{
    struct Case {
        const char *what;
        UINT codePage;
        std::string input;
        std::string expected;   // after the UTF-8 mark
    };
    // Each output begins with the UTF-8 mark; every line, including an empty one after a final
    // CRLF, ends with CRLF, and an input mark is not carried over twice.
    const Case cases[] = {
        {"windows-1252 0x80-0x9F", 1252, "\x80\x8a\x8c\x93\x94\x99\x9f\r\n",
         "\xe2\x82\xac\xc5\xa0\xc5\x92\xe2\x80\x9c\xe2\x80\x9d\xe2\x84\xa2\xc5\xb8\r\n\r\n"},
        {"UTF-8 with a mark", 65001, "\xef\xbb\xbf" "caf\xc3\xa9\r\nline 2", "caf\xc3\xa9\r\nline 2\r\n"},
        {"932", 932, "\x93\xfa\x96\x7b\r\n", "\xe6\x97\xa5\xe6\x9c\xac\r\n\r\n"},
    };
    CUtilities u;
    for (const Case &c : cases) {
        WriteFile(program / "in.txt", c.input);
        EXPECT_EQ(u.ConvertFile(c.codePage, (program / "in.txt").c_str(), (program / "out.txt").c_str()), S_OK)
            << c.what;
        EXPECT_EQ(FileBytes(program / "out.txt"), "\xef\xbb\xbf" + c.expected) << c.what;
    }
    // Unreadable input: a folder opens but cannot be read; a missing file does not open.
    fs::create_directories(program / "folder.txt");
    // A folder opens but reading it fails, and no output file may remain.
    EXPECT_NE(u.ConvertFile(1252, (program / "folder.txt").c_str(), (program / "out2.txt").c_str()), S_OK);
    EXPECT_FALSE(fs::exists(program / "out2.txt"));
    EXPECT_NE(u.ConvertFile(1252, (program / "missing.txt").c_str(), (program / "out3.txt").c_str()), S_OK);
    EXPECT_FALSE(fs::exists(program / "out3.txt"));
    // Output that cannot be written whole (the file size limit cuts it).
    WriteFile(program / "long.txt", std::string(5000, 'x'));
    // The file size limit is lowered to 1000 bytes so the 5000-byte output cannot be written
    // whole.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored so that exceeding the limit makes the write fail instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    HRESULT hr = u.ConvertFile(1252, (program / "long.txt").c_str(), (program / "out4.txt").c_str());
    // The old limit and handler are restored before any check, so later tests run without the
    // limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(hr, S_OK);
    EXPECT_FALSE(fs::exists(program / "out4.txt"));
}

TEST_F(UtilitiesTest, AppendTextFileAppendsTheBytesOrNothing)
{
    CUtilities u;
    WriteFile(program / "summary.txt", "head\r\n");
    // The length 6 is given so the embedded NUL bytes are kept; the bytes are appended as they
    // are, making 6 plus 6 equal 12.
    WriteFile(program / "part.txt", std::string("\xff\xfe" "a\0b\0", 6));
    EXPECT_TRUE(u.AppendTextFile((program / "part.txt").c_str(), (program / "summary.txt").c_str()));
    EXPECT_EQ(FileBytes(program / "summary.txt"), std::string("head\r\n\xff\xfe" "a\0b\0", 12));
    EXPECT_FALSE(u.AppendTextFile((program / "none.txt").c_str(), (program / "summary.txt").c_str()));
    // A missing destination is not created, and the failed calls leave summary.txt at 12 bytes.
    EXPECT_FALSE(u.AppendTextFile((program / "part.txt").c_str(), (program / "none.txt").c_str()));
    EXPECT_FALSE(fs::exists(program / "none.txt"));
    EXPECT_EQ(fs::file_size(program / "summary.txt"), 12u);
}

TEST_F(UtilitiesTest, UserModeFromTheConfiguration)
{
    CUtilities u;
    // IsUserMode is false while the Config key is missing, and also when the key exists without a
    // UserMode value.
    EXPECT_FALSE(u.IsUserMode());   // no key
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltcomm\\Quorvel\\Config", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(u.IsUserMode());   // no value
    for (DWORD mode : {0u, 1u, 2u, 3u}) {
        ASSERT_EQ(RegSetValueExA(key, "UserMode", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&mode), sizeof mode),
                  ERROR_SUCCESS);
        // Only the values 1 and 2 mean user mode; 0 and 3 do not.
        EXPECT_EQ(u.IsUserMode(), mode == 1 || mode == 2) << mode;
    }
    RegCloseKey(key);
}

// The resource library's name: only the file name loses its extension.
TEST_F(UtilitiesTest, ResourceLibraryBesideTheProgram)
{
    struct Case {
        const char *program, *expected;
    };
    // Only the extension of the file name is removed, so the dot in "velt.d" stays; backslashes
    // also separate folders, and "res.dll" is appended.
    const Case cases[] = {
        {"/opt/velt.d/zqmta", "/opt/velt.d/zqmtares.dll"},
        {"/opt/velt/zqmta.exe", "/opt/velt/zqmtares.dll"},
        {"C:\\Velt.Q\\zqmta", "C:\\Velt.Q\\zqmtares.dll"},
        {"zqmta", "zqmtares.dll"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResourceLibraryPath(c.program), c.expected);
    CUtilities u;
    // No resource library sits beside the test program, so loading fails.
    EXPECT_FALSE(u.LoadResources());   // none beside this test program
}

}  // namespace
