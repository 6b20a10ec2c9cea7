// queued_file_test.cpp - the structure check of queued mail files.
#include "platform/mailclient/queued_file.h"

#include "platform/testing/temp_env.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace mailclient;

namespace {

// Every call truncates and rewrites the same f.queued, so each case loads only its own bytes.
std::string Write(const velt::testing::TempEnv &env, const std::string &data)
{
    std::string path = (env.root() / "f.queued").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    return path;
}

// SendData hands the message to the callback in chunks. Each chunk is appended here and the
// callback returns 0, and SendData itself is expected to return 0.
std::string DataOf(QueuedFile &file)
{
    std::string data;
    EXPECT_EQ(0, file.SendData([&](const char *p, size_t n) {
        data.append(p, n);
        return 0;
    }));
    return data;
}

// The envelope in CR LF lines: one sender, two recipients and DATA. The tests append the message
// and the final dot line.
const std::string kEnvelope = "MAIL FROM:<s@x>\r\nRCPT TO:<a@y>\r\nRCPT TO:<b@y>\r\nDATA\r\n";

}  // namespace

// A file that loads yields the envelope's sender and recipients in order. SendData gives back
// everything after DATA unchanged, including doubled dots and the final dot line. The 600000-byte
// and 300000-byte lines make the data span several reads.
TEST(QueuedFile, AcceptsWellFormedFilesAndSendsTheDataAsStored)
{
    velt::testing::TempEnv env;
    struct Case {
        std::string message;
    } cases[] = {
        {"Subject: x\r\n\r\n..stuffed\r\nbody"},
        {""},                             // an empty message is one empty line
        {std::string(600000, 'z')},       // larger than one read
        {"a\r\n" + std::string(300000, 'y') + "\r\n..\r\n.x"},
    };
    for (const auto &c : cases) {
        QueuedFile file;
        ASSERT_TRUE(file.Load(Write(env, kEnvelope + c.message + "\r\n.\r\n"))) << file.Error();
        EXPECT_EQ("s@x", file.Sender());
        EXPECT_EQ((std::vector<std::string>{"a@y", "b@y"}), file.Recipients());
        EXPECT_EQ(c.message + "\r\n.\r\n", DataOf(file));
    }
}

// Every case must fail Load and leave a non-empty Error. A lone dot line inside the body, ended by
// CR LF or by a bare LF, would end DATA early. The line after it would then go out as a command.
// The other cases break the envelope or leave out the final dot.
TEST(QueuedFile, RefusesMalformedFiles)
{
    velt::testing::TempEnv env;
    struct Case {
        const char *why;
        std::string data;
    } cases[] = {
        {"no final dot", kEnvelope + "body\r\n"},
        {"final dot without CR LF before", kEnvelope + "body.\r\n"},
        {"lone dot inside", kEnvelope + "a\r\n.\r\nRCPT TO:<evil@x>\r\n.\r\n"},
        {"lone dot with LF inside", kEnvelope + "a\n.\nb\r\n.\r\n"},
        {"lone dot first", kEnvelope + ".\r\nb\r\n.\r\n"},
        {"lone dot deep in a large file", kEnvelope + std::string(300000, 'q') + "\r\n.\r\nx\r\n.\r\n"},
        {"no recipient", "MAIL FROM:<s@x>\r\nDATA\r\nb\r\n.\r\n"},
        {"empty recipient", "MAIL FROM:<s@x>\r\nRCPT TO:<>\r\nDATA\r\nb\r\n.\r\n"},
        {"no MAIL FROM", "RCPT TO:<a@y>\r\nDATA\r\nb\r\n.\r\n"},
        {"unsafe recipient", "MAIL FROM:<s@x>\r\nRCPT TO:<a\x01@y>\r\nDATA\r\nb\r\n.\r\n"},
        {"extra command", "MAIL FROM:<s@x>\r\nRCPT TO:<a@y>\r\nRSET\r\nDATA\r\nb\r\n.\r\n"},
        {"bare LF envelope", "MAIL FROM:<s@x>\nRCPT TO:<a@y>\nDATA\nb\r\n.\r\n"},
        {"envelope only", "MAIL FROM:<s@x>\r\nRCPT TO:<a@y>\r\nDATA\r\n"},
        {"empty file", ""},
    };
    for (const auto &c : cases) {
        QueuedFile file;
        EXPECT_FALSE(file.Load(Write(env, c.data))) << c.why;
        EXPECT_FALSE(file.Error().empty()) << c.why;
    }
    // A missing file also fails Load. Its Error text is not checked here.
    QueuedFile missing;
    EXPECT_FALSE(missing.Load((env.root() / "none.queued").string()));
}

// A lone dot line found wherever it lies against the pieces a file is read
// and checked in (every 256 KB, and files above 8 MB are read piecewise),
// and dot lines that are not lone passed at the same places.
TEST(QueuedFile, FindsLoneDotsAtEveryPieceBoundary)
{
    velt::testing::TempEnv env;
    const size_t kPiece = 256 * 1024;
    // 600000 bytes crosses the piece boundaries at 256 KB and 512 KB. 9u << 20 is 9437184 bytes,
    // which is above 8 MB and so is read piecewise, and it is tested only at its first boundary.
    for (size_t total : {size_t(600000), size_t(9u << 20)}) {
        for (size_t at : {kPiece, 2 * kPiece}) {
            if (total > 600000 && at > kPiece)
                continue;  // one boundary of a large file shows the piecewise check
            // Shifts from -3 to 3 put the dot just before, on and just after the boundary.
            for (int shift = -3; shift <= 3; ++shift) {
                size_t dot = at + size_t(shift);  // offset of the dot in the message
                for (const char *line : {".\r\n", ".\n", ".x\r\n", "..\r\n", ".\r.\r\n"}) {
                    std::string message(total, 'q');
                    std::string text = std::string("\n") + line;
                    // The newline lands at offset dot - 1, so the dot starts a line at offset dot.
                    // For example, a boundary at 262144 with shift -3 puts the newline at 262140
                    // and the dot at 262141. The replacement only overwrites q bytes, so the
                    // message stays total bytes long.
                    message.replace(dot - 1, text.size(), text);
                    // Only a dot followed directly by its line end is lone. A file with ".x", ".."
                    // or ".\r." lines must still load.
                    bool lone = line == std::string(".\r\n") || line == std::string(".\n");
                    QueuedFile file;
                    EXPECT_EQ(!lone, file.Load(Write(env, kEnvelope + message + "\r\n.\r\n")))
                        << "size " << total << ", dot at " << dot << ", line " << line;
                }
            }
        }
    }
}
