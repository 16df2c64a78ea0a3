#pragma once

#include <string>

// Qt's X11 platform aborts the process when it cannot reach a display. Before the
// application object exists we decide whether a display is there, so a headless
// start can fail with a message instead of a core dump.
namespace displaycheck {

// True when the chosen Qt platform can open GL surfaces here.
bool displayAvailable();

// The message printed when no display is available.
std::string noDisplayMessage();

} // namespace displaycheck
