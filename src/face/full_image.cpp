/*
 * Keeps a source picture with its quarter turn and tilt and leaves the pixel work to the first
 * image() call; copies share one Pending, so call_once makes the result once for all of them.
 */
#include "face/full_image.h"

#include "face/image_ops.h"

#include <mutex>
#include <utility>

namespace kadrello::face {

struct FullImage::Pending {
    std::once_flag made;
    cv::Mat source;  // released once the picture is made
    int quarterTurn = 0;
    double tiltDeg = 0.0;
    cv::Mat image;
};

// An odd turn swaps the sides: 6000 x 4000 at turn 1 gives 4000 x 6000.
FullImage::FullImage(cv::Mat source, int quarterTurn, double tiltDeg)
    : pending_(std::make_shared<Pending>()), size_(quarterTurn % 2 == 1 ? cv::Size(source.rows, source.cols)
                                                                      : source.size()) {
    pending_->source = std::move(source);
    pending_->quarterTurn = quarterTurn;
    pending_->tiltDeg = tiltDeg;
}

const cv::Mat& FullImage::image() const {
    static const cv::Mat none;
    if (!pending_) return none;
    Pending& p = *pending_;
    std::call_once(p.made, [&p] {
        cv::Mat turned = turnQuarter(p.source, p.quarterTurn);
        p.image = p.tiltDeg != 0.0 ? rotateImg(turned, p.tiltDeg) : turned;
        p.source.release();
    });
    return p.image;
}

}  // namespace kadrello::face
