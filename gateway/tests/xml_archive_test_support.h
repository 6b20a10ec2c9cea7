// xml_archive_test_support.h - what the archive writer's tests share: a
// private program folder, records of one known UUID, time and host, and
// reading what was written.
#pragma once

#include "gateway/xml_archive_writer.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace archivetest {

namespace fs = std::filesystem;

inline const UUID kUuid{0x0123abcd, 0x4567, 0x89ef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
inline const char kId[] = "0123abcd-4567-89ef-0123-456789abcdef";

inline std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names - the file names in a folder (none when it is no folder).
inline std::set<std::string> Names(const fs::path &folder)
{
    std::set<std::string> out;
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        for (const auto &e : fs::directory_iterator(folder))
            out.insert(e.path().filename().string());
    return out;
}

// ArchiveFixture - records named kId, written at `time`, on host "HOST1".
class ArchiveFixture : public ::testing::Test {
protected:
    explicit ArchiveFixture(SYSTEMTIME time = SYSTEMTIME{2026, 3, 4, 5, 7, 8, 9, 0}) : time_(time) {}
    void SetUp() override
    {
        XmlArchiveSources s;
        s.createUuid = [](UUID *u) {
            *u = kUuid;
            return RPC_S_OK;
        };
        s.localTime = [time = time_](SYSTEMTIME *st) { *st = time; };
        s.hostName = [] { return std::u16string(u"HOST1"); };
        SetXmlArchiveSources(s);
    }
    void TearDown() override { SetXmlArchiveSources(XmlArchiveSources{}); }

    fs::path Cache() const { return env_.program() / "archive" / "dbcache"; }
    fs::path Record() const { return Cache() / (std::string(kId) + ".xml"); }
    std::string Log() const { return ReadFile(env_.program() / "logs" / "xmlarchiver.csv"); }

    velt::testing::TempEnv env_;
    SYSTEMTIME time_;
};

}  // namespace archivetest
