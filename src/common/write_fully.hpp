#pragma once
// Writing a block to a file descriptor whole: the one loop over partial writes.
#include <cstddef>

namespace veska {

/// Writes all n bytes of data to fd, resuming after partial writes and interruptions.
/// False on a failed write, with errno saying why (and nothing said when a write
/// takes no byte, which only a full device would do).
bool write_fully(int fd, const char* data, std::size_t n) noexcept;

}  // namespace veska
