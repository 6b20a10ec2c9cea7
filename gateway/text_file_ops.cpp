// text_file_ops.cpp - CUtilities: a text file converted to UTF-8, and one
// file appended to another.
#include "gateway/utilities.h"

#include "helpers/stream_on_file_with_offset.h"
#include "helpers/text_reader.h"
#include "helpers/text_writer.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "service/service_log.h"

/*
 * ConvertFile - every line is read in the given code page and written as
 * UTF-8. A read or write that fails ends the conversion with its error and
 * removes the output: a half-converted body must not pass for a whole one.
 */
HRESULT CUtilities::ConvertFile(UINT codePage, const char *input, const char *output)
{
    /*
     * Open both ends.
     */
    CTextReader *reader = nullptr;
    HRESULT hr = CCreateTextReaderFromFile::Instance().FromFileCP(input, codePage, &reader);
    if (FAILED(hr)) {
        ServiceLogError("ConvertFile: failed to create text reader for input file[%s], [0x%X]", input ? input : "",
                        static_cast<unsigned>(hr));
        return hr;
    }
    HANDLE out = CreateFileA(output, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        ServiceLogError("ConvertFile: failed to open output file[%s], [%d]\n", output ? output : "",
                        static_cast<int>(err));
        reader->Release();
        return HRESULT_FROM_WIN32(err);
    }
    CTextWriter writer(out);
    hr = writer.Init(65001, FALSE);
    if (FAILED(hr))
        ServiceLogError("ConvertFile: failed to initialize writer[0x%X]\n", static_cast<unsigned>(hr));

    /*
     * Copy line by line; a leading byte-order mark of a line is dropped.
     */
    while (SUCCEEDED(hr) && !reader->GetState()) {
        LPCWSTR line = nullptr;
        int length = 0;
        if (!reader->ReadLine(&line, &length)) {
            hr = HresultFromLastError();
            ServiceLogError("ConvertFile: failed to read input file[%s], [0x%X]", input, static_cast<unsigned>(hr));
            break;
        }
        if (length > 0 && line[0] == 0xFEFF) {
            ++line;
            --length;
        }
        hr = writer.WriteLine(line, length);
        if (FAILED(hr))
            ServiceLogError("ConvertFile: failed to write output file[%s], [0x%X]", output,
                            static_cast<unsigned>(hr));
    }
    reader->Release();
    CloseHandle(out);
    if (FAILED(hr))
        DeleteFileA(output);
    return FAILED(hr) ? hr : S_OK;
}

namespace {

// OpenStream - a stream over an existing file, read and write, read sharing.
HRESULT OpenStream(const char *path, IStreamOnFileWithOffset **stream)
{
    HRESULT hr = CreateStreamOnFileWithOffsetEx(0, stream);
    if (SUCCEEDED(hr))
        hr = (*stream)->OpenFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0);
    return hr;
}

}  // namespace

BOOL CUtilities::AppendTextFile(const char *source, const char *target)
{
    IStreamOnFileWithOffset *from = nullptr;
    IStreamOnFileWithOffset *to = nullptr;
    BOOL appended = FALSE;
    HRESULT hr = OpenStream(source, &from);
    if (FAILED(hr)) {
        ServiceLogError("AppendTextFile: failed to open source stream on file %s [0x%X]", source ? source : "",
                        static_cast<unsigned>(hr));
    } else if (FAILED(hr = OpenStream(target, &to))) {
        ServiceLogError("AppendTextFile: failed to open dest. stream on file %s [0x%X]", target ? target : "",
                        static_cast<unsigned>(hr));
    } else {
        STATSTG stat{};
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end{}, read{}, written{};
        if (FAILED(hr = from->Stat(&stat, STATFLAG_NONAME)))
            ServiceLogError("AppendTextFile: failed to determine source size %s [0x%X]", source,
                            static_cast<unsigned>(hr));
        else if (FAILED(hr = to->Seek(zero, STREAM_SEEK_END, &end)))
            ServiceLogError("AppendTextFile: failed to seek the end of file [0x%X]", static_cast<unsigned>(hr));
        else if (FAILED(hr = from->CopyTo(to, stat.cbSize, &read, &written))) {
            ServiceLogError("AppendTextFile: failed to copy source to dest.[0x%X]", static_cast<unsigned>(hr));
            to->SetSize(end);   // no part of the source stays behind
        }
        else
            appended = TRUE;
    }
    for (IStreamOnFileWithOffset *stream : {from, to}) {
        if (stream) {
            stream->CloseFile();
            stream->Release();
        }
    }
    return appended;
}
