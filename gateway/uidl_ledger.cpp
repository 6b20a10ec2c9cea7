// uidl_ledger.cpp - CUidlLedger (contract in uidl_ledger.h).
#include "gateway/uidl_ledger.h"

#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/files/sync_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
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

bool CUidlLedger::Load()
{
    m_taken.clear();
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return errno == ENOENT;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            m_taken.insert(line);
    return !in.bad();
}

bool CUidlLedger::Add(const std::string &uid)
{
    if (!m_taken.insert(uid).second)
        return true;
    if (Save())
        return true;
    m_taken.erase(uid);
    return false;
}

bool CUidlLedger::KeepOnly(const std::set<std::string> &present)
{
    size_t before = m_taken.size();
    for (auto it = m_taken.begin(); it != m_taken.end();)
        it = present.count(*it) ? std::next(it) : m_taken.erase(it);
    return m_taken.size() == before || Save();
}

/*
 * Save - temporary file, every write checked, fsync, rename over the list,
 * folder flushed.
 */
bool CUidlLedger::Save()
{
    std::string text;
    for (const std::string &uid : m_taken)
        text += uid + "\n";
    std::string temp = m_path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, velt::platform::kPrivateFileMode);
    if (fd < 0)
        return false;
    bool ok = velt::platform::WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), m_path.c_str()) == 0 && velt::platform::SyncFolderOf(m_path);
    if (!ok)
        unlink(temp.c_str());
    return ok;
}
