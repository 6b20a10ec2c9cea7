// mimedump - show how the MIME library sees messages.
//
//   mimedump [--lf] FILE...
//   mimedump [--lf] --rounds N FILE...
//
// For each file: one line per part of its tree, depth first, tab-separated:
// depth, content type, charset, disposition, file name, and for a leaf the
// size and SHA-256 of its content after transfer decoding (the bytes,
// before any charset conversion). An attached message shows its own parts
// below it. With --lf, the line ends (CR LF and lone CR) of every leaf that
// is not Base64 or uuencoded are counted and digested as LF, so the result
// compares with readers that keep the line ends of the file. A file that
// fails to load prints one line "mimedump: FILE: <system text> [0x........]"
// on standard error, the others are still shown, and the exit code is 1.
// Bodies that spill to disk go to a private folder under TMPDIR (else /tmp),
// removed at the end, so a dump leaves nothing behind. --help lists the
// columns.
//
// With --rounds N (the benchmark form) every file is loaded N times and
// every leaf decoded and digested; one line "SECONDS LEAVES FAILURES
// DIGEST" follows, where DIGEST is the SHA-256 of the lines "content type
// (lower case)<TAB>file name<TAB>size<TAB>SHA-256" of the leaves of the
// last round, the form the benchmark's second reader prints too.
#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "tools/tool_support.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

bool g_lf = false;

// Finish - the hexadecimal digest of ctx, which is freed.
std::string Finish(EVP_MD_CTX *ctx)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        hex.push_back(digits[md[i] >> 4]);
        hex.push_back(digits[md[i] & 15]);
    }
    return hex;
}

// ToLF - the bytes with CR LF and lone CR made LF, in place; *cr remembers
// a CR at the end of the previous piece. Returns the new length.
size_t ToLF(char *p, size_t n, bool *cr)
{
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (*cr) {
            *cr = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r') {
            *cr = true;
            c = '\n';
        }
        p[out++] = c;
    }
    return out;
}

// Digest - size and SHA-256 of a body, line ends made LF when asked.
void Digest(IStream *body, bool lf, unsigned long long *size, std::string *hex)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    *size = 0;
    char buf[65536];
    bool cr = false;
    for (;;) {
        ULONG got = 0;
        if (FAILED(body->Read(buf, sizeof(buf), &got)) || got == 0)
            break;
        size_t n = lf ? ToLF(buf, got, &cr) : got;
        EVP_DigestUpdate(ctx, buf, n);
        *size += n;
    }
    *hex = Finish(ctx);
}

// Field - the text with tabs and line breaks made blanks, so one part stays
// one line.
std::string Field(std::string s)
{
    for (char &c : s)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return s;
}

// LeafDigest - size and SHA-256 of a leaf's content.
void LeafDigest(CMimeEntity *e, unsigned long long *size, std::string *hex)
{
    ComPtr<IStream> body;
    *size = 0;
    hex->clear();
    CMimeEntity::TransferEncoding enc = e->GetTransferEncoding();
    bool lf = g_lf && enc != CMimeEntity::TransferEncoding::Base64 && enc != CMimeEntity::TransferEncoding::UU;
    if (e->GetBodyStream(body.Receive()) == S_OK)
        Digest(body.Get(), lf, size, hex);
}

bool IsLeaf(CMimeEntity *e) { return !e->IsMultipart() && e->ChildCount() == 0; }

std::string FileName(CMimeEntity *e)
{
    const WCHAR *name = e->GetFileName();
    return Field(name ? CUtils::U2A(name) : "");
}

void Dump(CMimeEntity *e, int depth)
{
    std::string disposition;
    if (CHeaderField *cd = e->FindHeader("Content-Disposition")) {
        std::string v = cd->GetValueA();
        disposition = std::string(mimetext::Trim(v.substr(0, v.find(';'))));
    }
    const char *charset = e->GetCharset();
    std::printf("%d\t%s\t%s\t%s\t%s", depth, Field(e->GetContentType()).c_str(), Field(charset ? charset : "").c_str(),
                Field(disposition).c_str(), FileName(e).c_str());
    if (!IsLeaf(e)) {
        std::printf("\n");
        for (size_t i = 0; i < e->ChildCount(); ++i)
            Dump(e->GetChild(i), depth + 1);
        return;
    }
    unsigned long long size = 0;
    std::string hex;
    LeafDigest(e, &size, &hex);
    std::printf("\t%llu\t%s\n", size, hex.c_str());
}

