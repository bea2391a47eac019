#pragma once
// Grouping the photographs of a folder by person. Photographs of one person are taken one after
// another, so each photograph is compared only with the person started last: it joins that person when
// its descriptor is clearly near, starts a new person when clearly far, and in between the next one or
// two photographs of the folder decide.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "batch/choice_hooks.h"
#include "batch/grouping_descriptor.h"

namespace kadrello::batch {

// One grouped photograph (a record of `face_dat`).
struct GroupedPhoto {
    cv::Mat trimImg;       // the aligned face chip, RGB
    Descriptor landmarks;  // its descriptor
    std::string file;      // the photograph's name as the folder's list holds it
    cv::Mat cutImg;        // its selection crop, 354 × 472, BGR, top row first
};
using Person = std::vector<GroupedPhoto>;

// Describes the photograph `file` of the folder, or nothing when it is not usable (no face, too dark).
// Called again for a photograph that a look-ahead has described before.
using DescribePhoto = std::function<std::optional<GroupedPhoto>(const std::string& file)>;

// Puts a person's member positions into the order in which they are compared.
using MemberOrder = std::function<void(std::vector<size_t>& positions)>;

// A fresh random order every call, from a generator that is never seeded with a fixed value.
MemberOrder randomMemberOrder();

// "人物ごとに写真を仕分け中 3/25枚（1人検知）" after the folder prefix.
std::string groupingProgressText(const std::string& dirMessage, size_t index, size_t total, size_t persons);

// The persons of the folder whose photographs are `files`, in the order they were started, each with
// its photographs in the order they joined. Before each photograph: stop point 3, then the progress
// text. Errors of `describe` pass to the caller.
std::vector<Person> groupPersons(const std::vector<std::string>& files, const DescribePhoto& describe,
                                 const ChoiceRunHooks& hooks, const MemberOrder& order = randomMemberOrder());

// Describing a photograph the batch loader has loaded: `faceImage` is its face-finding image (BGR) with
// the face box `face` (none when the photograph was trimmed without a face), `cropBgr` its selection
// crop. Nothing when there is no face box or the crop is too dark.
std::optional<GroupedPhoto> describeLoadedPhoto(const std::string& file, const cv::Mat& faceImage,
                                                const std::optional<dlib::rectangle>& face,
                                                const cv::Mat& cropBgr, DescriptorModels& models);

}  // namespace kadrello::batch
