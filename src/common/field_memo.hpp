#pragma once
// The memo of a record field: the last text of a fixed-point field and the rounded
// value it shows, kept by the point output from record to record.
#include <cstdint>

namespace veska {

/// Up to sixteen characters of a field, the first in the lowest byte.
__extension__ typedef unsigned __int128 FieldText;

/// The last text of a record field and the rounded value it shows. Neighbouring
/// points of a line often print the same: the measurement time in hours with six
/// decimals stays the same over more than a hundred measurements, and so may a
/// latitude. Such a field is then stored again rather than rebuilt (fixed_fields.hpp).
struct FieldMemo {
    std::uint64_t digits = ~std::uint64_t{0};  ///< |value| * 10^d rounded; none at first
    bool negative = false;
    FieldText text = 0;
};

}  // namespace veska
