// body_files.cpp - the fax body's conversion to UTF-8 and its HTML frame.
#include "gateway/body_files.h"

#include "gateway/html_text_extract.h"
#include "helpers/hlp_files.h"
#include "helpers/registry_c.h"
#include "helpers/text_reader.h"
#include "helpers/text_writer.h"
#include "platform/charset/charset.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "service/service_log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kCharsetKey[] = "Software\\Veltcomm\\Quorvel\\Charsets\\%s";
constexpr char kAdvancedKey[] = "SOFTWARE\\Veltcomm\\zqserver_advanced";

// UniqueBeside - a free name beside `path` (a counter behind the name).
bool UniqueBeside(const char *path, std::string &out)
{
    char buffer[4096];
    if (std::strlen(path) >= sizeof buffer)
        return false;
    std::strcpy(buffer, path);
    if (!velthlps::hlp_files_c::makeuniquefilenameA(buffer, sizeof buffer, 1))
        return false;
    out = buffer;
    return true;
}

// ReplaceWith - the finished new file takes the body's place (one rename, so
// the body is never half old and half new); on failure the new file goes.
// `who` names the operation in the log line ("convertfile2UTF8",
// "repairHTMLbody").
bool ReplaceWith(const std::string &fresh, const char *body, const char *who)
{
    if (velt::platform::EntryRename(fresh, body, 0) == 0)
        return true;
    ServiceLogError("%s: failed to copy [%s] to [%s], err[%d]", who, fresh.c_str(), body, errno);
    velt::platform::EntryUnlink(fresh);
    return false;
}

bool HtmlChecksDisabled()
{
    velthlps::registry_c key;
    DWORD value = 0;
    return key.open(kAdvancedKey, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr)) &&
           key.readdword("no_html_extra_checks", &value) && value == 1;
}

}  // namespace

bool IsValidCharsetName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxCharsetName)
        return false;
    for (char c : name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !std::strchr("!#$%&'+-^_`{}~", c))
            return false;
    }
    return true;
}

/*
 * CodePageForCharset - the administrator's override wins; names that are
 * not charset names never reach the registry (they would name another key).
 */
UINT CodePageForCharset(std::string_view charset)
{
    if (!IsValidCharsetName(charset))
        return 0;
    std::string name(charset);
    char keyPath[128];
    std::snprintf(keyPath, sizeof keyPath, kCharsetKey, name.c_str());
    velthlps::registry_c key;
    if (key.open(keyPath, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr))) {
        DWORD cp = 0;
        if (key.readdword("CodePage", &cp)) {
            ServiceLogInfo("DLoadThread: using charset override for [%s], codepage[%d]", name.c_str(),
                           static_cast<int>(cp));
            return cp;
        }
        ServiceLogInfo("DLoadThread: charset override for [%s] exists but the CodePage value is not found, err[%d]",
                       name.c_str(), static_cast<int>(GetLastError()));
    } else {
        ServiceLogInfo("DLoadThread: charset override for [%s] not found[%d], using default codepage", name.c_str(),
                       static_cast<int>(GetLastError()));
    }
    UINT cp = velt::charset::CodePageFromCharset(name);
    if (cp)
        ServiceLogInfo("DLoadThread: using default codepage [%d] for charset [%s]", static_cast<int>(cp),
                       name.c_str());
    else
        ServiceLogInfo("DLoadThread: MLang failed to retrieve charset info for [%s], err[0x%X]", name.c_str(),
                       static_cast<unsigned>(E_FAIL));
    return cp;
}

/*
 * convertfile2UTF8 - convert into a new file and let it replace the body
 * only when the conversion finished: a failed conversion keeps the body.
 */
BOOL convertfile2UTF8(IUtilities &utilities, const char *charset, const char *path)
{
    std::string fresh;
    if (!UniqueBeside(path, fresh))
        return FALSE;
    UINT cp = CodePageForCharset(charset ? charset : "us-ascii");
    HRESULT hr = utilities.ConvertFile(cp, path, fresh.c_str());
    if (FAILED(hr)) {
        velt::platform::EntryUnlink(fresh);
        ServiceLogError("convertfile2UTF8: failed to convert [%s], err[0x%X]", path, static_cast<unsigned>(hr));
        return FALSE;
    }
    return ReplaceWith(fresh, path, "convertfile2UTF8") ? TRUE : FALSE;
}

/*
 * checkandrepairHTMLbodyfile - frame a body that has no "<html>"; the new
 * file replaces the body only when every line was read and written.
 */
BOOL checkandrepairHTMLbodyfile(const char *path)
{
    if (HtmlChecksDisabled())
        return TRUE;
    HtmlFrame frame;
    if (!HtmlScanFrameFile(path, frame))
        return FALSE;
    if (frame.html)
        return TRUE;

    std::string fresh;
    if (!UniqueBeside(path, fresh))
        return FALSE;
    CTextReader *reader = nullptr;
    HRESULT hr = CCreateTextReaderFromFile::Instance().FromFile(path, &reader);
    if (FAILED(hr)) {
        ServiceLogError("checkrepairHTML: failed to create text reader on[%s], err[0x%X]", path,
                        static_cast<unsigned>(hr));
        return FALSE;
    }
    HANDLE out = CreateFileA(fresh.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        ServiceLogError("checkrepairHTML: failed to create destination file[%s], err[%d]", fresh.c_str(),
                        static_cast<int>(GetLastError()));
        reader->Release();
        return FALSE;
    }
    bool ok = true;
    {
        CTextWriter writer(out);
        hr = writer.Init(65001, FALSE);
        if (FAILED(hr))
            ServiceLogError("checkrepairHTML: failed to initialize text writer[0x%X]", static_cast<unsigned>(hr));
        auto line = [&](const char16_t *text, int length) {
            if (SUCCEEDED(hr))
                hr = writer.WriteLine(text, length);
        };
        line(u"<html>", -1);
        if (!frame.body)
            line(u"<body>", -1);
        while (SUCCEEDED(hr) && !reader->GetState()) {
            LPCWSTR text = nullptr;
            int length = 0;
            if (!reader->ReadLine(&text, &length)) {
                ServiceLogError("checkrepairHTML: failed to read line from [%s]", path);
                ok = false;
                break;
            }
            if (length > 0 && text[0] == 0xFEFF) {
                ++text;
                --length;
            }
            line(text, length);
        }
        line(u"", 0);
        if (!frame.body)
            line(u"</body>", -1);
        line(u"</html>", -1);
    }
    reader->Release();
    CloseHandle(out);
    if (!ok || FAILED(hr)) {
        DeleteFileA(fresh.c_str());
        return FALSE;
    }
    return ReplaceWith(fresh, path, "repairHTMLbody") ? TRUE : FALSE;
}
