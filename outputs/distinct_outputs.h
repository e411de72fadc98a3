// The file outputs of one run - the trace, the snapshot, the recording - each on a file of its
// own. Two on one file would leave only whichever was written last, so a run that names one file
// twice is refused before it starts. One file is the same path, a link to it, or another name
// for it (a hard link, /dev/stdout redirected to it): the same device and inode where it exists,
// the same name in the same folder (links resolved) where it does not yet. A terminal or
// /dev/null is no collision: character devices take any number of writers. On Windows an
// existing file is told by its volume and file index, which hard links share, a new one by its
// full name without regard to case, as Windows compares names; NUL and CON take any writers.
#pragma once

#include "pc/settings.h"

namespace outputs {

// Throws SettingsError naming the two settings when two outputs are one file.
void refuse_shared_output_files(const pc::Settings& settings);

}  // namespace outputs
