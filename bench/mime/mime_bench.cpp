// mime_bench - load messages with the MIME library and write every decoded
// leaf body to a file; prints the seconds taken.
//   mime_bench OUTDIR ROUNDS FILE...
#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "platform/files/fileapi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Part counter shared by all messages and rounds; modulo 64 the names cycle through part0 to
// part63, as in gmime_bench.
static int written = 0;

// Recurses depth first into the children of each multipart; a leaf whose body stream opens with
// S_OK is copied in reads of 64 KiB into the next part file.
static void Walk(CMimeEntity *e, const std::string &outdir)
{
    if (e->IsMultipart()) {
        for (size_t i = 0; i < e->ChildCount(); ++i)
            Walk(e->GetChild(i), outdir);
        return;
    }
    ComPtr<IStream> body;
    if (e->GetBodyStream(body.Receive()) != S_OK)
        return;
    std::string path = outdir + "/part" + std::to_string(written++ % 64);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char buf[65536];
    for (;;) {
        ULONG got = 0;
        // The copy ends on a failed read, on a read of zero bytes (the end of the body) or on a
        // failed write.
        if (FAILED(body->Read(buf, sizeof(buf), &got)) || got == 0)
            break;
        if (::write(fd, buf, got) < 0)
            break;
    }
    ::close(fd);
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    std::string outdir = argv[1];
    int rounds = std::atoi(argv[2]);
    CUtils *utils = nullptr;
    std::u16string temp = CUtils::A2U(outdir + "/tmp");
    // The library's temporary folder is outdir/tmp; a failed start ends with status 1.
    if (FAILED(InitMimeLib(temp.c_str(), &utils)))
        return 1;
    // As in gmime_bench, the clock starts after the library is set up.
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 3; i < argc; ++i) {
            CMimeMessage *m = nullptr;
            CreateMimeMessage(&m, utils);
            CStreamOnFileWithOffset file;
            if (SUCCEEDED(file.OpenFileA(argv[i], GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0)) &&
                SUCCEEDED(m->LoadFromStream(&file)))
                Walk(m, outdir);
            // The message is deleted whether or not it opened and loaded.
            DeleteMimeMessage(m);
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    UninitMimeLib(utils);
    return 0;
}
