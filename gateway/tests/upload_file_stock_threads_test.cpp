// Tests of the file stock: a placed file is a new, empty file under the name
// given; a name that exists is never replaced; files never placed leave
// nothing in the folder; a removed file's name goes at once and the file is
// gone when Stop returns.
#include "gateway/upload_file_stock.h"

#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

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

TEST(UploadFileStock, RemovedFilesLoseTheirNameAtOnceAndAreGoneAfterStop)
{
    velt::testing::TempEnv env;
    const fs::path dir = env.root() / "queue";
    fs::create_directories(dir);
    CUploadFileStock stock(2);
    stock.Start(dir.string());
    std::vector<fs::path> asides;
    for (int i = 0; i < 20; ++i) {
        fs::path path = dir / ("m" + std::to_string(i) + ".queued");
        std::ofstream(path) << std::string(5000, 'x');
        asides.push_back(dir / ("m" + std::to_string(i) + ".sent"));
        ASSERT_TRUE(stock.Remove(path.string(), asides.back().string())) << i;
        EXPECT_FALSE(fs::exists(path)) << i;
    }
    EXPECT_FALSE(stock.Remove((dir / "none.queued").string(), (dir / "none.sent").string()));
    stock.Stop();
    for (const auto &aside : asides)
        EXPECT_FALSE(fs::exists(aside)) << aside;
    EXPECT_TRUE(fs::is_empty(dir));
    // Without its thread the stock deletes at once.
    fs::path late = dir / "late.queued";
    std::ofstream(late) << "x";
    EXPECT_TRUE(stock.Remove(late.string(), (dir / "late.sent").string()));
    EXPECT_TRUE(fs::is_empty(dir));
}
