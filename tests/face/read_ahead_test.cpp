// Decoding ahead: a prefetched photograph is decoded once, on another thread, and handed to its load;
// the number of waiting pictures stays bounded; a failed decode fails the load, not the prefetch.
#include "face/face_finder.h"
#include "face/read_ahead.h"
#include "face/standins.h"
#include "core/stop_check.h"
#include "face/support/fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

namespace kadrello::face {
namespace {

class CountingReader {
public:
    PhotoReader reader() {
        return [this](const std::filesystem::path& file) {
            std::lock_guard lock(mutex_);
            ++reads_[file.string()];
            threads_[file.string()] = std::this_thread::get_id();
            if (file.filename() == "broken.jpg") throw std::runtime_error("cannot read " + file.string());
            return PhotoRead{cv::Mat(4, 6, CV_8UC3, cv::Scalar::all(static_cast<double>(file.string().size()))), nullptr};
        };
    }
    int reads(const std::string& path) {
        std::lock_guard lock(mutex_);
        return reads_[path];
    }
    std::thread::id thread(const std::string& path) {
        std::lock_guard lock(mutex_);
        return threads_[path];
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> reads_;
    std::map<std::string, std::thread::id> threads_;
};

TEST(ReadAhead, PrefetchedPhotographIsDecodedOnceElsewhereAndTakenByItsLoad) {
    CountingReader files;
    ReadAhead ahead(files.reader(), 2);
    ahead.prefetch("/d/a.jpg");
    ahead.prefetch("/d/a.jpg");  // already under way
    const PhotoRead a = ahead.read("/d/a.jpg");
    EXPECT_EQ(a.image.size(), cv::Size(6, 4));
    EXPECT_EQ(files.reads("/d/a.jpg"), 1);
    EXPECT_NE(files.thread("/d/a.jpg"), std::this_thread::get_id());
    ahead.read("/d/a.jpg");  // taken: the next load reads the file
    EXPECT_EQ(files.reads("/d/a.jpg"), 2);
    EXPECT_EQ(files.thread("/d/a.jpg"), std::this_thread::get_id());
}

TEST(ReadAhead, AtMostCapacityPicturesWaitAndADropClearsThem) {
    CountingReader files;
    ReadAhead ahead(files.reader(), 2);
    for (const char* path : {"/d/1.jpg", "/d/2.jpg", "/d/3.jpg"}) ahead.prefetch(path);
    ahead.read("/d/1.jpg");  // the oldest was dropped: read again
    ahead.read("/d/3.jpg");
    EXPECT_EQ(files.reads("/d/1.jpg"), 2);
    EXPECT_EQ(files.reads("/d/3.jpg"), 1);
    ahead.clear();
    ahead.read("/d/2.jpg");
    EXPECT_EQ(files.reads("/d/2.jpg"), 2);
}

TEST(ReadAhead, FailedDecodeFailsTheLoadThatTakesIt) {
    CountingReader files;
    ReadAhead ahead(files.reader(), 2);
    ahead.prefetch("/d/broken.jpg");
    EXPECT_THROW(ahead.read("/d/broken.jpg"), std::runtime_error);
}

// A cancelled batch load waiting for its photograph's decode stops waiting; the decode is kept for a
// later load instead of being waited for.
TEST(ReadAhead, AStopWhileWaitingForADecodeKeepsTheDecodeForALaterRead) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    ReadAhead ahead([&](const std::filesystem::path&) {
        ++reads;
        released.wait();
        return PhotoRead{cv::Mat(4, 6, CV_8UC3, cv::Scalar::all(9)), nullptr};
    }, 2);
    ahead.prefetch("/d/a.jpg");
    struct Stopped {};
    std::atomic<bool> cancelled{false};
    // The operator cancels while the decode is under way; the decode ends a while later.
    std::thread operatorClick([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    {
        const StopCheckScope stop([&] {
            if (cancelled) throw Stopped{};
        });
        EXPECT_THROW(ahead.read("/d/a.jpg"), Stopped);
    }
    operatorClick.join();
    EXPECT_EQ(ahead.read("/d/a.jpg").image.size(), cv::Size(6, 4));
    EXPECT_EQ(reads, 1);  // the later read took the same decode
}

TEST(ReadAhead, FinderLoadsAPrefetchedPhotographWithoutReadingItAgain) {
    test::MemoryPhotos photos;
    photos.add("/d/a.jpg", test::markedPicture(400, 300));
    ModelFactories factories;
    factories.detectors = [] {
        return std::make_shared<test::FunctionDetectors>([](const cv::Mat&) { return std::vector<Detection>{}; });
    };
    factories.segmenter = [] { return std::make_shared<KeepBackground>(); };
    FaceFinder finder(factories, photos.reader());
    finder.readAhead("/d/a.jpg");
    FaceSearchOptions options;
    options.orientationText = std::nullopt;
    const FaceSearchResult found = finder.faceSearch().findFaceFromImg("/d/a.jpg", options);
    EXPECT_EQ(found.full.size(), cv::Size(400, 300));
    EXPECT_EQ(photos.reads(), 1);
}

}  // namespace
}  // namespace kadrello::face
