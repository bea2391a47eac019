/*
 * Counts the live holders under one mutex; only the step from zero saves the thread count, so an
 * overlapping holder never saves the 1 already set.
 */
#include "face/opencv_threads.h"

#include <opencv2/core/utility.hpp>

#include <mutex>

namespace kadrello::face {
namespace {

std::mutex guard;
int holders = 0;
int savedThreads = 0;

}  // namespace

SerialOpenCv::SerialOpenCv() {
    std::lock_guard lock(guard);
    if (holders++ == 0) {
        savedThreads = cv::getNumThreads();
        cv::setNumThreads(1);
    }
}

SerialOpenCv::~SerialOpenCv() {
    std::lock_guard lock(guard);
    if (--holders == 0) cv::setNumThreads(savedThreads);
}

}  // namespace kadrello::face
