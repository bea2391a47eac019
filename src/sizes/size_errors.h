#pragma once
// A size table or size entry that cannot be used. The message is the whole text the operator sees
// (naming the size set, the table and the row), so the loader passes it on unchanged.
#include "core/errors.h"

namespace kadrello::sizes {

class SizeTableError : public Error {
public:
    using Error::Error;
};

}  // namespace kadrello::sizes
