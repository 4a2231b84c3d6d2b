#pragma once
// What every companion tool sets up before its first write: a write past the file size
// limit (ulimit -f) or into a closed pipe fails with an error the tool reports as one
// line, instead of the signal killing the process with a partial file; and a tool ended
// by TERM, INT or HUP removes the temporary files of its unfinished outputs on its way out.
#include <string>

namespace veska::tools {

/// Called first in a tool's main.
void prepare_tool_process();

/// Temporary files of this run, removed when the process is ended by a signal, and
/// temporary folders, removed then once empty. At most `max_pending` at once; a path
/// longer than the room for it, or beyond that number, is simply not removed then.
constexpr int max_pending = 32;
void remember_temporary(const std::string& path) noexcept;
void forget_temporary(const std::string& path) noexcept;

}  // namespace veska::tools
