// Tests of the fax archive record: its elements per direction, the
// attachment copies and their names, and a copy that fails.
#include "gateway/tests/xml_archive_test_support.h"
#include "gateway/xml_archive_fax.h"
#include "platform/files/text_convert.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using archivetest::kId;
using archivetest::Names;
using archivetest::ReadFile;

// FaxArchiveTest - one attachment file to copy.
class FaxArchiveTest : public archivetest::ArchiveFixture {
protected:
    // The fixture's local time for these records: SYSTEMTIME fields run year, month, day of week,
    // day, hour, minute, second, millisecond, so process_date prints 23:05:01 and the day-of-week
    // field never shows.
    FaxArchiveTest() : ArchiveFixture(SYSTEMTIME{2026, 12, 6, 12, 23, 5, 1, 0}) {}
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        // The attachment source sits in the temp root, outside the archive, with known bytes so
        // the copy can be compared byte for byte.
        std::ofstream(env_.root() / "page.tif", std::ios::binary) << "TIFF bytes";
        // The record borrows the pointer returned by c_str, so this member must outlive each
        // ArchiveFax call; keeping it as a fixture field does that.
        source_ = velt::platform::Utf16FromUtf8((env_.root() / "page.tif").string());
    }

    std::u16string source_;
};

TEST_F(FaxArchiveTest, OutboundRecordInItsExactBytesWithTheAttachmentCopy)
{
    // The list ends with a null pointer. attachCount says 2, yet only one file is copied and one
    // attachment element written, while attach_count still prints the count as given.
    const char16_t *attachments[] = {source_.c_str(), nullptr};
    FaxArchiveRecord r;
    r.idText = u"job7";
    // Angle brackets in the fax name pass unchanged inside CDATA, while the ampersand in
    // wsapiJobId is escaped as plain text, so one record checks both text forms.
    r.faxName = u"fax <1>";
    r.pagesTransferred = 2;
    r.attachCount = 2;  // the empty entry ends the list
    r.attachments = attachments;
    r.statusCode = 1;
    r.info = u"ok";
    r.subject = u"s";
    r.wsapiJobId = u"w&1";
    ArchiveFax(&r, kArchiveOutbound);

    // The copy name is idText, an underscore and the source's stem "page"; with no alternative
    // format set the extension is .fax.
    std::string copy = "job7_page.fax";
    // The cache holds exactly the copy and the record named by the fixture's UUID, so no temporary
    // file is left behind.
    EXPECT_EQ(Names(Cache()), (std::set<std::string>{copy, std::string(kId) + ".xml"}));
    EXPECT_EQ(ReadFile(Cache() / copy), "TIFF bytes");
    // The path element names the copy in the cache, not the source file.
    std::string path = (Cache() / copy).string();
    // Expected bytes: a UTF-8 byte-order mark, CR LF line ends and tab indents. Numeric fields
    // left unset print 0, and unset texts print as empty elements with no CDATA.
    std::string expected = std::string("\xEF\xBB\xBF") +
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           "<cached_data>\r\n"
                           "<item type=\"fax\" direction=\"OUT\" version=\"1\">\r\n"
                           "\t<id>" + kId + "</id>\r\n"
                           "\t<process_date>12/12/2026 23:05:01</process_date>\r\n"
                           "\t<host_name><![CDATA[HOST1]]></host_name>\r\n"
                           "\t<fax_name><![CDATA[fax <1>]]></fax_name>\r\n"
                           "\t<pages_transferred>2</pages_transferred>\r\n"
                           "\t<attach_count>2</attach_count>\r\n"
                           "\t<call_duration>0</call_duration>\r\n"
                           "\t<resolution>0</resolution>\r\n"
                           "\t<speed>0</speed>\r\n"
                           "\t<line>0</line>\r\n"
                           "\t<line_type>0</line_type>\r\n"
                           "\t<status_code>1</status_code>\r\n"
                           "\t<info><![CDATA[ok]]></info>\r\n"
                           "\t<attachments>\r\n"
                           "\t\t<attachment>\r\n"
                           "\t\t\t<name><![CDATA[" + copy + "]]></name>\r\n"
                           "\t\t\t<path><![CDATA[" + path + "]]></path>\r\n"
                           "\t\t</attachment>\r\n"
                           "\t</attachments>\r\n"
                           "\t<called_csid></called_csid>\r\n"
                           "\t<caller_email></caller_email>\r\n"
                           "\t<caller_name></caller_name>\r\n"
                           "\t<called_name></called_name>\r\n"
                           "\t<called_company></called_company>\r\n"
                           "\t<called_number></called_number>\r\n"
                           "\t<full_subject></full_subject>\r\n"
                           "\t<subject><![CDATA[s]]></subject>\r\n"
                           "\t<submission_type>0</submission_type>\r\n"
                           "\t<attempts>0</attempts>\r\n"
                           "\t<billing_code></billing_code>\r\n"
                           "\t<fax_pages>0</fax_pages>\r\n"
                           "\t<total_pages>0</total_pages>\r\n"
                           "\t<sender_clip></sender_clip>\r\n"
                           "\t<wsapi_jobid>w&amp;1</wsapi_jobid>\r\n"
                           "</item>\r\n"
                           "</cached_data>\r\n";
    EXPECT_EQ(ReadFile(Cache() / (std::string(kId) + ".xml")), expected);
}

