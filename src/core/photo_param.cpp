/*
 * Finds an adjustment by walking the nested maps with one lookup that throws at the first missing
 * key.
 */
#include "core/photo_param.h"

#include "core/errors.h"

namespace kadrello {
namespace {

template <typename Map>
const typename Map::mapped_type& lookup(const Map& map, const std::string& key)
{
    // find() leaves the map as it is, where operator[] would insert a default entry.
    const auto found = map.find(key);
    if (found == map.end())
        throw KeyError("'" + key + "'");
    return found->second;
}

}  // namespace

const PhotoParam& adjustmentFor(const PhotoParams& params, const std::string& sizeName)
{
    return lookup(params, sizeName);
}

const PhotoParam& adjustmentFor(const AdjustmentStore& store, const std::string& folderLabel,
                                const std::string& fileName, const std::string& sizeName)
{
    // The result refers into `store`, so it lasts only as long as that entry.
    return adjustmentFor(lookup(lookup(store, folderLabel), fileName), sizeName);
}

}  // namespace kadrello
