#pragma once

#include <QString>
#include <QStringList>

// What `brightfold render` was asked to do, as parsed from its command line. Checks
// that need the file system or GL (files readable, size within the GL maximum,
// ffmpeg present) happen later, before any rendering.
struct RenderOptions
{
  enum class Output
  {
    Png,
    Jpeg,
    Tiff,
    Mp4,
    Gif,
    FrameDirectory
  };

  QString volume;
  QString output;
  Output outputKind = Output::Png;
  QString state;
  int width = 0; // 0: the state's resolution, else kDefaultSize
  int height = 0;
  int iterations = 0; // 0: kDefaultStillIterations or kDefaultMovieIterations
  QString renderer = "pathtrace";
  bool sixteenBit = false;
  // The path tracer's denoiser on the written images, as on the display (both bit
  // depths show the denoised mean); off writes the raw running mean.
  bool noiseReduction = true;
  int seed = 0;
  int fps = 30;

  // Movies: a turntable of turntableFrames frames, or keyframes.
  int turntableFrames = 0;
  char axis = 'y';
  double degrees = 360.0;
  QStringList keyframes;
  int framesPerKey = 0;

  bool help = false;

  bool isMovie() const { return turntableFrames > 0 || !keyframes.isEmpty(); }
  // Frames the movie (or still: 1) has.
  int frameCount() const;

  static constexpr int kDefaultSize = 512;
  // Path-trace iterations when none are asked for: a still is visibly converged at
  // 256 at 512 x 512; a movie frame, seen for a thirtieth of a second with the same
  // noise in every frame, at 32.
  static constexpr int kDefaultStillIterations = 256;
  static constexpr int kDefaultMovieIterations = 32;
  static constexpr int kMaxIterations = 1 << 20;
  static constexpr int kMaxFrames = 100000;
  static constexpr int kMaxSeed = 255;
};

// Parses the arguments after "render". False with a one-line reason on a usage error
// (unknown option, missing or malformed value, conflicting options).
bool parseRenderOptions(const QStringList& args, RenderOptions& options, QString& error);

// The text `brightfold render --help` prints.
QString renderUsage();
