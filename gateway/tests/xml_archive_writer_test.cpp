// Tests of the XML archive writer: the bytes of SMS records, values that
// would break the XML, and the failures that must leave no file.
#include "gateway/xml_archive_log.h"
#include "gateway/xml_archive_parts.h"
#include "gateway/xml_archive_text.h"
#include "gateway/xml_archive_writer.h"
#include "gateway/tests/xml_archive_test_support.h"
#include "platform/files/text_convert.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ElementText - every text and CDATA child of an element, joined (a split
// section reads as one value).
std::string ElementText(pugi::xml_node element)
{
    std::string out;
    // Only text and CDATA nodes are joined; a value holding "]]>" is written as several CDATA
    // sections, and joining them gives back the whole value.
    for (pugi::xml_node n : element.children())
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            out += n.value();
    return out;
}

// Full paths, in the sorted order of the std::set returned by Names; the result is empty when the
// folder does not exist.
std::vector<fs::path> Files(const fs::path &folder)
{
    std::vector<fs::path> out;
    for (const std::string &name : archivetest::Names(folder))
        out.push_back(folder / name);
    return out;
}

using ArchiveTest = archivetest::ArchiveFixture;
using archivetest::kId;
using archivetest::ReadFile;

TEST_F(ArchiveTest, SmsRecordsInTheirExactBytes)
{
    SmsArchiveRecord out;
    out.statusCode = 1;
    out.info = u"Sent";
    out.totalCharacters = 5;
    out.totalMessages = 1;
    out.messageText = u"hello";
    out.submissionType = 3;
    out.outboundSender = u"ann";
    out.outboundRecipients = u"+4420";
    out.wsapiJobId = u"-1";
    // An inbound field set on an outbound record, and the reverse below, shows that each direction
    // reads only its own sender and recipient fields: "ignored" appears in neither expected
    // output.
    out.inboundSender = u"ignored";

    SmsArchiveRecord in;
    in.statusCode = 1;
    in.info = u"Received";
    in.totalCharacters = 2;
    in.totalMessages = 1;
    in.messageText = u"hi";
    in.inboundSender = u"+4421";
    in.inboundRecipients = u"ann,bob";
    in.outboundSender = u"ignored";

    const std::string head = std::string("\xEF\xBB\xBF") + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<cached_data>\r\n";
    // The fixture's day 5 and month 3 print as 05/03, day first and zero-padded.
    const std::string common = std::string("\t<id>") + kId + "</id>\r\n"
                               "\t<process_date>05/03/2026 07:08:09</process_date>\r\n"
                               "\t<host_name><![CDATA[HOST1]]></host_name>\r\n"
                               "\t<status_code>1</status_code>\r\n";
    struct Case {
        const char *name;
        const SmsArchiveRecord *record;
        int direction;
        std::string bytes;
    };
    // Sender and recipients are written as escaped plain text, while info and message_text use
    // CDATA. Only outbound adds submission_type and wsapi_jobid.
    const Case cases[] = {
        {"outbound", &out, kArchiveOutbound,
         head + "<item type=\"sms\" direction=\"OUT\" version=\"1\">\r\n" + common +
             "\t<info><![CDATA[Sent]]></info>\r\n"
             "\t<sender>ann</sender>\r\n"
             "\t<recipients>+4420</recipients>\r\n"
             "\t<submission_type>3</submission_type>\r\n"
             "\t<wsapi_jobid>-1</wsapi_jobid>\r\n"
             "\t<total_characters>5</total_characters>\r\n"
             "\t<total_messages>1</total_messages>\r\n"
             "\t<message_text><![CDATA[hello]]></message_text>\r\n"
             "</item>\n"
             "</cached_data>\r\n"},
        {"inbound", &in, kArchiveInbound,
         head + "<item type=\"sms\" direction=\"IN\" version=\"1\">\r\n" + common +
             "\t<info><![CDATA[Received]]></info>\r\n"
             "\t<sender>+4421</sender>\r\n"
             "\t<recipients>ann,bob</recipients>\r\n"
             "\t<total_characters>2</total_characters>\r\n"
             "\t<total_messages>1</total_messages>\r\n"
             "\t<message_text><![CDATA[hi]]></message_text>\r\n"
             "</item>\n"
             "</cached_data>\r\n"},
        {"any other direction is outbound", &out, 7, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the cache is cleared, because each record has the same UUID name and an existing
        // record is never replaced.
        fs::remove_all(Cache());
        ArchiveSMS(c.record, c.direction);
        std::vector<fs::path> files = Files(Cache());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename().string(), std::string(kId) + ".xml");
        std::string bytes = ReadFile(files[0]);
        EXPECT_EQ(bytes, c.bytes.empty() ? cases[0].bytes : c.bytes);
    }
}

