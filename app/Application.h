#pragma once

// Runs the whole program: identity, command line, render-library start-up, then the
// desktop viewer or the render server until the event loop ends. Returns the exit code.
int runApplication(int argc, char** argv);
