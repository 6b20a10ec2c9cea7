// config_fixture.h - what the configuration tests share: a private machine
// and program folder with the server database registered, a log that keeps
// its lines, and direct access to the registry and the database settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "helpers/logging_handler.h"
#include "platform/unicode/utf8.h"
#include "platform/com/classtable.h"
#include "platform/registry/registry.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/temp_env.h"

namespace velt::testing {

// CapturedLog - an ILogInterface that keeps every line ("E: ", "W: ", "I: "
// in front). Formats are narrow printf formats.
class CapturedLog : public ILogInterface {
public:
    // GetHandle always answers 1, and attaching, opening and closing do nothing, so the log is
    // usable as soon as it is constructed, with no setup.
    DWORD GetHandle() override { return 1; }
    void AttachHandle(DWORD) override {}
    void Open(const char *, const char *, int) override {}
    void Close() override {}
    void LogInfoA(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        Keep("I: ", format, args);
        va_end(args);
    }
    // Wide-character calls are dropped, so only lines logged through the narrow A variants appear
    // in Lines() and Has().
    void LogInfoW(const char16_t *, ...) override {}
    void LogWarningW(const char16_t *, ...) override {}
    void LogWarningA(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        Keep("W: ", format, args);
        va_end(args);
    }
    void LogErrorA(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        Keep("E: ", format, args);
        va_end(args);
    }
    void LogErrorW(const char16_t *, ...) override {}

    // Returns a copy taken under the lock, so a caller can go through it while other threads keep
    // logging.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // Matches whole lines only, prefix included: "E: x" is found, but "x" alone or "E: x " is not.
    bool Has(const std::string &line)
    {
        for (const auto &l : Lines())
            if (l == line)
                return true;
        return false;
    }

private:
    // vsnprintf cuts a message longer than 2047 bytes and still ends it with a zero, so an
    // over-long line is kept shortened. Formatting happens before the lock is taken, so only the
    // push is serialised.
    void Keep(const char *prefix, const char *format, va_list args)
    {
        char text[2048];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(std::string(prefix) + text);
    }

    std::mutex lock_;
    std::vector<std::string> lines_;
};

class ConfigTest : public ::testing::Test {
protected:
    // Runs before each test so that Db(), Store() and every CMtaConfig can create the database
    // object inside the private environment that env_ set up when it was constructed.
    void SetUp() override { velt::serverdb::RegisterServer(); }

    // SetDword / SetString - a value under "SOFTWARE\Veltcomm\Quorvel\Config"
    // plus sub ("" or "\\E2FG").
    static void SetDword(const char *sub, const char *name, DWORD value)
    {
        // OpenKey creates the key when it is missing, so a value can be set under a sub key that
        // does not exist yet.
        HKEY key = OpenKey(sub);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value),
                  0);
        RegCloseKey(key);
    }
    static void SetString(const char *sub, const char *name, const std::string &value)
    {
        HKEY key = OpenKey(sub);
        // The size counts the terminating zero, as REG_SZ data carries it.
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  0);
        RegCloseKey(key);
    }
    static std::string GetString(const char *sub, const char *name)
    {
        HKEY key = OpenKey(sub);
        char data[1024] = {};
        // The size passed is one less than the buffer, so the last byte stays zero and
        // std::string(data) always finds an end, even for data stored without a terminator.
        DWORD type = 0, size = sizeof data - 1;
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
        RegCloseKey(key);
        // Any failure, including an absent value or key, yields the literal "<missing>", which
        // lets a test tell an absent value from an empty one.
        return rc == 0 ? std::string(data) : "<missing>";
    }
    static HKEY OpenKey(const char *sub)
    {
        std::string path = std::string("SOFTWARE\\Veltcomm\\Quorvel\\Config") + sub;
        HKEY key = nullptr;
        // Opens the key, or creates it if needed, for both reading and writing. EXPECT is used
        // because a function that returns a value cannot use ASSERT.
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                  &key, nullptr),
                  0);
        return key;
    }

    // Db - a connection of its own to the server database.
    static ComPtr<IVeltDb> Db()
    {
        ComPtr<IVeltDb> db;
        // Each call creates and opens a new instance, so a test sees what was saved to the
        // database, not what a CMtaConfig holds in its own connection.
        EXPECT_EQ(CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IVeltDb::iid, db.ReceiveVoid()), S_OK);
        EXPECT_EQ(db->Open(0, nullptr), S_OK);
        return db;
    }
    // Store - set settings through a connection of its own and save them.
    static void Store(const std::vector<std::pair<const char16_t *, ComVariant>> &values)
    {
        ComPtr<IVeltDbSettings> settings;
        // The temporary connection lives until the end of the statement. Save commits the values
        // so that a later Load in the same or another process reads them.
        ASSERT_EQ(Db().As(&settings), S_OK);
        for (const auto &[name, value] : values)
            ASSERT_EQ(settings->SetValue(ComBstr(name).Get(), value), S_OK);
        ASSERT_EQ(settings->Save(), S_OK);
    }
    static ComVariant Stored(const char16_t *name)
    {
        ComPtr<IVeltDbSettings> settings;
        EXPECT_EQ(Db().As(&settings), S_OK);
        ComVariant v;
        EXPECT_EQ(settings->GetValue(ComBstr(name).Get(), v.Receive()), S_OK);
        return v;
    }
    // AddRow - a new row of a table with the given columns.
    static void AddRow(const char16_t *table, const std::vector<std::pair<const char16_t *, ComVariant>> &columns)
    {
        ComPtr<IVeltDbTables> tables;
        ASSERT_EQ(Db().As(&tables), S_OK);
        ComPtr<IVeltDbRow> row;
        // NewRecord gives an empty row for the named table. The columns are filled one by one, and
        // AddRecord with 0 then inserts the row.
        ASSERT_EQ(tables->NewRecord(ComBstr(table).Get(), row.Receive()), S_OK);
        for (const auto &[name, value] : columns)
            ASSERT_EQ(row->SetValue(ComBstr(name).Get(), value), S_OK);
        ASSERT_EQ(tables->AddRecord(row.Get(), 0), S_OK);
    }

    // env_ provides the private machine and program folder for each test. log_ is handed to a
    // CMtaConfig by tests that check what was logged.
    TempEnv env_;
    CapturedLog log_;
};

}  // namespace velt::testing
