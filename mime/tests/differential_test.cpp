// Differential test: mimedump and a second, independent reader (GMime 3,
// through gmime_dump of this folder) read the same mail, the e-mail test
// data of Debian's Python test suite and generated mail with the cases that
// mail from the field holds, and must agree on every leaf part: content
// type, file name, size and SHA-256 of the decoded content (line ends of
// text made LF on both sides). The differences that are meant are listed
// with their reason; a listed file that stops differing fails too, so the
// list stays true.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";

std::string Run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        out.push_back(s.substr(start, end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

using Leaves = std::map<std::string, std::string>;  // file name -> its leaf lines

// OursLeaves - mimedump's leaf lines as "type<TAB>name<TAB>size<TAB>sha256";
// a file that fails to load (its "mimedump: FILE: ..." line on standard
// error, read here after its "# FILE" line) reads "error".
Leaves OursLeaves(const std::string &output)
{
    Leaves out;
    std::string file;
    for (const std::string &line : Split(output, '\n')) {
        if (line.rfind("# ", 0) == 0) {
            file = fs::path(line.substr(2)).filename().string();
            out[file];
            continue;
        }
        if (line.rfind("mimedump: ", 0) == 0) {
            out[file] = "error\n";
            continue;
        }
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() == 7) {
            std::transform(f[1].begin(), f[1].end(), f[1].begin(), ::tolower);
            out[file] += f[1] + "\t" + f[4] + "\t" + f[5] + "\t" + f[6] + "\n";
        }
    }
    return out;
}

// TheirsLeaves - gmime_dump's lines, already in that form.
Leaves TheirsLeaves(const std::string &output)
{
    Leaves out;
    std::string file;
    for (const std::string &line : Split(output, '\n')) {
        if (line.rfind("# ", 0) == 0) {
            size_t tab = line.find('\t');
            file = fs::path(line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2)).filename().string();
            if (tab != std::string::npos)
                out[file] = "error\n";
            else
                out[file];
        } else if (!line.empty()) {
            out[file] += line + "\n";
        }
    }
    return out;
}

// Compare - run both readers over the files and check every file: equal
// leaves, or a difference that the list names.
void Compare(const std::vector<std::string> &files, const std::map<std::string, std::string> &meant)
{
    std::string args;
    for (const std::string &f : files)
        args += " '" + f + "'";
    const std::string build = VELT_BUILD_DIR;
    Leaves ours = OursLeaves(Run(build + "/tools/mimedump --lf" + args + " 2>&1"));
    Leaves theirs = TheirsLeaves(Run(build + "/tests/gmime_dump --lf" + args));
    for (const std::string &path : files) {
        std::string name = fs::path(path).filename().string();
        ASSERT_TRUE(ours.count(name)) << name << ": mimedump printed nothing for it";
        ASSERT_TRUE(theirs.count(name)) << name << ": gmime_dump printed nothing for it";
        EXPECT_NE(ours[name], "error\n") << name;
        auto m = meant.find(name);
        if (m == meant.end())
            EXPECT_EQ(ours[name], theirs[name]) << name << " (ours first, GMime's second)";
        else
            EXPECT_NE(ours[name], theirs[name]) << name << " no longer differs; the listed reason was: " << m->second;
    }
}

std::vector<std::string> FilesIn(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool HaveGMimeDump()
{
    return fs::exists(std::string(VELT_BUILD_DIR) + "/tests/gmime_dump");
}

}  // namespace

