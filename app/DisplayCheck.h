#pragma once

#include "renderlib/gl/GLContext.h"

#include <string>

// Qt's X11 platform aborts the process when it cannot reach a display. Before the
// application object exists we decide whether a display is there, so a headless
// start can fail with a message instead of a core dump.
namespace displaycheck {

// Opens an X connection to test the display and keeps it open until release() or
// destruction. Closing it before Qt has connected would make it the display's last
// client, and a virtual X server started without -noreset resets then, refusing
// Qt's connection a moment later.
class DisplayProbe
{
public:
  DisplayProbe();
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;

  // True when the chosen Qt platform can open GL surfaces here.
  bool available() const { return m_available; }
  // Closes the probe's connection; call once the application has its own.
  void release();

private:
  bool m_available = true;
  void* m_library = nullptr;
  void* m_display = nullptr;
};

// The message printed when the desktop viewer has no display to open.
std::string noDisplayMessage();
// The message printed when the server or the render command has neither a display
// with OpenGL nor EGL's surfaceless platform.
std::string noGLMessage(bool haveDisplay);

// The platform of a run that renders off-screen only (server, render command): Qt's
// contexts when an X display is reachable and gives one, else EGL surfaceless. False
// when neither can make a context. After the application object exists.
bool chooseOffscreenPlatform(bool haveDisplay, GLPlatform& platform);

} // namespace displaycheck
