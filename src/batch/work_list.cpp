/*
 * Chooses the photographs that a run takes from one folder and lists them under their output
 * names. The list builders here map each name to itself.
 */
#include "batch/work_list.h"

namespace kadrello::batch {

// A name added twice stands twice in the list, but both then lead to the source given last.
void WorkList::add(const std::string& name, const std::string& sourceFile)
{
    doList.push_back(name);
    realPath_taiou[name] = sourceFile;
}

std::vector<std::string> photographsOfRun(const FolderJob& folder, int mode, bool kihon, const PageOnScreen& page)
{
    if (mode != 1)
        return folder.files;
    const auto count = static_cast<long>(folder.files.size());
    if (kihon) {
        // A shown index outside the folder is a fault of the caller's bookkeeping: fail like a lookup.
        return {folder.files.at(static_cast<std::size_t>(folder.showFileNo))};
    }
    std::vector<std::string> names;
    // `<=` because the first person is counted besides the further ones: start 4 with 2 further
    // gives 4, 5, 6, or 4, 5 in a folder of six.
    for (long i = 0; i <= page.anotherPersonCnt; ++i) {
        const long index = page.thisPageStartMan + i;
        if (index >= count)
            break;
        names.push_back(folder.files[static_cast<std::size_t>(index)]);
    }
    return names;
}

WorkList plainWorkList(const FolderJob& folder, int mode, bool kihon, const PageOnScreen& page)
{
    WorkList list;
    for (const std::string& name : photographsOfRun(folder, mode, kihon, page))
        list.add(name, name);
    return list;
}

WorkList placeOnlyWorkList(const FolderJob& folder, int mode, const PageOnScreen& page)
{
    return plainWorkList(folder, mode, false, page);
}

}  // namespace kadrello::batch
