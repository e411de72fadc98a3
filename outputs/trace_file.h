// The trace's file (pc/connections.h) on the computer: written in place (a device or FIFO as it
// is, a symbolic link's target through the link), never renamed, so that a reader following it
// sees every line at once. A write that fails (a full disk, a size limit, /dev/full) takes back
// the part of a line it wrote, and the file ends after the last whole line.
#pragma once

#include <memory>
#include <string>

#include "pc/connections.h"

namespace outputs {

// Opens `path` (created or truncated, mode 0644); null with `failure` set to the system's reason
// when it cannot be.
std::unique_ptr<pc::TraceFile> open_trace_file(const std::string& path, std::string* failure);

}  // namespace outputs
