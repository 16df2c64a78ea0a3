#pragma once

// The 36 protocol commands (ids and wire order in CommandSet.h). Each stores its
// decoded arguments, in wire order, as public members; CommandBuffer creates them and
// a render thread executes them. Refused arguments (out-of-range indices, non-finite
// values, no volume loaded) are logged at warning and change nothing.

#include "renderlib/command/SessionCommands.h"
#include "renderlib/command/VolumeCommands.h"
#include "renderlib/command/CameraCommands.h"
#include "renderlib/command/MaterialCommands.h"
#include "renderlib/command/LightCommands.h"
