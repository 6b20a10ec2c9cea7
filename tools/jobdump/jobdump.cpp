// jobdump - print fax and SMS job files as text.
//
//   jobdump FILE...
//
// For each job: one field per line, the name and the value separated by a
// tab; then one "recipient" line per recipient (index, type, address, fax
// number, second number, the five text fields); then "body" and one
// "attachment" line per attachment with the size and SHA-256 of the stored
// file and its path. In values a tab, CR, LF and backslash are written as
// \t, \r, \n and \\, so every field stays on its line. Jobs are separated by
// an empty line. A file that is not a job prints "FILE<TAB>error N" (the
// system error), the error's text on standard error, and the exit code is
// 1; a bad command line is said on standard error with exit code 2.
#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "tools/tool_support.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Escaped - a value kept on one line.
std::string Escaped(const std::string &value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Text(const char16_t *value) { return Escaped(velt::charset::Utf16ToUtf8(value ? value : u"")); }

void Line(const char *name, const std::string &value) { std::printf("%s\t%s\n", name, value.c_str()); }

std::string Hex32(DWORD value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

// FileDigest - "size<TAB>sha256" of a stored file, or "missing".
std::string FileDigest(const char *path)
{
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return "missing\t-";
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    unsigned long long size = 0;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        EVP_DigestUpdate(ctx, buf, got);
        size += got;
    }
    std::fclose(f);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string out = std::to_string(size) + "\t";
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// InfoFields - the fields of a recipient record, tab-separated.
std::string InfoFields(const personalinfo_s &info)
{
    return Escaped(info.szFaxNumber) + "\t" + Escaped(info.szNumber2) + "\t" + Text(info.szText1) + "\t" +
           Text(info.szText2) + "\t" + Text(info.szText3) + "\t" + Text(info.szText4) + "\t" + Text(info.szText5);
}

void Dump(CFaxFrmtMessage &job)
{
    Line("file", Escaped(job.GetFilePath()));
    Line("sender", Text(job.GetSender()));
    Line("subject", Text(job.GetSubject()));
    Line("flags", Hex32(job.GetFlags()));
    Line("submissiontype", std::to_string(job.GetSubmissionType()));
    Line("priority", std::to_string(job.GetPriority()));
    Line("reporttype", std::to_string(job.GetReportType()));
    Line("reportflags", Hex32(job.GetReportFlags()));
    Line("customlong", std::to_string(job.GetCustomLong()));
    Line("customstring", Text(job.GetCustomString()));
    Line("faxline", Text(job.GetFaxLine()));
    Line("senderinfo", InfoFields(*job.GetSenderInfo()));
    Line("remotenumber", Escaped(job.GetFaxMessage()->szRemoteNumber));
    int index = 0;
    for (bool more = job.RecipFindInit(); more; ++index) {
        char16_t address[1024];
        personalinfo_s info{};
        if (!(more = job.RecipFindNext(address, 1024, &info)))
            break;
        std::string type = std::to_string(info.dwRecipType == 0 ? 1 : info.dwRecipType);
        // RecipFindNext gives the number when there is no address.
        std::string shown = Text(address);
        if (shown == Escaped(info.szFaxNumber))
            shown.clear();
        Line("recipient", std::to_string(index) + "\t" + type + "\t" + shown + "\t" + InfoFields(info));
    }
    if (const char *body = job.GetBodyFile())
        Line("body", FileDigest(body) + "\t" + Escaped(body));
    for (int i = 0; const char *attachment = job.GetAttachmentPath(i); ++i)
        Line("attachment", std::to_string(i) + "\t" + FileDigest(attachment) + "\t" + Escaped(attachment));
}

void Usage(FILE *to)
{
    std::fputs("usage: jobdump [--] FILE...\n"
               "Prints each fax or SMS job file: its fields, recipients, and the size and\n"
               "SHA-256 of its body and attachments, one tab-separated line each.\n"
               "A file that is not a job prints \"FILE<TAB>error N\" (its text on standard\n"
               "error). Exit status: 0 done, 1 a file is not a job, 2 bad command line.\n",
               to);
}

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    if (first < argc && velt::tools::IsHelp(argv[first])) {
        Usage(stdout);
        return 0;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0) {
        ++first;
    } else if (first < argc && argv[first][0] == '-' && argv[first][1]) {
        std::fprintf(stderr, "jobdump: unknown option '%s'\n", argv[first]);
        Usage(stderr);
        return 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "jobdump: no file given\n");
        Usage(stderr);
        return 2;
    }
    int rc = 0;
    for (int i = first; i < argc; ++i) {
        if (i > first)
            std::printf("\n");
        CFaxFrmtMessage job;
        if (!job.Open(argv[i])) {
            const DWORD error = GetLastError();
            std::printf("%s\terror %u\n", argv[i], static_cast<unsigned>(error));
            std::fflush(stdout);
            std::fprintf(stderr, "jobdump: %s: %s\n", argv[i], velt::tools::Win32ErrorText(error).c_str());
            rc = 1;
            continue;
        }
        Dump(job);
        job.Close();
    }
    return rc;
}
