#pragma once

#include <QString>

// Starts the render server (configuration, WebSocket server, preload) inside the
// running application; the event loop is run by the caller.
void startServerMode(const QString& configPath);
