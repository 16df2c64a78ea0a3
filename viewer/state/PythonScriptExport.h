#pragma once

#include "viewer/state/ViewerState.h"

#include <QString>

// The whole text of a Python script that replays `state` through the client module
// "brightfoldclient": load the volume, set every render parameter, camera, channel and
// light, render, and save the image under the volume's base name. The path and the
// output name are written as escaped string literals, so any path gives valid Python
// that names exactly that path.
QString writePythonScript(const ViewerState& state);

// The output name of the script: the file name of `path` without its directories and
// without everything from its first dot on ("dir/cells.ome.tif" gives "cells").
QString scriptOutputName(const QString& path);

// `text` as the body of a double-quoted Python string literal (quotes not included).
QString pythonStringBody(const QString& text);