// Values that would break the record: each comes back from a parser as it
// was given, less the characters XML cannot hold.
TEST_F(ArchiveTest, HostileValuesStayWellFormedAndReadBack)
{
    struct Case {
        const char *name;
        std::u16string value;
        std::u16string readBack;
    };
    // Controls other than tab, CR and LF, U+FFFE, U+FFFF and unpaired surrogates are dropped. A
    // valid surrogate pair is kept, and CR LF reads back as LF.
    const Case cases[] = {
        {"markup", u"<b>a & b</b>", u"<b>a & b</b>"},
        {"section end", u"x]]>y]]>", u"x]]>y]]>"},
        {"only a section end", u"]]>", u"]]>"},
        {"controls", u"a\u0001b\u001Fc\td\r\ne\u000B", u"abc\td\ne"},
        {"not characters", u"a\uFFFEb\uFFFF", u"ab"},
        {"lone surrogates", u"a\xD800" "b\xDC00", u"ab"},
        {"pair and accents", u"\xD83D\xDE00 \u00e9\u4e2d", u"\xD83D\xDE00 \u00e9\u4e2d"},
        {"quotes", u"\"it's\"", u"\"it's\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Cache());
        SmsArchiveRecord r;
        // All five fields borrow the case's buffer, which lives until the loop step ends, after
        // ArchiveSMS returns.
        r.info = c.value.c_str();
        r.messageText = c.value.c_str();
        r.outboundSender = c.value.c_str();
        r.outboundRecipients = c.value.c_str();
        r.wsapiJobId = c.value.c_str();
        ArchiveSMS(&r, kArchiveOutbound);
        std::vector<fs::path> files = Files(Cache());
        ASSERT_EQ(files.size(), 1u);
        pugi::xml_document doc;
        // parse_ws_pcdata keeps text nodes made only of whitespace; otherwise the parser drops
        // them and ElementText would lose them.
        ASSERT_TRUE(doc.load_file(files[0].c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
        pugi::xml_node item = doc.child("cached_data").child("item");
        // CR LF is read as LF by every XML parser.
        std::string expected = velt::platform::Utf8FromUtf16(c.readBack);
        // These fields cover both written forms: CDATA for info and message_text, and escaped
        // plain text for the other three.
        for (const char *field : {"info", "message_text", "sender", "recipients", "wsapi_jobid"})
            EXPECT_EQ(ElementText(item.child(field)), expected) << field;
    }
}

TEST_F(ArchiveTest, NullTextsWriteEmptyElements)
{
    SmsArchiveRecord r;
    // With every text pointer null, CDATA fields such as info become empty elements with no
    // section. The twelve elements are the full outbound SMS layout.
    ArchiveSMS(&r, kArchiveOutbound);
    std::vector<fs::path> files = Files(Cache());
    ASSERT_EQ(files.size(), 1u);
    std::string bytes = ReadFile(files[0]);
    EXPECT_NE(bytes.find("\t<info></info>\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\t<sender></sender>\r\n"), std::string::npos);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(files[0].c_str()));
    size_t elements = 0;
    for (pugi::xml_node n : doc.child("cached_data").child("item").children())
        elements += n.type() == pugi::node_element;
    EXPECT_EQ(elements, 12u);
}

TEST_F(ArchiveTest, FailuresLeaveNoFileAndAreLogged)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *logged;
    };
    const Case cases[] = {
        {"folder cannot be made",
         [this] {
             // A regular file at the archive path keeps the cache folder from being created.
             fs::remove_all(env_.program() / "archive");
             std::ofstream(env_.program() / "archive") << "a file where the folder goes";
         },
         "cannot make the archive cache folder"},
        {"no UUID",
         [] {
             XmlArchiveSources s;
             // The failing status number appears in brackets in the expected log line.
             s.createUuid = [](UUID *) { return static_cast<RPC_STATUS>(RPC_S_UUID_NO_ADDRESS); };
             SetXmlArchiveSources(s);
         },
         "failed to create a unique record name [1739]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        SmsArchiveRecord r;
        ArchiveSMS(&r, kArchiveInbound);
        std::error_code ec;
        // The folder may be missing in the first case; where it exists it must hold no file, not
        // even a temporary one.
        if (fs::is_directory(Cache(), ec)) {
            EXPECT_TRUE(Files(Cache()).empty());
        }
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        // This removes the blocking file, or an empty folder, before the next case; the error is
        // ignored.
        fs::remove(env_.program() / "archive", ec);
    }
}

// Records are never replaced: a second record with the same name stays
// under its temporary name, and the first is kept.
TEST_F(ArchiveTest, AnExistingRecordIsNotReplaced)
{
    SmsArchiveRecord first;
    first.messageText = u"first";
    ArchiveSMS(&first, kArchiveOutbound);
    SmsArchiveRecord second;
    second.messageText = u"second";
    // Both records get the fixture's single UUID, so the second one's final name is already taken.
    ArchiveSMS(&second, kArchiveOutbound);
    fs::path final = Cache() / (std::string(kId) + ".xml");
    EXPECT_NE(ReadFile(final).find("first"), std::string::npos);
    EXPECT_TRUE(fs::exists(Cache() / (std::string(kId) + ".temp")));
    EXPECT_NE(Log().find("Couldn't move file"), std::string::npos);
}

TEST(XmlArchiverLog, OnlyTheFirstInstanceIsTheLogger)
{
    velt::testing::TempEnv env;
    // The first instance constructed registers as the logger and opens its handle. The second gets
    // a zero handle.
    CXmlArchiverLog first;
    CXmlArchiverLog second;
    EXPECT_EQ(GetXmlArchiverLogger(), &first);
    EXPECT_NE(*first.Handle(), 0u);
    EXPECT_EQ(*second.Handle(), 0u);
}

// The first record of a process may be archived by two threads at once (the
// SMS threads do): each finds the logger only with its handle open.
TEST(XmlArchiverLog, FirstUseFromTwoThreadsFindsAnOpenLog)
{
    velt::testing::TempEnv env;
    // First use only happens once per process, so the test stops if a logger is already
    // registered.
    ASSERT_EQ(GetXmlArchiverLogger(), nullptr);
    std::atomic<bool> go{false};
    DWORD seen[2] = {};
    std::vector<std::thread> threads;
    for (DWORD &handle : seen) {
        threads.emplace_back([&go, &handle] {
            // Both threads wait on the flag so their first calls to XmlArchiveLog run as close
            // together as possible.
            while (!go.load())
                std::this_thread::yield();
            DWORD *log = XmlArchiveLog();
            // A null result is recorded as 0, which fails the check below.
            handle = log ? *log : 0;
        });
    }
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_NE(seen[0], 0u);
    // Both threads must see one nonzero handle: one log is opened and shared, and no thread gets a
    // logger before its handle is set.
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(XmlArchiveText, EscapesAndSections)
{
    struct Case {
        const char16_t *value;
        std::u16string plain, cdata;
    };
    // A null value gives empty text in both forms, while an empty value still gets an empty
    // section. Each "]]>" closes the section after "]]" and reopens it before ">", so "]]>]]>"
    // becomes three sections.
    const Case cases[] = {
        {nullptr, u"", u""},
        {u"", u"", u"<![CDATA[]]>"},
        {u"a<b>&c", u"a&lt;b&gt;&amp;c", u"<![CDATA[a<b>&c]]>"},
        {u"]]>]]>", u"]]&gt;]]&gt;", u"<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {u"x\u0007y", u"xy", u"<![CDATA[xy]]>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(XmlArchivePlain(c.value), c.plain);
        EXPECT_EQ(XmlArchiveCdata(c.value), c.cdata);
    }
}

}  // namespace
