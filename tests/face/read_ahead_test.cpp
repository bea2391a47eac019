// Decoding ahead: a prefetched photograph is decoded once, on another thread, and handed to its load;
// the number of waiting pictures stays bounded; a failed decode fails the load, not the prefetch.
#include "face/face_finder.h"
#include "face/read_ahead.h"
#include "face/standins.h"
#include "core/stop_check.h"
#include "face/support/fakes.h"
#include "render/decode_budget.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <unistd.h>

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


// A reader whose decode goes on until its thread's stop check throws (or 10 s pass, then a 1 × 1
// picture); on the test's own thread it gives a 2 × 2 picture at once.
class EndlessDecodes {
public:
    PhotoReader reader() {
        return [this](const std::filesystem::path&) {
            if (std::this_thread::get_id() == testThread_) return PhotoRead{cv::Mat(2, 2, CV_8UC3), nullptr};
            try {
                for (int i = 0; i < 10000; ++i) {
                    checkForStop();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (...) {
                ++stopped_;
                throw;
            }
            return PhotoRead{cv::Mat(1, 1, CV_8UC3), nullptr};
        };
    }
    int stopped() const { return stopped_; }

private:
    std::thread::id testThread_ = std::this_thread::get_id();
    std::atomic<int> stopped_{0};
};

// The decode ahead runs under the stop check of the load that named it: a cancelled run does not go on
// decoding the next photograph, and that stop is no failure of the photograph for a later read.
TEST(ReadAhead, ADecodeAheadStopsWithTheRunThatNamedItAndALaterReadReadsAgain) {
    EndlessDecodes decodes;
    ReadAhead ahead(decodes.reader(), 2);
    struct Stopped {};
    std::atomic<bool> cancelled{false};
    {
        const StopCheckScope run([&] {
            if (cancelled) throw Stopped{};
        });
        ahead.prefetch("/d/a.jpg");
    }
    cancelled = true;
    const PhotoRead later = ahead.read("/d/a.jpg");  // waits for the stopped decode, then reads anew
    EXPECT_EQ(decodes.stopped(), 1);
    EXPECT_EQ(later.image.size(), cv::Size(2, 2));
}

// A drop, the end of a run and the window's end drop what is decoded ahead: decodes under way stop
// instead of being waited for.
TEST(ReadAhead, DroppingTheDecodesAheadStopsThoseUnderWay) {
    EndlessDecodes decodes;
    {
        ReadAhead ahead(decodes.reader(), 2);
        ahead.prefetch("/d/a.jpg");
        ahead.prefetch("/d/b.jpg");
        ahead.clear();
        EXPECT_EQ(decodes.stopped(), 2);
        ahead.prefetch("/d/c.jpg");
        ahead.prefetch("/d/d.jpg");
        ahead.prefetch("/d/e.jpg");  // past the capacity: the oldest is dropped
        EXPECT_EQ(decodes.stopped(), 3);
    }  // going: the rest stop
    EXPECT_EQ(decodes.stopped(), 5);
}

// The JPEG decoder calls the thread's stop check as it goes through the scans of a progressive file,
// and a stop ends the decode with the check's own exception and gives its memory back.
TEST(ReadAhead, TheJpegDecoderEndsAtTheStopCheckOfItsThread) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("read_ahead_stop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "progressive.jpg";
    cv::Mat picture(1500, 2000, CV_8UC3);
    cv::randu(picture, 0, 255);
    ASSERT_TRUE(cv::imwrite(file.string(), picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    const PhotoReader read = photoFileReader();

    int calls = 0;
    {
        const StopCheckScope counting([&] { ++calls; });
        EXPECT_EQ(read(file).image.size(), cv::Size(2000, 1500));
    }
    EXPECT_GT(calls, 100);  // called all along the decode, not once

    struct Stopped {};
    int untilStop = calls / 2;
    {
        const StopCheckScope stopHalfWay([&] {
            if (--untilStop == 0) throw Stopped{};
        });
        EXPECT_THROW(read(file), Stopped);
    }
    EXPECT_EQ(untilStop, 0);  // nothing called the check after the stop
    EXPECT_EQ(render::decodeBytesHeld(), 0u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kadrello::face
