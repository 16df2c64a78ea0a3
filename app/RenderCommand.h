#pragma once

// `brightfold render ...`: renders a volume without a window into a still image or a
// movie and exits. argv[1] is "render". Returns the process exit code: 0 done, 1 bad
// input or a failed write, 3 no OpenGL context at all, 130 interrupted.
int runRenderCommand(int argc, char** argv);
