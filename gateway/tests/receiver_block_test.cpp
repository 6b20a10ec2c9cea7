// Tests of the leading "x-receiver" block of a drop file, read from the
// file's lines: where it ends (another field, a line that is no field, the
// empty line, a continuation line), line ends of every kind, a mailbox
// postmark, and input fed in pieces cut anywhere.
#include "gateway/receiver_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// BlockOf feeds the text in pieces of the given size and stops early once Feed returns false,
// meaning the reader wants no more; Finish then closes a last line that has no line end.
ReceiverBlock BlockOf(const std::string &text, size_t piece)
{
    ReceiverBlockReader reader;
    for (size_t at = 0; at < text.size(); at += piece)
        if (!reader.Feed(std::string_view(text).substr(at, piece)))
            break;
    reader.Finish();
    return reader.Block();
}

// A "From " postmark is skipped only as the very first line, together with its continuation line;
// a later "From " line ends the block.
TEST(ReceiverBlock, EndsAtTheFirstLineThatIsNotAnXReceiverField)
{
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> values;
        // cut is true only where a continuation line follows an x-receiver line; a continuation as
        // the first line gives no values and no cut.
        bool cut;
    } cases[] = {
        {"one line", "x-receiver: <a@fax>\r\nFrom: b@x\r\n\r\nbody", {"<a@fax>"}, false},
        {"several, any case, a tab or no blank",
         "x-receiver: <a@fax>\r\nX-RECEIVER:\t<b@fax>\r\nX-Receiver:<c@fax>\r\n\r\n",
         {"<a@fax>", "<b@fax>", "<c@fax>"}, false},
        {"none", "From: b@x\r\nx-receiver: <a@fax>\r\n\r\n", {}, false},
        {"a continuation line ends it", "x-receiver: <a@fax>\r\n X-Receiver: <+4990011004@fax>\r\n\r\n", {"<a@fax>"},
         true},
        {"a tab continuation, then another x-receiver line",
         "x-receiver: <a@fax>\r\n\t,<+4990011004@fax>\r\nx-receiver: <+4990011005@fax>\r\n", {"<a@fax>"}, true},
        {"a continuation as the first line", " X-Receiver: <+4990011004@fax>\r\nx-receiver: <a@fax>\r\n", {}, false},
        {"LF line ends", "x-receiver: <a@fax>\nx-receiver: <b@fax>\n\tmore\n", {"<a@fax>", "<b@fax>"}, true},
        {"a lone CR ends a line", "x-receiver: <a@fax>\r x-receiver: <b@fax>\r\n", {"<a@fax>"}, true},
        {"the empty line", "x-receiver: <a@fax>\r\n\r\n x-receiver: <b@fax>\r\n", {"<a@fax>"}, false},
        {"a blank before the colon is no field", "x-receiver : <a@fax>\r\n", {}, false},
        {"no line end at the end", "x-receiver: <a@fax>", {"<a@fax>"}, false},
        {"a mailbox postmark first", "From eve@x Sat Dec 12 10:00:00 2026\r\n continued\r\nx-receiver: <a@fax>\r\n",
         {"<a@fax>"}, false},
        {"a postmark later is no postmark", "x-receiver: <a@fax>\r\nFrom eve@x\r\nx-receiver: <b@fax>\r\n",
         {"<a@fax>"}, false},
    };
    for (const Case &c : cases) {
        // A piece size of text.size() + 1 feeds the text whole, while sizes 1, 2 and 7 split CR LF
        // pairs and field names across Feed calls, and every size must give the same block.
        for (size_t piece : {size_t(1), size_t(2), size_t(7), c.text.size() + 1}) {
            ReceiverBlock block = BlockOf(c.text, piece);
            EXPECT_EQ(block.values, c.values) << c.what << ", pieces of " << piece;
            EXPECT_EQ(block.cut, c.cut) << c.what << ", pieces of " << piece;
        }
    }
}

}  // namespace
