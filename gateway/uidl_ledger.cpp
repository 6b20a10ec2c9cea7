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
    for (std::string_view line : velt::platform::SplitLines(text)) {
        if (line.empty())
            continue;
        for (unsigned char c : line)
            if (c < 0x21 || c > 0x7E) {
                m_why = "it holds a line that is no message id";
                return false;
            }
        taken.emplace(line);
    }
    m_taken = std::move(taken);
    return m_loaded = true;
}

bool CUidlLedger::Add(const std::string &uid)
{
    if (!m_loaded)
        return false;
    if (!m_taken.insert(uid).second)
        return true;
    if (Save())
        return true;
    m_taken.erase(uid);
    return false;
}

bool CUidlLedger::KeepOnly(const std::set<std::string> &present)
{
    if (!m_loaded)
        return false;
    size_t before = m_taken.size();
    for (auto it = m_taken.begin(); it != m_taken.end();)
        it = present.count(*it) ? std::next(it) : m_taken.erase(it);
    return m_taken.size() == before || Save();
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
    return velt::platform::ReplaceFileContents(m_path, text, velt::platform::kPrivateFileMode);
}
