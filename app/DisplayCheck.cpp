/*
 * Finds out whether an X display answers before Qt starts, and picks the GL platform for
 * off-screen runs. The probe's constructor does the whole test and leaves the answer in
 * m_available, which stays true when there is nothing to test or no way to test it. The message
 * functions read DISPLAY again to tell an unset display from one that does not open.
 */
#include "app/DisplayCheck.h"

#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace {
// A variable set to an empty string counts as unset.
bool
envSet(const char* name)
{
  const char* v = std::getenv(name);
  return v && *v;
}

// Names are matched by prefix, so a platform with options after its name still counts.
bool
platformNeedsX()
{
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string p = platform ? platform : "";
  // Both xcb (the default) and offscreen need an X server for GL contexts here.
  return p.empty() || p.rfind("xcb", 0) == 0 || p.rfind("offscreen", 0) == 0;
}

using OpenDisplayFn = void* (*)(const char*);
using CloseDisplayFn = int (*)(void*);
} // namespace

namespace displaycheck {

// libX11 is loaded at run time, so the check needs no X development package and
// costs nothing when Qt will not use X.
DisplayProbe::DisplayProbe()
{
  if (!platformNeedsX()) {
    return;
  }
  if (!envSet("DISPLAY")) {
    m_available = false;
    return;
  }
  m_library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!m_library) {
    return; // cannot check; let Qt try
  }
  auto openDisplay = reinterpret_cast<OpenDisplayFn>(dlsym(m_library, "XOpenDisplay"));
  if (openDisplay) {
    // A null name makes Xlib take the display from DISPLAY.
    m_display = openDisplay(nullptr);
    m_available = m_display != nullptr;
  }
}

DisplayProbe::~DisplayProbe()
{
  release();
}

void
DisplayProbe::release()
{
  // The display is closed first, as XCloseDisplay lives in the library that dlclose may unload.
  // Clearing both pointers makes a second call, such as the destructor's, do nothing.
  if (m_display) {
    auto closeDisplay = reinterpret_cast<CloseDisplayFn>(dlsym(m_library, "XCloseDisplay"));
    if (closeDisplay) {
      closeDisplay(m_display);
    }
    m_display = nullptr;
  }
  if (m_library) {
    dlclose(m_library);
    m_library = nullptr;
  }
}

namespace {
std::string
whyNoDisplay()
{
  return envSet("DISPLAY") ? std::string("the X display \"") + std::getenv("DISPLAY") + "\" cannot be opened"
                           : std::string("no X display is set (DISPLAY is empty)");
}
} // namespace

std::string
noDisplayMessage()
{
  return "The Brightfold desktop viewer needs a windowing system, but " + whyNoDisplay() +
         ".\nWithout a display the render server and batch rendering run on EGL:\n"
         "    brightfold --server\n"
         "    brightfold render VOLUME -o OUT.png\n"
         "(or run under a virtual display: xvfb-run -a brightfold --server)\n";
}

std::string
noGLMessage(bool haveDisplay)
{
  const std::string why =
    haveDisplay ? std::string("the X display gives no OpenGL 3.3 context") : whyNoDisplay();
  return "Brightfold needs an OpenGL context, but " + why +
         " and EGL's surfaceless platform is not available (Debian packages libegl1 and libegl-mesa0)."
         "\nOn a headless machine install those, or run under a virtual display:\n"
         "    xvfb-run -a brightfold --server\n";
}

bool
chooseOffscreenPlatform(bool haveDisplay, GLPlatform& platform)
{
  if (haveDisplay && GLContext::available(GLPlatform::Qt)) {
    platform = GLPlatform::Qt;
    return true;
  }
  if (GLContext::available(GLPlatform::EglSurfaceless)) {
    platform = GLPlatform::EglSurfaceless;
    return true;
  }
  // platform keeps the caller's value here.
  return false;
}

} // namespace displaycheck
