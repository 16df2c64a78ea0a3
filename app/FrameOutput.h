#pragma once

#include "app/RenderOptions.h"

#include <QImage>
#include <QString>

#include <memory>

// Where rendered frames go. Every output is written under a temporary name beside
// the final one and renamed into place only by finish(), so a failed or abandoned
// run never leaves a file posing as complete.
//
// Thread: one object is used by one thread at a time (the writer thread of a movie).
class FrameOutput
{
public:
  virtual ~FrameOutput() = default;

  // Prepares the temporary target. False with a one-line reason.
  virtual bool open(QString& error) = 0;
  // Writes frame `index` (0-based, in order). Frames are Format_RGB32 (8 bits) or
  // Format_RGBX64 (16 bits).
  virtual bool write(const QImage& frame, int index, QString& error) = 0;
  // Completes the file(s) with the frames written and renames them into place.
  virtual bool finish(QString& error) = 0;
  // Removes whatever was written. Safe after a failed open or write.
  virtual void abandon() = 0;
};

// The output for options.output and options.outputKind (stills: one frame).
std::unique_ptr<FrameOutput> makeFrameOutput(const RenderOptions& options, int width, int height);

// Whether a program of this name is on PATH.
bool haveProgram(const char* name);

// The still image formats, usable on their own: write `image` to `path` as the
// suffix says (PNG, JPEG, TIFF; 16-bit images as 16-bit PNG or TIFF) through a
// temporary file and a rename.
bool writeStillAtomically(const QImage& image,
                          const QString& path,
                          RenderOptions::Output kind,
                          QString& error);

// A GIF (89a, looping for ever) of RGB32 frames, each with its own 256-colour table.
class GifEncoder
{
public:
  // Starts the stream: header, screen descriptor, loop extension.
  GifEncoder(int width, int height, int delayCentiseconds);
  // Appends one frame's bytes to the stream.
  void addFrame(const QImage& rgb32);
  // The trailer; then the bytes are complete.
  void finish();
  QByteArray& bytes() { return m_out; }

private:
  int m_width;
  int m_height;
  int m_delay;
  QByteArray m_out;
};