TEST_F(FaxArchiveTest, ElementsPerDirectionAndCopyNames)
{
    struct Case {
        const char *name;
        int direction;
        BOOL alternative;
        LONG format;
        const char16_t *idText;
        const char *copy;
        const char *lastElement;
        size_t elements;
    };
    // Worked names: "a/b" becomes "a_b", while a null id or ".." falls back to the UUID text. The
    // extension follows the format: PDF gives .pdf, G4 .tif4, G3 .tif3. Element counts follow the
    // direction: inbound stops at subject (22), outbound runs to wsapi_jobid (29), and any other
    // direction stops at attachments (14).
    const Case cases[] = {
        {"inbound", kArchiveInbound, FALSE, 0, u"in1", "in1_page.fax", "subject", 22},
        {"outbound as pdf", kArchiveOutbound, TRUE, kFaxFormatPdf, u"a/b", "a_b_page.pdf", "wsapi_jobid", 29},
        {"other direction, G4", 5, TRUE, kFaxFormatTiffG4, nullptr, "0123abcd-4567-89ef-0123-456789abcdef_page.tif4",
         "attachments", 14},
        {"G3", kArchiveInbound, TRUE, kFaxFormatTiffG3, u"..", "0123abcd-4567-89ef-0123-456789abcdef_page.tif3",
         "subject", 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes a record with the same UUID name, so the whole archive is cleared
        // first; otherwise the earlier record would stay and the new one would not replace it.
        fs::remove_all(env_.program() / "archive");
        // This list has no null terminator; attachCount of 1 alone bounds it.
        const char16_t *attachments[] = {source_.c_str()};
        FaxArchiveRecord r;
        r.idText = c.idText;
        r.attachCount = 1;
        r.attachments = attachments;
        r.alternativeFormat = c.alternative;
        r.alternativeFormatType = c.format;
        ArchiveFax(&r, c.direction);
        EXPECT_EQ(Names(Cache()).count(c.copy), 1u);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((Cache() / (std::string(kId) + ".xml")).c_str()));
        pugi::xml_node item = doc.child("cached_data").child("item");
        size_t count = 0;
        // Only element children are counted, so text or whitespace nodes between elements do not
        // change the total.
        for (pugi::xml_node n : item.children())
            count += n.type() == pugi::node_element;
        EXPECT_EQ(count, c.elements);
        EXPECT_STREQ(item.last_child().name(), c.lastElement);
    }
}

TEST_F(FaxArchiveTest, AFailedCopyLeavesNeitherRecordNorCopies)
{
    std::u16string missing = velt::platform::Utf16FromUtf8((env_.root() / "missing.tif").string());
    // The first attachment copies fine and the second is never created, so the test shows that the
    // earlier copy is removed as well and no record is written.
    const char16_t *attachments[] = {source_.c_str(), missing.c_str()};
    FaxArchiveRecord r;
    r.idText = u"j";
    r.attachCount = 2;
    r.attachments = attachments;
    ArchiveFax(&r, kArchiveInbound);
    // Names is empty both when the cache folder is absent and when it is empty, so either outcome
    // passes.
    EXPECT_TRUE(Names(Cache()).empty());
    EXPECT_NE(ReadFile(env_.program() / "logs" / "xmlarchiver.csv").find("failed to copy attachment"),
              std::string::npos);
}

}  // namespace
