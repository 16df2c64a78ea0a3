/*
 * Turns GL error codes and framebuffer statuses into debug log lines, behind one process-wide
 * switch. The framebuffer check first drains the error queue through the plain error check, then
 * queries the status. Both return without touching GL when the switch is off, so queued errors
 * then stay queued.
 */
#include "renderlib/gl/Gl.h"

#include "renderlib/gl/GLError.h"

#include "renderlib/core/Logging.h"

#include <atomic>

namespace {
// Atomic because the switch may be flipped on one thread while another is running a check.
std::atomic<bool> g_checksEnabled{ true };
} // namespace

void
setGLChecksEnabled(bool on)
{
  g_checksEnabled = on;
}

bool
glChecksEnabled()
{
  return g_checksEnabled;
}

std::string
glErrorName(unsigned int code)
{
  switch (code) {
    case 0x500:
      return "Invalid enum";
    case 0x501:
      return "Invalid value";
    case 0x502:
      return "Invalid operation";
    case 0x503:
      return "Stack overflow";
    case 0x504:
      return "Stack underflow";
    case 0x505:
      return "Out of memory";
    case 0x506:
      return "Invalid framebuffer operation";
    default:
      // Printed in decimal: 0x507 gives "Unknown (1287)".
      return "Unknown (" + std::to_string(code) + ")";
  }
}

std::string
framebufferStatusName(unsigned int status)
{
  switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED:
      return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
      return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
      return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
    case GL_FRAMEBUFFER_UNSUPPORTED:
      return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
      return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS:
      return "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS";
    default:
      // GLenum is unsigned, but the value is reported as GL's signed int would show it.
      return "Unknown " + std::to_string(static_cast<int>(status));
  }
}

void
CheckGLError(const std::string& label)
{
  if (!g_checksEnabled) {
    return;
  }
  // A lost context can report GL_CONTEXT_LOST forever; bound the drain so a
  // check can never spin.
  for (int i = 0; i < 64; ++i) {
    const GLenum err = glGetError();
    if (err == GL_NO_ERROR) {
      return;
    }
    LOG_DEBUG << "GL error (" << label << ") :" << glErrorName(err);
  }
}

void
CheckFramebufferStatus(const std::string& label)
{
  if (!g_checksEnabled) {
    return;
  }
  // Logs errors left by earlier calls under this label before the status query, which can raise an
  // error of its own.
  CheckGLError(label);
  // Checks the draw framebuffer, since GL_FRAMEBUFFER means that target here. A result of 0, which
  // GL gives when the query itself fails, is logged as "Unknown 0".
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    return;
  }
  LOG_DEBUG << "Framebuffer not complete! Error code: " << framebufferStatusName(status);
}
