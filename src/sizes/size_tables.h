#pragma once
// The row readers of a size set: the basic-size table (one single-photo print per row, with its crop
// parameters and guides) and the sheet table (multi-photo sheets placing basic sizes). A table is
// refused whole at its first bad cell with a SizeTableError whose text names the size set, the table
// and the row.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sizes/size_records.h"
#include "sizes/table_text.h"

namespace kadrello::sizes {

// Working state of one size-set load, shared by the two readers.
struct SizeSetReading {
    std::string setName;                               // named in every message
    std::map<std::string, PhotoSizePtr> pSClassList;   // photo sizes by name; a later row replaces
    std::vector<std::string> kihon_name_list_for_chk;  // basic-size names in table order
    TrimingList trimingList;                           // the entries read so far
};

// Both readers skip the first record (the header).
void readBasicSizeTable(const std::vector<TableRecord>& records, SizeSetReading& reading);
// setFolder is the size set's folder, where sheet backgrounds are looked up.
void readSheetTable(const std::vector<TableRecord>& records, const std::filesystem::path& setFolder,
                    SizeSetReading& reading);

}  // namespace kadrello::sizes
