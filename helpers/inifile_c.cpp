// inifile_c.cpp - velthlps::inifile_c over the private-profile calls.

#include "helpers/inifile_c.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"
#include "platform/profile/private_profile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace velthlps {

using velt::platform::Utf16FromUtf8;

inifile_c::inifile_c() = default;

inifile_c::~inifile_c() { close(); }

bool inifile_c::open(const char *path, bool besideModule, void *module)
{
    if (!path || m_path.length() > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string full = besideModule ? layer::besidemodule(path, module) : std::string(path);
    if (full.empty()) {
        m_path.assign("");
        return false;
    }
    m_path.assign(full.c_str());
    if (m_path.length() != static_cast<int>(full.size())) {
        m_path.assign("");  // the path could not be held
        return false;
    }
    return true;
}

void inifile_c::close()
{
    m_path.assign("");
    m_section.assign("");
}

bool inifile_c::setsection(const char *name)
{
    if (m_path.length() == 0 || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    m_section.assign(name);
    return true;
}

void inifile_c::clearsection() { m_section.assign(""); }

bool inifile_c::ready() const { return m_path.length() > 0 && m_section.length() > 0; }

bool inifile_c::deletesection(const char *name)
{
    if (m_path.length() == 0 || !name)
        return false;
    return WritePrivateProfileStringW(Utf16FromUtf8(name).c_str(), nullptr, nullptr,
                                      Utf16FromUtf8(m_path.c_str()).c_str()) != FALSE;
}

bool inifile_c::deletekey(const char *key)
{
    if (!ready() || !key)
        return false;
    return WritePrivateProfileStringW(Utf16FromUtf8(m_section.c_str()).c_str(), Utf16FromUtf8(key).c_str(),
                                      nullptr, Utf16FromUtf8(m_path.c_str()).c_str()) != FALSE;
}

bool inifile_c::readstring(const char *key, const char *def, char *buf, int size)
{
    if (!buf || size < 1)
        return false;
    buf[0] = 0;
    if (!ready() || !key)
        return false;
    // Every UTF-16 unit gives at least one byte of UTF-8, so a wide value of
    // `size` units holds everything that can fit into the caller's buffer;
    // one unit more tells a cut apart from a fit, so the last character is
    // never kept half.
    std::vector<char16_t> wide(static_cast<size_t>(size) + 1);
    std::u16string wdef = Utf16FromUtf8(def ? def : "");
    GetPrivateProfileStringW(Utf16FromUtf8(m_section.c_str()).c_str(), Utf16FromUtf8(key).c_str(), wdef.c_str(),
                             wide.data(), static_cast<DWORD>(wide.size()),
                             Utf16FromUtf8(m_path.c_str()).c_str());
    velt::platform::CopyToNarrow(velt::platform::Utf8FromUtf16(wide.data()), buf, static_cast<size_t>(size));
    return true;
}

bool inifile_c::readnumber(const char *key, DWORD def, DWORD *out)
{
    if (!ready() || !key || !out)
        return false;
    char defText[16];
    snprintf(defText, sizeof(defText), "%lu", static_cast<unsigned long>(def));
    // The whole value is read, however long, so no digit is lost to a cut.
    std::u16string wkey = Utf16FromUtf8(key), wsect = Utf16FromUtf8(m_section.c_str());
    std::u16string wpath = Utf16FromUtf8(m_path.c_str()), wdef = Utf16FromUtf8(defText);
    std::vector<char16_t> wide(256);
    for (;;) {
        DWORD n = GetPrivateProfileStringW(wsect.c_str(), wkey.c_str(), wdef.c_str(), wide.data(),
                                           static_cast<DWORD>(wide.size()), wpath.c_str());
        if (n + 2 < wide.size() || wide.size() >= (1u << 24))
            break;
        wide.resize(wide.size() * 4);
    }
    // Only the digits count ("12a3" is 123); a number beyond 32 bits stays at
    // the largest one instead of wrapping around to a small one.
    unsigned long long value = 0;
    for (const char16_t *p = wide.data(); *p; ++p) {
        if (*p < u'0' || *p > u'9')
            continue;
        value = value * 10 + static_cast<unsigned>(*p - u'0');
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull + 1;  // saturated; stays above the limit
    }
    *out = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
    return true;
}

bool inifile_c::writestring(const char *key, const char *value)
{
    if (!ready() || !key || !value)
        return false;
    return WritePrivateProfileStringW(Utf16FromUtf8(m_section.c_str()).c_str(), Utf16FromUtf8(key).c_str(),
                                      Utf16FromUtf8(value).c_str(), Utf16FromUtf8(m_path.c_str()).c_str()) != FALSE;
}

bool inifile_c::writenumber(const char *key, DWORD value)
{
    char text[16];
    snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    return writestring(key, text);
}

}  // namespace velthlps
