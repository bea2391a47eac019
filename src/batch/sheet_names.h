#pragma once
// Names of the sheet files and of the caption: a sheet that holds copies of one photograph is named
// after it; from the first sheet of a folder that holds several photographs on, every sheet of the
// folder is named by its number, and the caption joins the names' common "_" parts with the parts
// that differ.
#include <string>
#include <vector>

namespace kadrello::batch {

// The name with every ".jpg" removed, in any letter case, wherever it stands (one pass, from the left).
std::string stemOf(const std::string& name);

struct SheetNames {
    std::string saveFileName;  // file name without extension
    std::string commonStr;     // the caption's name part
};

// `useIndexFileName` is the folder's state: read, and set once a sheet is numbered. `names` are the
// sheet's photographs in the order of their first slot, each once, never empty. `keta`: digits of
// the folder's sheet numbers.
SheetNames sheetNames(const std::vector<std::string>& names, int pindex, int keta, bool& useIndexFileName);

}  // namespace kadrello::batch
