// uidl_ledger.cpp - CUidlLedger (contract in uidl_ledger.h).
#include "gateway/uidl_ledger.h"

#include "platform/core/paths.h"
#include "platform/core/text_lines.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/security/private_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// HexOf - a file-name-safe form of any text.
std::string HexOf(const std::string &text)
{
    std::string out;
    char two[3];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// IsId - 1 or more characters from 0x21 to 0x7E, as the component accepts.
bool IsId(std::string_view text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

// ParseSize - a decimal size of 1 to 19 digits.
bool ParseSize(std::string_view text, uint64_t &size)
{
    if (text.empty() || text.size() > 19)
        return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + uint64_t(c - '0');
    }
    return true;
}

}  // namespace

CUidlLedger::CUidlLedger(const std::string &server, unsigned port, const std::string &mailbox)
{
    std::string folder = velt::platform::MachineRoot() + "/pop3uidl";
    velt::platform::MakePrivateFolder(folder);
    m_path = folder + "/" + HexOf(server + ":" + std::to_string(port) + ":" + mailbox) + ".txt";
}

/*
 * Load - the whole file, opened without following a link: it must be a
 * regular file, read to its end, and every line an id (printable, no
 * blanks); anything else leaves the list unloaded.
 */
bool CUidlLedger::Load()
{
    m_taken.clear();
    m_loaded = false;
    m_why.clear();
    int fd = velt::platform::EntryOpen(m_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return m_loaded = true;
        m_why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        m_why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        m_why = "not a regular file";
    if (!m_why.empty()) {
        close(fd);
        return false;
    }
    std::string text;
    if (!velt::platform::ReadWholeDescriptor(fd, text, std::numeric_limits<size_t>::max())) {
        m_why = std::strerror(errno);
        return false;
    }
    std::set<std::string> taken;
    std::map<std::string, uint64_t> refused;
    for (std::string_view line : velt::platform::SplitLines(text)) {
        if (line.empty())
            continue;
        size_t blank = line.find(' ');
        std::string_view uid = line.substr(0, blank);
        uint64_t size = 0;
        if (!IsId(uid) || (blank != std::string_view::npos && !ParseSize(line.substr(blank + 1), size))) {
            m_why = "it holds a line that is no message id";
            return false;
        }
        if (blank == std::string_view::npos)
            taken.emplace(uid);
        else
            refused[std::string(uid)] = size;
    }
    m_taken = std::move(taken);
    m_refused = std::move(refused);
    return m_loaded = true;
}

bool CUidlLedger::RefusedAt(const std::string &uid, uint64_t &size) const
{
    auto it = m_refused.find(uid);
    if (it == m_refused.end())
        return false;
    size = it->second;
    return true;
}

/*
 * AddRefused - the mark replaces what the list held for the id; on a write
 * failure the list in memory is as before.
 */
bool CUidlLedger::AddRefused(const std::string &uid, uint64_t size)
{
    if (!m_loaded)
        return false;
    std::set<std::string> taken = m_taken;
    std::map<std::string, uint64_t> refused = m_refused;
    m_taken.erase(uid);
    m_refused[uid] = size;
    if (Save())
        return true;
    m_taken = std::move(taken);
    m_refused = std::move(refused);
    return false;
}

bool CUidlLedger::Add(const std::string &uid)
{
    if (!m_loaded)
        return false;
    if (m_taken.count(uid))
        return true;
    auto refused = m_refused.find(uid);
    std::optional<uint64_t> wasRefused;
    if (refused != m_refused.end()) {
        wasRefused = refused->second;
        m_refused.erase(refused);
    }
    m_taken.insert(uid);
    if (Save())
        return true;
    m_taken.erase(uid);
    if (wasRefused)
        m_refused[uid] = *wasRefused;
    return false;
}

bool CUidlLedger::KeepOnly(const std::set<std::string> &present)
{
    if (!m_loaded)
        return false;
    size_t before = m_taken.size() + m_refused.size();
    for (auto it = m_taken.begin(); it != m_taken.end();)
        it = present.count(*it) ? std::next(it) : m_taken.erase(it);
    for (auto it = m_refused.begin(); it != m_refused.end();)
        it = present.count(it->first) ? std::next(it) : m_refused.erase(it);
    return m_taken.size() + m_refused.size() == before || Save();
}

/*
 * Save - temporary file, every write checked, fsync, rename over the list,
 * folder flushed (ReplaceFileContents).
 */
bool CUidlLedger::Save()
{
    std::string text;
    for (const std::string &uid : m_taken)
        text += uid + "\n";
    for (const auto &[uid, size] : m_refused)
        text += uid + " " + std::to_string(size) + "\n";
    return velt::platform::ReplaceFileContents(m_path, text, velt::platform::kPrivateFileMode);
}
