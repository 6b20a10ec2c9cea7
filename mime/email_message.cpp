// email_message.cpp - the message objects (see email_message.h).
#include "mime/email_message.h"

#include "helpers/logging_handler.h"
#include "helpers/stream_on_file_with_offset.h"
#include "mime/exceptions.h"
#include "platform/charset/charset.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"

#include <new>

using namespace mimetext;

namespace {

// AsComError - run a step of SetBody; a failure of the library (out of
// memory included) leaves it as the COM error SetBody raises, so it is
// logged like the others.
template <class F>
void AsComError(F f)
{
    // Only CBaseException and std::bad_alloc are translated here; any other exception thrown by f
    // leaves unchanged.
    try {
        f();
    } catch (const CBaseException &e) {
        // A library error without a message still gets a valid description, the empty string.
        throw ComError(e.GetErrorCode(), e.GetErrorMessage() ? e.GetErrorMessage() : u"");
    } catch (const std::bad_alloc &) {
        throw ComError(E_OUTOFMEMORY);
    }
}

// EmptyBody - the body stream of a leaf, emptied: a body that is set
// replaces what the part held, never leaving the tail of a longer one.
HRESULT EmptyBody(CMimeEntity *part, ComPtr<IStream> &body)
{
    // A success code other than S_OK becomes E_FAIL, so a caller that checks only FAILED never
    // goes on with an empty body pointer.
    HRESULT hr = part->GetBodyStream(body.Receive());
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    return body->SetSize(zero);
}

// Guarded - run a library operation; its failure becomes the HRESULT.
template <class F>
HRESULT Guarded(F f)
{
    try {
        // f returns the HRESULT itself; only the two exception kinds below are turned into codes,
        // and anything else propagates.
        return f();
    } catch (const CBaseException &e) {
        return e.GetErrorCode();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

CEmailMessage::CEmailMessage() = default;

// Here the library belongs to the caller: Init returns S_OK at once because utils_ is set, Create
// skips Init, and the destructor leaves the library initialized.
CEmailMessage::CEmailMessage(CUtils *utils) : utils_(utils), ownsLibrary_(false) {}

CEmailMessage::~CEmailMessage()
{
    // Close runs first, so the message, which was made with utils_, is deleted before that library
    // is released.
    Close();
    if (ownsLibrary_)
        UninitMimeLib(utils_);
}

HRESULT CEmailMessage::Init()
{
    // Once utils_ is set, later calls reuse it, so calling Init again is harmless.
    if (utils_)
        return S_OK;
    std::string folder = velt::platform::ProgramFolder() + "/temp";
    // A folder path longer than 260 bytes fails before the library is touched, e.g. a 261-byte
    // path returns ERROR_FILENAME_EXCED_RANGE.
    if (folder.size() > 260)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    return InitMimeLibA(folder.c_str(), &utils_);
}

HRESULT CEmailMessage::Create()
{
    // Any earlier message is dropped first, so each Create starts from a new message.
    Close();
    if (ownsLibrary_) {
        HRESULT hr = Init();
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = CreateMimeMessage(&message_, utils_);
    if (FAILED(hr)) {
        // Reset to null so that later calls see no message and return E_UNEXPECTED.
        message_ = nullptr;
        return hr;
    }
    // If SetMimeVersion fails, the message still exists and the library's error code is returned.
    return Guarded([&] {
        message_->SetMimeVersion(TRUE);
        return S_OK;
    });
}

// LoadFromFile - the file is opened for reading and writing and shared only
// for reading, so a file that another opener is still writing is not taken
// (ERROR_SHARING_VIOLATION); it is read from its start and never written.
// An object on the caller's handle loads on that handle: reporting success
// without loading would hand the caller an empty message.
HRESULT CEmailMessage::LoadFromFile(const char *path)
{
    if (!path)
        return E_POINTER;
    Close();
    HRESULT hr = ownsLibrary_ ? Init() : S_OK;
    if (SUCCEEDED(hr))
        hr = CreateMimeMessage(&message_, utils_);
    if (FAILED(hr))
        return hr;
    // The file stream is a local object, closed when this method returns.
    CStreamOnFileWithOffset file;
    hr = file.OpenFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (FAILED(hr))
        return hr;
    return message_->LoadFromStream(&file);
}

HRESULT CEmailMessage::WriteBody(const std::string &bytes)
{
    if (!message_)
        return E_UNEXPECTED;
    ComPtr<IStream> body;
    HRESULT hr = EmptyBody(message_, body);
    if (FAILED(hr))
        return hr;
    ULONG done = 0;
    return body->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done);
}

HRESULT CEmailMessage::SetBodyA(const char *text)
{
    // A null text writes an empty body, which clears what the part held.
    return WriteBody(text ? text : "");
}

HRESULT CEmailMessage::SetBodyW(const WCHAR *text)
{
    // A null text returns E_OUTOFMEMORY and leaves the body as it was, unlike SetBodyA, which
    // empties it.
    if (!text)
        return E_OUTOFMEMORY;
    std::string bytes;
    HRESULT hr = Guarded([&] {
        bytes = CUtils::U2A(text);
        return S_OK;
    });
    // Any failure of the conversion is reported as E_OUTOFMEMORY.
    return FAILED(hr) ? E_OUTOFMEMORY : WriteBody(bytes);
}

HRESULT CEmailMessage::ComposeW(const WCHAR *from, const WCHAR *to, const WCHAR *subject, const WCHAR *body)
{
    SetFrom(from);
    SetTo(to);
    SetSubject(subject);
    return SetBodyW(body);
}

HRESULT CEmailMessage::ComposeA(const char *from, const char *to, const char *subject, const char *body)
{
    // The results of the header calls are discarded; only the body's result is returned, and with
    // no message each call returns E_UNEXPECTED.
    SetHeaderA("From", from);
    SetHeaderA("To", to);
    SetHeaderA("Subject", subject);
    return SetBodyA(body);
}

HRESULT CEmailMessage::SetField(const char *name, const WCHAR *value)
{
    if (!message_)
        return E_UNEXPECTED;
    return Guarded([&] {
        // A null name or value is passed on as an empty string.
        message_->SetHeaderW(name ? name : "", value ? value : u"");
        return S_OK;
    });
}

HRESULT CEmailMessage::SetHeaderA(const char *name, const char *value)
{
    if (!message_)
        return E_UNEXPECTED;
    return Guarded([&] {
        message_->SetHeaderA(name ? name : "", value ? value : "");
        return S_OK;
    });
}

const WCHAR *CEmailMessage::GetField(const char *name)
{
    CHeaderField *f = message_ ? message_->FindHeader(name) : nullptr;
    // With no message or no such header, the empty string is returned.
    if (!f)
        return u"";
    const WCHAR *v = u"";
    // If reading the value fails, the error is dropped and v stays the empty string.
    Guarded([&] {
        v = f->GetValueW();
        return S_OK;
    });
    return v;
}

HRESULT CEmailMessage::Save(IStream *stream)
{
    if (!message_)
        return E_UNEXPECTED;
    return message_->SaveToStream(stream, TRUE);
}

HRESULT CEmailMessage::Close()
{
    // Afterwards message_ is null, so the other methods return E_UNEXPECTED until Create or
    // LoadFromFile runs again. Close always returns S_OK.
    DeleteMimeMessage(message_);
    message_ = nullptr;
    return S_OK;
}

// SetBody - see the header; the body part, then each attachment in order.
void CEmailMessageEx::SetBody(const char *contentType, const char *bodyPath,
                              const std::vector<std::string> *attachments)
{
    if (!message_)
        throw ComError(E_UNEXPECTED);
    try {
        AsComError([&] {
            CMimeEntity *bodyPart = message_;
            // With at least one attachment, the message becomes multipart/mixed and the body goes
            // into a first child of contentType; without attachments, the message itself holds the
            // body and a null type defaults to text/plain.
            if (attachments && !attachments->empty()) {
                message_->SetHeaderA("Content-Type", "multipart/mixed");
                bodyPart = message_->AddChild(contentType);
                if (!bodyPart)
                    throw ComError(E_OUTOFMEMORY, u"allocation error while creating the bodypart");
            } else {
                message_->SetHeaderA("Content-Type", contentType ? contentType : "text/plain");
            }
            // The body file is converted from UTF-16 to UTF-8, while attachments are copied byte
            // for byte (code page 0).
            SetPartFromFile(bodyPart, bodyPath, CP_UTF8);
        });
    } catch (const ComError &e) {
        // A body failure is logged with its code and description and rethrown, so no attachment is
        // attempted.
        if (log_)
            log_->LogErrorA("COM error while adding body[0x%X, %s]", static_cast<unsigned>(e.Error()),
                            e.DescriptionA().c_str());
        throw;
    }
    // A null list ends here; an empty list only makes the loop below run zero times.
    if (!attachments)
        return;
    try {
        AsComError([&] {
            for (const std::string &path : *attachments) {
                // The part's name is the text after the last slash or backslash, e.g.
                // "C:\\docs\\a.png" gives "a.png", while the type comes from the full path.
                size_t slash = path.find_last_of("\\/");
                std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
                std::u16string name = CUtils::A2U(base);
                CMimeEntity *part =
                    message_->AddAttachment(GetMimeTypeFromExtension(path.c_str()), name.c_str(), FALSE);
                if (!part)
                    throw ComError(E_OUTOFMEMORY, u"allocation error while creating the attachment");
                // A failing attachment ends the loop; attachments added before it stay in the
                // message.
                SetPartFromFile(part, path.c_str(), 0);
            }
        });
    } catch (const ComError &e) {
        if (log_)
            log_->LogErrorA("COM error while adding attachment[0x%X, %s]", static_cast<unsigned>(e.Error()),
                            e.DescriptionA().c_str());
        throw;
    }
}

// SetPartFromFile - the file is read through a stream over it and copied
// (or converted) into the part's body in pieces, so an attachment of any
// size costs a fixed amount of memory.
void CEmailMessageEx::SetPartFromFile(CMimeEntity *part, const char *path, UINT codePage)
{
    CStreamOnFileWithOffset file;
    HRESULT hr = S_OK;
    if (open_) {
        HANDLE handle = open_(path ? path : "");
        // A callback that returns INVALID_HANDLE_VALUE reports the thread's last error as the
        // HRESULT.
        hr = handle == INVALID_HANDLE_VALUE ? HresultFromLastError() : file.AttachHandle(handle);
    } else {
        hr = file.OpenFileA(path ? path : "", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    }
    if (FAILED(hr))
        throw ComError(hr);
    ComPtr<IStream> body;
    hr = EmptyBody(part, body);
    if (FAILED(hr))
        throw ComError(hr);
    STATSTG stat;
    // STATFLAG_NONAME asks for no name, only cbSize, which gives CopyTo the exact number of bytes
    // to copy.
    hr = file.Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        throw ComError(hr);
    if (codePage == 0)
        hr = file.CopyTo(body.Get(), stat.cbSize, nullptr, nullptr);
    else
        hr = ConvertStream(&file, body.Get(), codePage);
    if (FAILED(hr))
        throw ComError(hr);
    std::string_view type = part->GetContentType();
    // The choice is made on the first four characters, case sensitive: "text/html" gets
    // quoted-printable, "image/png" gets base64.
    part->SetHeaderA("Content-Transfer-Encoding", type.substr(0, 4) == "text" ? "quoted-printable" : "base64");
}

// ConvertStream - the body file is UTF-16: FF FE (little-endian) and FE FF
// (big-endian) marks are skipped; without a mark it is little-endian from
// its first byte. The text is converted block by block; characters the
// code page cannot hold become "?".
HRESULT CEmailMessageEx::ConvertStream(IStream *file, IStream *body, UINT codePage)
{
    auto encoder = velt::charset::MakeEncoder(codePage);
    if (!encoder)
        return E_INVALIDARG;
    std::unique_ptr<velt::charset::Decoder> decoder;
    std::u16string wide;
    std::string out;
    char buf[0x10000];
    // The decoder is made once, in the first block, so the byte-order mark is looked for only at
    // the start of the file.
    for (bool firstBlock = true;; firstBlock = false) {
        ULONG got = 0;
        HRESULT hr = file->Read(buf, sizeof(buf), &got);
        if (FAILED(hr))
            return hr;
        wide.clear();
        out.clear();
        size_t skip = 0;
        if (firstBlock) {
            // 1200 and 1201 are the UTF-16 little-endian and big-endian code pages.
            UINT source = 1200;
            if (got >= 2 && static_cast<unsigned char>(buf[0]) == 0xFF && static_cast<unsigned char>(buf[1]) == 0xFE)
                skip = 2;
            else if (got >= 2 && static_cast<unsigned char>(buf[0]) == 0xFE &&
                     static_cast<unsigned char>(buf[1]) == 0xFF)
                source = 1201, skip = 2;
            decoder = velt::charset::MakeDecoder(source);
        }
        // A read of zero bytes is the end: both converters are finished once and the method
        // returns S_OK. For an empty file, this is the first and only pass.
        if (got == 0) {
            decoder->Finish(wide);
            encoder->Encode(wide.data(), wide.size(), out);
            encoder->Finish(out);
        } else {
            decoder->Decode(buf + skip, got - skip, wide);
            encoder->Encode(wide.data(), wide.size(), out);
        }
        if (!out.empty()) {
            ULONG done = 0;
            hr = body->Write(out.data(), static_cast<ULONG>(out.size()), &done);
            if (FAILED(hr))
                return hr;
        }
        if (got == 0)
            return S_OK;
    }
}

IEmailMessage *CreateEmailMessage(CUtils *utils)
{
    // With nothrow, running out of memory gives null instead of an exception.
    return new (std::nothrow) CEmailMessage(utils);
}

void ReleaseEmailMessage(IEmailMessage *message)
{
    delete message;
}

const char *GetMimeTypeFromExtension(const char *path)
{
    // Only the text after the last dot is compared, so a path with no dot is compared whole, and a
    // ".jpg" file gets application/octet-stream because only "jpeg" is listed.
    std::string_view p = path ? path : "";
    size_t dot = p.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? p : p.substr(dot + 1);
    static const struct {
        const char *ext;
        const char *type;
    } kTypes[] = {{"gif", "image/gif"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},
                  {"tiff", "image/tiff"}, {"html", "text/html"}, {"htm", "text/html"}};
    for (const auto &t : kTypes)
        if (IEquals(ext, t.ext))
            return t.type;
    return "application/octet-stream";
}

CMimeEntity *CMimePartWalker::FindPartIn(CMimeEntity *e, const char *mediaType)
{
    if (!e)
        return nullptr;
    // Multipart entities themselves never match; children are searched depth first in order, and
    // the first matching leaf wins.
    if (!e->IsMultipart())
        return IEquals(e->GetContentType(), mediaType ? mediaType : "") ? e : nullptr;
    for (size_t i = 0; i < e->ChildCount(); ++i)
        if (CMimeEntity *hit = FindPartIn(e->GetChild(i), mediaType))
            return hit;
    return nullptr;
}

std::vector<CMimeEntity *> CMimePartWalker::GetAttachments() const
{
    std::vector<CMimeEntity *> out;
    CollectAttachments(root_, out);
    return out;
}

std::vector<CMimeEntity *> CMimePartWalker::GetLeafParts() const
{
    std::vector<CMimeEntity *> out;
    CollectLeafParts(root_, out);
    return out;
}

void CMimePartWalker::CollectAttachments(CMimeEntity *e, std::vector<CMimeEntity *> &out)
{
    if (!e)
        return;
    if (!e->IsMultipart()) {
        // Only leaves that carry a file name are collected.
        if (e->GetFileName())
            out.push_back(e);
        return;
    }
    for (size_t i = 0; i < e->ChildCount(); ++i)
        CollectAttachments(e->GetChild(i), out);
}

void CMimePartWalker::CollectLeafParts(CMimeEntity *e, std::vector<CMimeEntity *> &out)
{
    if (!e)
        return;
    if (!e->IsMultipart()) {
        // Every leaf is collected, in the order of a depth-first walk.
        out.push_back(e);
        return;
    }
    for (size_t i = 0; i < e->ChildCount(); ++i)
        CollectLeafParts(e->GetChild(i), out);
}
