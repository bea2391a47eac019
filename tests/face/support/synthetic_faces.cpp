/*
 * Draws a cartoon head from ellipses and lines whose proportions are fixed multiples of one size,
 * so that boxes, crown and chin follow from the same numbers as the picture. tinyModels draws
 * sixteen jittered cartoons, collects grey images and labels in step, and trains three HOG
 * detectors and a shape predictor on them. The trained set lives in a static shared by later
 * callers.
 */
#include "synthetic_faces.h"

#include "face/standins.h"
#include "support/hog_training.h"

#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

namespace kadrello::face::test {
namespace {

dlib::rectangle box(double l, double t, double r, double b) {
    return {std::lround(l), std::lround(t), std::lround(r), std::lround(b)};
}

cv::Point at(double x, double y) { return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))}; }
cv::Size axes(double a, double b) { return {static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b))}; }

using GreyImages = dlib::array<dlib::array2d<unsigned char>>;

// assign_image copies the pixels, so the local grey picture may go away afterwards. dlib's array2d
// cannot be copied, hence the move into the list.
void addGrey(GreyImages& images, const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    dlib::array2d<unsigned char> img;
    dlib::assign_image(img, dlib::cv_image<unsigned char>(grey));
    images.push_back(std::move(img));
}

}  // namespace

Cartoon drawCartoon(cv::Size canvas, double cx, double cy, double s) {
    Cartoon c;
    c.bgr = cv::Mat(canvas, CV_8UC3, cv::Scalar(215, 220, 225));
    cv::ellipse(c.bgr, at(cx, cy + 1.3 * s), axes(0.9 * s, 0.6 * s), 0, 0, 360, cv::Scalar(90, 60, 40), cv::FILLED);
    // Painting runs from back to front: shoulders, hair, skin, then features. The hair's top is cy
    // − 0.25s − 0.6s, which is the crownY set below; the skin's bottom is cy + 0.05s + 0.53s,
    // which is chinY. Change an ellipse and its label together.
    cv::ellipse(c.bgr, at(cx, cy - 0.25 * s), axes(0.56 * s, 0.6 * s), 0, 0, 360, cv::Scalar(30, 35, 45), cv::FILLED);
    cv::ellipse(c.bgr, at(cx, cy + 0.05 * s), axes(0.45 * s, 0.53 * s), 0, 0, 360, cv::Scalar(150, 180, 225), cv::FILLED);
    for (double side : {-1.0, 1.0}) {
        cv::ellipse(c.bgr, at(cx + side * 0.18 * s, cy - 0.1 * s), axes(0.08 * s, 0.045 * s), 0, 0, 360,
                    cv::Scalar(40, 30, 30), cv::FILLED);
        cv::line(c.bgr, at(cx + side * 0.08 * s, cy - 0.22 * s), at(cx + side * 0.28 * s, cy - 0.24 * s),
                 cv::Scalar(30, 35, 45), std::max(2, static_cast<int>(0.03 * s)));
    }
    cv::line(c.bgr, at(cx, cy - 0.05 * s), at(cx - 0.04 * s, cy + 0.15 * s), cv::Scalar(90, 110, 160),
             std::max(2, static_cast<int>(0.025 * s)));
    cv::ellipse(c.bgr, at(cx, cy + 0.32 * s), axes(0.2 * s, 0.065 * s), 0, 0, 360, cv::Scalar(60, 50, 170), cv::FILLED);
    c.face = box(cx - 0.45 * s, cy - 0.35 * s, cx + 0.45 * s, cy + 0.55 * s);
    // This box is 0.6s by 0.24s and the mouth's 0.5s by 0.2s, both 2.5 to 1 like the 80×32
    // training windows.
    c.eyes = box(cx - 0.3 * s, cy - 0.255 * s, cx + 0.3 * s, cy - 0.015 * s);
    c.mouth = box(cx - 0.25 * s, cy + 0.22 * s, cx + 0.25 * s, cy + 0.42 * s);
    c.crownY = cy - 0.85 * s;
    c.chinY = cy + 0.58 * s;
    c.centreX = cx;
    c.frame = HeadFrameStandIn::frameFrom(c.crownY, c.chinY, cx, 0.0);
    return c;
}

// The static is initialised by the first call, and C++ makes concurrent first callers wait for it.
const TinyModels& tinyModels() {
    static const TinyModels models = [] {
        // A fixed seed lets a given build train on the same drawings in each run.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> size(170, 210), jitter(-25, 25);
        GreyImages images;
        std::vector<std::vector<dlib::rectangle>> faces, eyes, mouths;
        dlib::array<dlib::array2d<unsigned char>> shapeImages;
        std::vector<std::vector<dlib::full_object_detection>> shapes;
        for (int i = 0; i < 16; ++i) {
            const Cartoon c = drawCartoon({520, 560}, 260 + jitter(random), 250 + jitter(random), size(random));
            addGrey(images, c.bgr);
            faces.push_back({c.face});
            eyes.push_back({c.eyes});
            mouths.push_back({c.mouth});
            const FrameCorners& f = c.frame;
            // The corner order sets the part numbers of the trained predictor: 0 is left top, then
            // clockwise to 3 at left bottom. Code that reads its result depends on this order.
            shapes.push_back({dlib::full_object_detection(c.face, {f.leftTop, f.rightTop, f.rightBottom, f.leftBottom})});
        }
        TinyModels m;
        m.face = kadrello::test::trainHogDetector(images, faces, 80, 80);
        m.eyes = kadrello::test::trainHogDetector(images, eyes, 80, 32);  // whole cells, the boxes' proportions
        m.mouth = kadrello::test::trainHogDetector(images, mouths, 80, 32);
        dlib::shape_predictor_trainer trainer;
        trainer.set_cascade_depth(6);
        trainer.set_num_trees_per_cascade_level(50);
        trainer.set_tree_depth(3);
        trainer.set_oversampling_amount(10);
        trainer.set_num_threads(4);
        m.frame = trainer.train(images, shapes);
        return m;
    }();
    return models;
}

}  // namespace kadrello::face::test
