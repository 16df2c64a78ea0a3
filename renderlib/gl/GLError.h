#pragma once

#include <string>

// Labelled diagnostics that log at debug severity and never stop the caller.
// Both run on the thread whose context is current.

// Drains the GL error queue, one log record per queued error, in queue order.
void CheckGLError(const std::string& label);

// CheckGLError, then logs an incomplete status of the framebuffer bound to
// GL_FRAMEBUFFER.
void CheckFramebufferStatus(const std::string& label);

// Process-wide switch governing both checks (on by default). The checks
// synchronise with the driver, so benchmarks may turn them off.
void setGLChecksEnabled(bool on);
bool glChecksEnabled();

// Names used in the messages, exposed for tests.
std::string glErrorName(unsigned int code);
std::string framebufferStatusName(unsigned int status);
