// The Windows build's outputs: the start's check of the paths a run will write, and the window's
// screenshots. The files themselves are written by the same PNG writer and recorder as on Linux,
// cross-built with the same libpng and giflib, so a run writes the same bytes on both.
#pragma once

#include <string>

#include "pc/host.h"
#include "pc/settings.h"

namespace windows_outputs {

// Throws pc::SettingsError naming the setting when the trace, the snapshot or the recording
// cannot be written, before anything is drawn. First removes what an earlier run left of the
// snapshot's and the recording's temporaries.
void check_output_paths(const pc::Settings& settings);

// Saves the screen as sweeps-YYYYMMDD-HHMMSS.png (-2, -3 ... when taken) in the current folder;
// `name` is the file written, `failure` why none was.
bool save_screenshot_file(const pc::ScreenView& screen, std::string& name, std::string& failure);

}  // namespace windows_outputs
