#include "app/DisplayCheck.h"

#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace {
bool envSet(const char* name)
{
  const char* v = std::getenv(name);
  return v && *v;
}

// Opens and closes an X connection through libX11 loaded at run time, so the
// check needs no X development package and costs nothing when Qt will not use X.
bool xDisplayReachable()
{
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    // Cannot check; let Qt try.
    return true;
  }
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  auto openDisplay = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto closeDisplay = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  bool reachable = true;
  if (openDisplay && closeDisplay) {
    void* display = openDisplay(nullptr);
    reachable = display != nullptr;
    if (display) {
      closeDisplay(display);
    }
  }
  dlclose(lib);
  return reachable;
}
} // namespace

namespace displaycheck {

bool displayAvailable()
{
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string p = platform ? platform : "";
  // Both xcb (the default) and offscreen need an X server for GL contexts here.
  const bool needsX = p.empty() || p.rfind("xcb", 0) == 0 || p.rfind("offscreen", 0) == 0;
  if (!needsX) {
    return true;
  }
  return envSet("DISPLAY") && xDisplayReachable();
}

std::string noDisplayMessage()
{
  std::string why = envSet("DISPLAY") ? std::string("the X display \"") + std::getenv("DISPLAY") +
                                          "\" cannot be opened"
                                      : std::string("no X display is set (DISPLAY is empty)");
  return "Brightfold needs a windowing system for its OpenGL context, but " + why +
         ".\nOn a headless machine run the render server under a virtual display:\n"
         "    xvfb-run -a brightfold --server\n";
}

} // namespace displaycheck