TEST(DifferentialWithGMime, PythonTestSuiteMail)
{
    if (!fs::is_directory(kCorpus) || !HaveGMimeDump())
        GTEST_SKIP() << "libpython3.11-testsuite or libgmime-3.0-dev is not installed";
    const std::map<std::string, std::string> meant = {
        // Parts of a multipart/digest without a Content-Type are text/plain
        // here, as every part without one; GMime reads them as attached
        // messages and shows the message inside.
        {"msg_02.txt", "digest parts without Content-Type are text/plain"},
        {"msg_30.txt", "digest parts without Content-Type are text/plain"},
        {"msg_34.txt", "digest parts without Content-Type are text/plain"},
        // A media type without subtype ("text") is kept as it stands; GMime
        // makes it application/octet-stream.
        {"msg_14.txt", "a media type without subtype is kept"},
        // A multipart whose boundary is missing, cut or never comes is read
        // as one text/plain part holding its body, so nothing is lost; GMime
        // gives a multipart without parts (msg_42: the attached message).
        {"msg_17.txt", "a multipart whose boundary never comes is text/plain"},
        {"msg_25.txt", "a multipart with a cut boundary parameter is text/plain"},
        {"msg_31.txt", "a multipart whose boundary never comes is text/plain"},
        {"msg_41.txt", "a multipart without boundary parameter is text/plain"},
        {"msg_42.txt", "a multipart whose only boundary line closes it is text/plain"},
        // A file that begins with a line that is no field: the line starts
        // the body (as Python's reader has it); GMime fails to read the file.
        {"msg_19.txt", "a message without header block is all body"},
        // The header block ends at the first line that is no field, which
        // starts the body; GMime skips such lines and reads on as header.
        {"msg_35.txt", "a line that is no field starts the body"},
        // A boundary line followed by blanks is a boundary line (the padding
        // that RFC 2046 allows there); GMime takes it for body text.
        {"msg_38.txt", "boundary lines with trailing blanks are boundaries"},
        // Base64 of 3 characters without padding decodes its partial group
        // (2 bytes); GMime drops the group.
        {"msg_39.txt", "an unpadded last Base64 group is decoded"},
    };
    std::vector<std::string> files = FilesIn(kCorpus, "msg_");
    ASSERT_GT(files.size(), 40u);
    Compare(files, meant);
}

TEST(DifferentialWithGMime, GeneratedMail)
{
    if (!HaveGMimeDump())
        GTEST_SKIP() << "libgmime-3.0-dev is not installed";
    char folder[] = "/tmp/mime-differential-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string script = std::string(VELT_SOURCE_DIR) + "/mime/tests/data/differential_mail.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + folder).c_str()), 0);
    const std::map<std::string, std::string> meant = {
        // A lone CR ends a line here as LF and CR LF do (mail from old
        // systems); GMime reads the whole file as one header line.
        {"text_final_line_break_cr.eml", "lone CR line ends are line ends"},
        {"large_bodies_cr.eml", "lone CR line ends are line ends"},
        // An unpadded last group of 2 or 3 characters gives its 1 or 2
        // bytes (as Python's reader has it); GMime drops them.
        {"base64_QUJDRA.eml", "an unpadded last Base64 group is decoded"},
        {"base64_QUJDREU.eml", "an unpadded last Base64 group is decoded"},
        {"base64_QUJD_RA.eml", "an unpadded last Base64 group is decoded"},
        {"base64_QU_JD_RA.eml", "an unpadded last Base64 group is decoded"},
        // An encoded word inside a word of text is text (RFC 2047); GMime
        // decodes it.
        {"encoded_word_glued_file_name.eml", "an encoded word inside a word is text"},
        // The first line that is no field starts the body (as Python's
        // reader has it); GMime skips it and reads on as header.
        {"header_without_empty_line.eml", "a line that is no field starts the body"},
        {"header_without_empty_line_multipart.eml", "a line that is no field starts the body"},
        // A delimiter followed by text is a boundary line when none matches
        // the line exactly (RFC 2046 compares the start of the line); GMime,
        // as Python's reader, takes it for body text, and decodes the
        // epilogue into the last part.
        {"boundary_close_then_text.eml", "a closing line with text after it closes"},
        {"boundary_separator_then_text.eml", "a separator with text after blanks separates"},
    };
    std::vector<std::string> files = FilesIn(folder, "");
    ASSERT_GT(files.size(), 20u);
    Compare(files, meant);
    fs::remove_all(folder);
}
