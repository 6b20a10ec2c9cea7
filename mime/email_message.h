// email_message.h - the message objects through which the rest of the
// system reads and builds e-mail without touching the MIME tree.
//
// CEmailMessage: create a message ("MIME-Version: 1.0" from the start),
// set and read From, To, Subject and other fields, set a plain body, save
// it (dot-stuffed, ready for a queued file), or load one from a file. Its
// operations return HRESULTs and never throw.
// CEmailMessageEx: also SetBody from a UTF-16 body file (converted to
// UTF-8, quoted-printable) with file attachments (base64); SetBody raises
// ComError with the failure's HRESULT, after logging COM failures to the
// log it was given (if any). A part added before a failure stays.
// CMimePartWalker: the text body and the attachments of a parsed message.
//
// An object made without a library handle makes its own on "temp" below
// the program's folder and releases it with itself. One thread at a time.
#pragma once

#include "mime/mime_entity.h"
#include "platform/kernel/handle.h"

#include <functional>
#include <string>
#include <vector>

class ILogInterface;

class IEmailMessage {
public:
    virtual ~IEmailMessage() = default;
    virtual HRESULT Create() = 0;
    virtual HRESULT SetBodyA(const char *text) = 0;
    virtual HRESULT SetBodyW(const WCHAR *text) = 0;
    virtual HRESULT ComposeW(const WCHAR *from, const WCHAR *to, const WCHAR *subject, const WCHAR *body) = 0;
    virtual HRESULT ComposeA(const char *from, const char *to, const char *subject, const char *body) = 0;
    virtual HRESULT SetFrom(const WCHAR *value) = 0;
    virtual const WCHAR *GetFrom() = 0;
    virtual HRESULT SetTo(const WCHAR *value) = 0;
    virtual const WCHAR *GetTo() = 0;
    virtual HRESULT SetSubject(const WCHAR *value) = 0;
    virtual const WCHAR *GetSubject() = 0;
    virtual HRESULT SetHeaderA(const char *name, const char *value) = 0;
    virtual HRESULT SetHeaderW(const char *name, const WCHAR *value) = 0;
    // Save - the message with dot-stuffing on; S_OK or the failure.
    virtual HRESULT Save(IStream *stream) = 0;
    // Close - delete the message; S_OK.
    virtual HRESULT Close() = 0;
};

class CEmailMessage : public virtual IEmailMessage {
public:
    // CEmailMessage - an object that makes (and owns) its library handle.
    CEmailMessage();
    // CEmailMessage(utils) - an object on the caller's handle.
    explicit CEmailMessage(CUtils *utils);
    ~CEmailMessage() override;
    CEmailMessage(const CEmailMessage &) = delete;
    CEmailMessage &operator=(const CEmailMessage &) = delete;

    // Init - make the library handle when there is none yet.
    virtual HRESULT Init();
    // LoadFromFile - parse a message file into a new message, on the
    // object's own handle or the caller's. S_OK or the failure (the system
    // error of the open, ERROR_SHARING_VIOLATION for a file in use).
    HRESULT LoadFromFile(const char *path);
    // GetMimeMessage - the message tree (null before Create or a load).
    CMimeMessage *GetMimeMessage() const { return message_; }

    HRESULT Create() override;
    HRESULT SetBodyA(const char *text) override;
    HRESULT SetBodyW(const WCHAR *text) override;
    HRESULT ComposeW(const WCHAR *from, const WCHAR *to, const WCHAR *subject, const WCHAR *body) override;
    HRESULT ComposeA(const char *from, const char *to, const char *subject, const char *body) override;
    HRESULT SetFrom(const WCHAR *value) override { return SetField("From", value); }
    const WCHAR *GetFrom() override { return GetField("From"); }
    HRESULT SetTo(const WCHAR *value) override { return SetField("To", value); }
    const WCHAR *GetTo() override { return GetField("To"); }
    HRESULT SetSubject(const WCHAR *value) override { return SetField("Subject", value); }
    const WCHAR *GetSubject() override { return GetField("Subject"); }
    HRESULT SetHeaderA(const char *name, const char *value) override;
    HRESULT SetHeaderW(const char *name, const WCHAR *value) override { return SetField(name, value); }
    HRESULT Save(IStream *stream) override;
    HRESULT Close() override;

protected:
    HRESULT SetField(const char *name, const WCHAR *value);
    const WCHAR *GetField(const char *name);
    HRESULT WriteBody(const std::string &bytes);

