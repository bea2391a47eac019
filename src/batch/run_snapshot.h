#pragma once
// Everything a batch run reads of the window and the application, copied on the user-interface thread
// when the run starts. The run never reads a widget or a shared option after that, so an operator who
// changes a control meanwhile changes nothing of the run.
#include <memory>
#include <string>
#include <vector>

#include "core/photo_param.h"
#include "render/crop_primitive.h"
#include "sizes/size_records.h"

namespace kadrello::batch {

// One folder of the folder set.
struct FolderJob {
    std::string label;               // key of the folder set
    std::string dirPath;             // absolute, without a trailing "/"
    std::vector<std::string> files;  // photograph names within dirPath, natural order
    int showFileNo = 0;              // the photograph on screen (basic sizes)
};

// The sheet page on screen, for a run of that page.
struct PageOnScreen {
    int thisPageStartMan = 0;  // index in `files` of the page's first person
    int anotherPersonCnt = 0;  // further persons the page needs
    int bPageNum = 0;          // copies of the first person that lie on earlier pages
};

struct RunSnapshot {
    int mode = 0;                     // 0: every folder; 1: the photograph or sheet page on screen
    std::vector<FolderJob> folders;   // in the folder set's order
    std::string currentDir;           // label of the folder on screen

    // Control texts, decoded by the run itself: a text it cannot read fails the run.
    std::string dpiText = "300dpi";             // "<n>dpi" or "ピクセル指定"
    std::string photoNumText = "1枚/人";         // copies per person
    std::string qrSelectText = "QR無し";         // "QR無し" / "QR有り"
    std::string aiSelectText = "AIセレクト無し";  // selection mode

    bool kihon = true;       // a basic size is selected
    bool printNames = true;  // "fuku_chk1": the caption names the photographs
    bool printFolder = true; // "fuku_chk2": the caption names the folder
    bool placeOnlyChecked = false;  // "fuku_chk3": the photographs are trimmed already (sheets only)
    bool isOrig = false;     // the actual-size entry is selected

    std::string outputName;            // the selected output entry's name
    sizes::OutputEntryPtr tboxinfo;    // the entry of that name; null when the list has none
    sizes::OutputEntryPtr builtinEntry;  // "sys_3cm×4cm", for selection crops
    sizes::TextSetting textSetting;
    std::shared_ptr<const AdjustmentStore> adjustments;
    PageOnScreen page;

    render::SlotRenderOptions background;  // replacement on/off, image, strength; never "moving"
    double sharpness = 0;                  // the sharpness slider
    bool keepColourSpace = false;          // the keep-colour-space check box
    bool outputToChosenRoot = false;       // output under `chosenRoot` instead of inside each source folder
    std::string chosenRoot;
    std::string tmpPath;                   // the application's private temporary folder, or "" (each run makes its working folder "ai_tmp-XXXXXX" in it, or in the system's)
    std::string fontPath;                  // caption font
    int threads = 0;                       // photographs prepared at once; 0: one per core
};

}  // namespace kadrello::batch
