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
// fails to load prints one line "FILE<TAB>error 0x........" and the exit
// code is 1.
//
// With --rounds N (the benchmark form) every file is loaded N times and
// every leaf decoded and digested; one line "SECONDS LEAVES FAILURES
// DIGEST" follows, where DIGEST is the SHA-256 of the lines "content type
// (lower case)<TAB>file name<TAB>size<TAB>SHA-256" of the leaves of the
// last round, the form the benchmark's second reader prints too.
#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

const char kUsage[] = "usage: mimedump [--lf] FILE...\n       mimedump [--lf] --rounds N FILE...\n";

int main(int argc, char **argv)
{
    int first = 1;
    int rounds = 0;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        std::string option = argv[first];
        if (option == "--lf") {
            g_lf = true;
        } else if (option == "--rounds" && first + 1 < argc && std::atoi(argv[first + 1]) > 0) {
            rounds = std::atoi(argv[++first]);
        } else if (option == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            std::fprintf(stderr, "mimedump: unknown option %s\n%s", argv[first], kUsage);
            return 2;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::u16string temp = CUtils::A2U(velt::platform::ProgramFolder() + "/temp");
    CUtils *utils = nullptr;
    HRESULT hr = InitMimeLib(temp.c_str(), &utils);
    if (FAILED(hr)) {
        // The program's folder may not be writable: bodies spill to /tmp.
        hr = InitMimeLib(u"/tmp", &utils);
    }
    if (FAILED(hr)) {
        std::printf("mimedump\terror 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    int status = 0;
    if (rounds > 0) {
        status = Bench(utils, rounds, argv + first, argc - first);
        UninitMimeLib(utils);
        return status;
    }
    for (int i = first; i < argc; ++i) {
        if (argc - first > 1)
            std::printf("# %s\n", argv[i]);
        CMimeMessage *m = nullptr;
        CreateMimeMessage(&m, utils);
        hr = Load(m, argv[i]);
        if (FAILED(hr)) {
            std::printf("%s\terror 0x%08X\n", argv[i], static_cast<unsigned>(hr));
            status = 1;
        } else {
            Dump(m, 0);
        }
        DeleteMimeMessage(m);
    }
    UninitMimeLib(utils);
    return status;
}
