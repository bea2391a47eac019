#pragma once
// Naming the photographs of a run with plates: the plate text, or the file's own name when no plate was
// read, becomes the photograph's entry in the folder's work list, numbered when several photographs
// carry one name; with an automatic selection each photograph's 3 × 4 cm selection crop is written
// under its working name for the choice that follows.
#include "plates/qr_reader.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kadrello::batch {

// The file name part of `jpgFile` with every ".jpg" removed, letters in any case, in one pass from the
// left ("IMG_0012.JPG" gives "IMG_0012").
std::string fileStem(const std::string& jpgFile);

// The photograph's name N: the plate text when a plate was read, else the file stem.
std::string plateName(const plates::PlateRead& read, const std::string& jpgFile);

// Enters the photograph `jpgFile` named `name` into the folder's work list `doList` and its source map
// `realPath_taiou` (work name -> jpgFile), and returns the work name it takes.
// With a selection (`aiSelect`): the first free of N(0).jpg, N(1).jpg, ...
// Without: N.jpg while N is unused, else the first free of N(2).jpg, N(3).jpg, ...; the photograph that
// held N.jpg then moves to N(1).jpg at the end of the list, unless N(1).jpg is already taken by another
// name, in which case it keeps N.jpg.
std::string enterPlateName(std::vector<std::string>& doList, std::map<std::string, std::string>& realPath_taiou,
                           const std::string& name, const std::string& jpgFile, bool aiSelect);

// Writes a photograph's selection crop (render::selectionCrop: BGR, top row first) as the JPEG named
// `workName` in `aiTmp` (the encoder's bytes alone), replacing a file of that name: the choice finds
// each crop under its photograph's work name.
void writeSelectionCrop(const cv::Mat& crop, const std::filesystem::path& aiTmp, const std::string& workName);

}  // namespace kadrello::batch