    CMimeMessage *message_ = nullptr;  // owned; null when none
    CUtils *utils_ = nullptr;          // the library handle
    bool ownsLibrary_ = true;          // made here, released here
};

class IEmailMessageEx : public virtual IEmailMessage {
public:
    // FileOpener - opens a body or attachment file for reading: a handle,
    // or INVALID_HANDLE_VALUE with the last error set (it may also throw,
    // through SetBody, to its caller).
    using FileOpener = std::function<HANDLE(const std::string &path)>;
    // SetBody - content type, UTF-16 body file, attachment files (or null).
    virtual void SetBody(const char *contentType, const char *bodyPath,
                         const std::vector<std::string> *attachments) = 0;
    // SetFileOpener - how SetBody opens its files from now on (files of a
    // shared folder are opened as shared_file.h says); an empty one: with
    // CreateFile, as at first.
    virtual void SetFileOpener(FileOpener open) = 0;
};

class CEmailMessageEx : public IEmailMessageEx, public CEmailMessage {
public:
    // CEmailMessageEx - log (optional, not owned) receives the COM failures
    // of SetBody.
    explicit CEmailMessageEx(ILogInterface *log = nullptr) : log_(log) {}
    void SetBody(const char *contentType, const char *bodyPath,
                 const std::vector<std::string> *attachments) override;
    void SetFileOpener(FileOpener open) override { open_ = std::move(open); }
    // SetPartFromFile - the file into the part's body: unchanged (code page
    // 0) or converted from UTF-16 to the code page; then the part's
    // Content-Transfer-Encoding. Raises ComError.
    void SetPartFromFile(CMimeEntity *part, const char *path, UINT codePage);
    // ConvertStream - the UTF-16 text of file (after an optional mark) into
    // body in the code page. S_OK or the failure of a read or write.
    static HRESULT ConvertStream(IStream *file, IStream *body, UINT codePage);

private:
    ILogInterface *log_;
    FileOpener open_;   // empty: CreateFile
};

// CreateEmailMessage - an object on the caller's handle (null when out of
// memory); ReleaseEmailMessage deletes one.
IEmailMessage *CreateEmailMessage(CUtils *utils);
void ReleaseEmailMessage(IEmailMessage *message);

// GetMimeTypeFromExtension - the content type of a file by its extension
// (gif, jpeg, png, tiff, html, htm), else "application/octet-stream".
const char *GetMimeTypeFromExtension(const char *path);

class CMimePartWalker {
public:
    explicit CMimePartWalker(CMimeEntity *root) : root_(root) {}
    // FindPart - the first leaf (depth first) of this media type, or null.
    CMimeEntity *FindPart(const char *mediaType) const { return FindPartIn(root_, mediaType); }
    // GetAttachments - every leaf that has a file name, in tree order.
    std::vector<CMimeEntity *> GetAttachments() const;
    // GetLeafParts - every leaf, in tree order.
    std::vector<CMimeEntity *> GetLeafParts() const;

private:
    static CMimeEntity *FindPartIn(CMimeEntity *e, const char *mediaType);
    static void CollectAttachments(CMimeEntity *e, std::vector<CMimeEntity *> &out);
    static void CollectLeafParts(CMimeEntity *e, std::vector<CMimeEntity *> &out);

    CMimeEntity *root_;  // not owned
};