// Leaves - the benchmark's leaf lines into summary; returns their number.
long Leaves(CMimeEntity *e, EVP_MD_CTX *summary)
{
    if (!IsLeaf(e)) {
        long n = 0;
        for (size_t i = 0; i < e->ChildCount(); ++i)
            n += Leaves(e->GetChild(i), summary);
        return n;
    }
    unsigned long long size = 0;
    std::string hex;
    LeafDigest(e, &size, &hex);
    std::string type = e->GetContentType();
    for (char &c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string line = Field(type) + "\t" + FileName(e) + "\t" + std::to_string(size) + "\t" + hex + "\n";
    EVP_DigestUpdate(summary, line.data(), line.size());
    return 1;
}

// Load - parse one file into m; S_OK or the failure.
HRESULT Load(CMimeMessage *m, const char *path)
{
    // The file is only read; others may go on reading and writing it.
    CStreamOnFileWithOffset file;
    HRESULT hr = file.OpenFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (SUCCEEDED(hr))
        hr = m->LoadFromStream(&file);
    return hr;
}

// Bench - the benchmark form; returns the exit code.
int Bench(CUtils *utils, int rounds, char **files, int count)
{
    long leaves = 0, failures = 0;
    std::string digest;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        EVP_MD_CTX *summary = EVP_MD_CTX_new();
        EVP_DigestInit_ex(summary, EVP_sha256(), nullptr);
        leaves = failures = 0;
        for (int i = 0; i < count; ++i) {
            CMimeMessage *m = nullptr;
            CreateMimeMessage(&m, utils);
            if (SUCCEEDED(Load(m, files[i])))
                leaves += Leaves(m, summary);
            else
                ++failures;
            DeleteMimeMessage(m);
        }
        digest = Finish(summary);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %ld %ld %s\n", took.count(), leaves, failures, digest.c_str());
    return failures ? 1 : 0;
}

// DumpFiles - the dump form; returns the exit code.
int DumpFiles(CUtils *utils, char **files, int count)
{
    int status = 0;
    for (int i = 0; i < count; ++i) {
        if (count > 1)
            std::printf("# %s\n", files[i]);
        CMimeMessage *m = nullptr;
        CreateMimeMessage(&m, utils);
        HRESULT hr = Load(m, files[i]);
        if (FAILED(hr)) {
            std::fflush(stdout);
            std::fprintf(stderr, "mimedump: %s: %s\n", files[i], velt::tools::HresultText(hr).c_str());
            status = 1;
        } else {
            Dump(m, 0);
        }
        DeleteMimeMessage(m);
    }
    return status;
}

// PrivateTemp - a new folder for spilled bodies, or empty when none can be made.
std::string PrivateTemp()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mimedump.XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

const char kUsage[] =
    "usage: mimedump [--lf] FILE...\n"
    "       mimedump [--lf] --rounds N FILE...\n"
    "\n"
    "Shows how the MIME library reads each message: one line per part, depth\n"
    "first, with these tab-separated columns:\n"
    "  depth         0 for the message, 1 for its parts, and so on\n"
    "  content type  e.g. text/plain, multipart/mixed\n"
    "  charset       the charset parameter, empty when none\n"
    "  disposition   inline, attachment or empty\n"
    "  file name     the part's file name, empty when none\n"
    "  size          (leaf parts) bytes of the content after transfer decoding\n"
    "  sha256        (leaf parts) SHA-256 of those bytes, before any charset conversion\n"
    "An attached message shows its own parts below it. With more than one FILE,\n"
    "each file's lines follow a line \"# FILE\".\n"
    "\n"
    "  --lf          count and digest the line ends of leaves that are not\n"
    "                Base64 or uuencoded as LF (CR LF and lone CR alike)\n"
    "  --rounds N    the benchmark form: load every file N times, then print\n"
    "                one line \"SECONDS LEAVES FAILURES DIGEST\"\n"
    "\n"
    "A file that cannot be read is reported on standard error and the exit\n"
    "status is 1; 2 for a bad command line.\n";

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    int rounds = 0;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        std::string option = argv[first];
        if (option == "--lf") {
            g_lf = true;
        } else if (option == "--rounds") {
            char *end = nullptr;
            const long n = first + 1 < argc ? std::strtol(argv[first + 1], &end, 10) : 0;
            if (n < 1 || n > 1000000 || *end) {
                std::fprintf(stderr, "mimedump: --rounds takes a number from 1 to 1000000, not '%s'\n%s",
                             first + 1 < argc ? argv[first + 1] : "", kUsage);
                return 2;
            }
            rounds = int(n);
            ++first;
        } else if (velt::tools::IsHelp(option.c_str())) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "mimedump: unknown option '%s'\n%s", argv[first], kUsage);
            return 2;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "mimedump: no file given\n%s", kUsage);
        return 2;
    }
    velt::tools::UseMtaFolders();
    std::string temp = PrivateTemp();
    if (temp.empty()) {
        std::fprintf(stderr, "mimedump: cannot make a temporary folder: %s\n",
                     velt::tools::Win32ErrorText(Win32ErrorFromErrno(errno)).c_str());
        return 1;
    }
    CUtils *utils = nullptr;
    HRESULT hr = InitMimeLib(CUtils::A2U(temp).c_str(), &utils);
    int status = 1;
    if (FAILED(hr)) {
        utils = nullptr;
        std::fprintf(stderr, "mimedump: the MIME library does not start: %s\n", velt::tools::HresultText(hr).c_str());
    } else if (rounds > 0) {
        status = Bench(utils, rounds, argv + first, argc - first);
    } else {
        status = DumpFiles(utils, argv + first, argc - first);
    }
    if (utils)
        UninitMimeLib(utils);
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
    return status;
}
