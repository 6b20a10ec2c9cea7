// Tests of the file stock: a placed file is a new, empty file under the name
// given; a name that exists is never replaced; files never placed leave
// nothing in the folder; a removed file is gone when Settle or Stop
// returns.
#include "gateway/upload_file_stock.h"

#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// PlaceWhenReady - Place, once the stock's thread has made a file.
bool PlaceWhenReady(CUploadFileStock &stock, const fs::path &path)
{
    while (!stock.Place(path.string())) {
        if (fs::exists(path))
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(UploadFileStock, PlacesNewEmptyFilesAndNeverReplacesOne)
{
    velt::testing::TempEnv env;
    int probe = open(env.root().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0)
        GTEST_SKIP() << "the file system makes no unnamed files";
    close(probe);

    CUploadFileStock stock(3);
    stock.Start(env.root().string());
    for (int i = 0; i < 5; ++i) {
        fs::path path = env.root() / ("m" + std::to_string(i) + ".queued");
        ASSERT_TRUE(PlaceWhenReady(stock, path)) << i;
        EXPECT_TRUE(fs::is_regular_file(path)) << i;
        EXPECT_EQ(fs::file_size(path), 0u) << i;
    }
    fs::path taken = env.root() / "taken.queued";
    std::ofstream(taken) << "kept";
    // A name that exists is never given to a ready file.
    EXPECT_FALSE(stock.Place(taken.string()));
    std::ifstream in(taken);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "kept");
    stock.Stop();
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(env.root()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 6u);  // the five placed and the one that was there
}

// Files handed to Remove are gone once Settle returns, those handed in
// afterwards once Stop returns; without its thread the stock deletes at once.
// A file that does not exist is refused.
TEST(UploadFileStock, RemovedFilesAreGoneOnceSettledAndAfterStop)
{
    velt::testing::TempEnv env;
    const fs::path dir = env.root() / "queue";
    fs::create_directories(dir);
    CUploadFileStock stock(2);
    stock.Start(dir.string());
    auto removeSome = [&](const std::string &prefix) {
        for (int i = 0; i < 20; ++i) {
            fs::path path = dir / (prefix + std::to_string(i) + ".queued");
            std::ofstream(path) << std::string(5000, 'x');
            ASSERT_TRUE(stock.Remove(path.string())) << path;
        }
    };
    auto queuedFiles = [&] {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(dir))
            n += e.path().extension() == ".queued";
        return n;
    };
    removeSome("a");
    stock.Settle();
    EXPECT_EQ(queuedFiles(), 0u);
    errno = 0;
    EXPECT_FALSE(stock.Remove((dir / "none.queued").string()));
    EXPECT_EQ(errno, ENOENT);
    removeSome("b");
    stock.Stop();
    EXPECT_TRUE(fs::is_empty(dir));
    fs::path late = dir / "late.queued";
    std::ofstream(late) << "x";
    EXPECT_TRUE(stock.Remove(late.string()));
    EXPECT_TRUE(fs::is_empty(dir));
    stock.Settle();  // nothing to wait for
}
