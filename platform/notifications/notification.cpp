// notification.cpp - the notification object (see notifications.h).
#include "platform/notifications/notifications.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/shared_folders.h"
#include "platform/files/replace_file.h"
#include "platform/files/text_convert.h"
#include "platform/mailclient/sasl.h"
#include "platform/notifications/template_filler.h"
#include "platform/unicode/utf8.h"

#include <new>

namespace {

using velt::notifications::FilledTemplate;

enum class Step { Empty, Initialised, Prepared };

// Base64Lines - base64 in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(const std::string &data)
{
    std::string encoded = mailclient::Base64Encode(data);
    std::string out;
    for (size_t i = 0; i < encoded.size(); i += 76)
        out += encoded.substr(i, 76) + "\r\n";
    return out;
}

// EncodedWord - a header text as one RFC 2047 word when it is not plain ASCII.
std::string EncodedWord(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80 || c < 0x20)
            return "=?utf-8?B?" + mailclient::Base64Encode(text) + "?=";
    return text;
}

// Mailbox - an address for a header: the display text quoted, when given.
std::string Mailbox(const std::string &display, const std::string &address)
{
    std::string quoted;
    for (char c : display)
        if (c != '"' && c != '\\' && c != '\r' && c != '\n')
            quoted += c;
    if (quoted.empty())
        return "<" + address + ">";
    std::string word = EncodedWord(quoted);
    return (word == quoted ? "\"" + quoted + "\"" : word) + " <" + address + ">";
}

// TempPath - a new file name in the program's "temp" folder.
std::string TempPath(const char *extension)
{
    std::string folder = velt::platform::ProgramFolder() + "/temp";
    velt::platform::EntryMakeFolder(folder, 0700);
    char name[256];
    if (!CreateFileNameA(extension, name, sizeof name))
        return std::string();
    return folder + "/" + name;
}

// kJobNameTries - new names tried when a report job's name is taken.
constexpr int kJobNameTries = 16;

// NewJobPath - a new "mta<32 hex>.<extension>" in `folder`, a name only this
// MTA gives a job; false (last error set) when no name can be made.
bool NewJobPath(const std::string &folder, const char *extension, std::string &path)
{
    char name[256];
    if (!CreateFileNameA(extension, name, sizeof name))
        return false;
    path = folder + "/" + kReportJobPrefix + name;
    return true;
}

// NameTaken - whether the last failure was a name held by another entry.
bool NameTaken() { return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS; }

class CNotification : public INotification {
public:
    ~CNotification() override { RemoveFiles(); }

    HRESULT Init(const NotificationData *record, const char16_t *templateName, int) override
    {
        if (!record || !templateName || !*templateName)
            return E_INVALIDARG;
        std::string name = velt::charset::Utf16ToUtf8(templateName);
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..")
            return E_INVALIDARG;
        std::string text;
        if (!velt::platform::ReadWholeFile(velt::platform::ProgramFolder() + "/templates/" + name, text,
                                           velt::notifications::kTemplateLimit))
            return HresultFromLastError();
        RemoveFiles();
        record_ = *record;
        template_ = std::move(text);
        step_ = Step::Initialised;
        return S_OK;
    }

    /*
     * Prepare - the file is written whole (temporary name, fsync, rename),
     * so a reader of GetMailFile never sees half of it.
     */
    HRESULT Prepare() override
    {
        if (step_ == Step::Empty)
            return E_FAIL;
        RemoveFiles();
        std::string error;
        HRESULT hr = velt::notifications::FillTemplate(template_, velt::notifications::NotificationFields(record_),
                                                       filled_, error);
        if (FAILED(hr))
            return hr;
        bool details = record_.kind == NOTIFICATION_KIND_SUMMARY_DETAILS;
        mailFile_ = TempPath(details ? "txt" : "eml");
        if (mailFile_.empty() ||
            !velt::platform::ReplaceFileContents(mailFile_, details ? filled_.body : MimeMessage())) {
            hr = HresultFromLastError();
            RemoveFiles();
            return hr;
        }
        step_ = Step::Prepared;
        return S_OK;
    }

    /*
     * Queue - the report becomes a job in the in folder: created as
     * ".sf_", written, and committed to ".sfm" only when whole.
     */
    HRESULT Queue() override
    {
        if (step_ != Step::Prepared)
            return E_FAIL;
        std::string folder = velt::platform::NativePath(record_.inFolder.c_str());
        if (folder.empty())
            return E_INVALIDARG;
        if (folder[0] != '/')
            folder = velt::platform::ProgramFolder() + "/" + folder;
        /*
         * The in folder is shared: a name found taken (the job's or its
         * storage's, by an entry another account made) means another name.
         */
        std::string path;
        CFaxFrmtMessage job;
        bool created = false;
        for (int attempt = 0; attempt < kJobNameTries && !created; ++attempt) {
            if (!NewJobPath(folder, "sf_", path))
                return HresultFromLastError();
            created = job.Create(path.c_str());
            if (!created && !NameTaken())
                return HresultFromLastError();
        }
        if (!created)
            return HresultFromLastError();
        std::u16string subject = velt::charset::Utf8ToUtf16(filled_.subject);
        job.SetSender(record_.senderDisplay.c_str());
        job.SetSubject(subject.c_str());
        job.SetReportType(record_.numbers172[1]);
        job.SetFlags(filled_.html ? 0x200000 : 0);
        personalinfo_s info{};
        info.dwRecipType = 1;
        HRESULT hr = S_OK;
        std::string body = TempPath("bdy");
        if (body.empty() || !velt::platform::ReplaceFileContents(body, Utf16Body()) ||
            !AddRecipients(job, info) || !job.SetBodyFile(body.c_str()))
            hr = HresultFromLastError();
        if (!body.empty())
            velt::platform::EntryUnlink(body);   // the job keeps its own copy
        HRESULT closed = job.Close();
        if (SUCCEEDED(hr))
            hr = closed;
        std::string committed = path.substr(0, path.size() - 3) + "sfm";
        bool moved = SUCCEEDED(hr) && MoveFaxFrmtFile(path.c_str(), committed.c_str());
        for (int attempt = 0; SUCCEEDED(hr) && !moved && NameTaken() && attempt < kJobNameTries; ++attempt)
            moved = NewJobPath(folder, "sfm", committed) && MoveFaxFrmtFile(path.c_str(), committed.c_str());
        if (SUCCEEDED(hr) && !moved)
            hr = HresultFromLastError();
        if (FAILED(hr))
            DiscardFaxFrmtFile(path.c_str());
        return hr;
    }

    HRESULT GetMailFile(std::u16string &path) override
    {
        path = velt::charset::Utf8ToUtf16(mailFile_);
        return step_ == Step::Prepared ? S_OK : E_FAIL;
    }

private:
    bool AddRecipients(CFaxFrmtMessage &job, personalinfo_s &info) const
    {
        const std::vector<std::u16string> list = SplitRecipients(record_.recipient);
        if (list.empty())
            return job.RecipAdd(u"", &info);
        for (const std::u16string &one : list)
            if (!job.RecipAdd(one.c_str(), &info))
                return false;
        return true;
    }

    std::string MimeMessage() const
    {
        std::string m;
        std::string sender = velt::charset::Utf16ToUtf8(record_.senderDisplay);
        std::string from = velt::charset::Utf16ToUtf8(record_.serverSender);
        std::string to;
        for (const std::u16string &one : SplitRecipients(record_.recipient))
            to += (to.empty() ? "<" : ", <") + velt::charset::Utf16ToUtf8(one) + ">";
        if (!from.empty())
            m += "From: " + Mailbox(sender, from) + "\r\n";
        if (!to.empty() && to.find_first_of("\r\n") == std::string::npos)
            m += "To: " + to + "\r\n";
        m += "Subject: " + EncodedWord(filled_.subject) + "\r\n";
        m += "MIME-Version: 1.0\r\n";
        m += std::string("Content-Type: ") + (filled_.html ? "text/html" : "text/plain") + "; charset=\"utf-8\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += Base64Lines(filled_.body);
        return m;
    }

    // Utf16Body - the body as result jobs carry it: UTF-16LE after FF FE.
    std::string Utf16Body() const
    {
        std::u16string wide = velt::charset::Utf8ToUtf16(filled_.body);
        std::string bytes = "\xff\xfe";
        for (char16_t c : wide) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }

    void RemoveFiles()
    {
        if (!mailFile_.empty())
            velt::platform::EntryUnlink(mailFile_);
        mailFile_.clear();
        if (step_ == Step::Prepared)
            step_ = Step::Initialised;
    }

    Step step_ = Step::Empty;
    NotificationData record_;
    std::string template_;
    FilledTemplate filled_;
    std::string mailFile_;
};

}  // namespace

INotification *GetNewNotification() { return new (std::nothrow) CNotification(); }

void DeleteNotification(INotification *notification) { delete notification; }

std::vector<std::u16string> SplitRecipients(const std::u16string &list)
{
    std::vector<std::u16string> entries;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(kRecipientSeparator, start);
        std::u16string one = list.substr(start, end == std::u16string::npos ? end : end - start);
        if (!one.empty())
            entries.push_back(std::move(one));
        if (end == std::u16string::npos)
            return entries;
        start = end + 1;
    }
}
