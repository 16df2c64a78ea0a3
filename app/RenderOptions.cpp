/*
 * Turns the words after render into a RenderOptions, or into a one-line reason why not. One pass
 * stores each option and checks its own range; rules that involve several options wait until all
 * words are read, so options may come in any order. The kind of output is derived last, from the
 * file suffix and from whether a movie was asked for. After a false return the options may be
 * partly filled and are not to be used.
 */
#include "app/RenderOptions.h"

#include <QFileInfo>

#include <cmath>

namespace {
// Accepts whole numbers from lo to hi, both included. Text that is no number, or one too large for
// an int, fails as well, and out then keeps its earlier value.
bool
toInt(const QString& text, int lo, int hi, int& out)
{
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < lo || v > hi) {
    return false;
  }
  out = v;
  return true;
}

// Decides by the text after the last dot, in any letter case, so OUT.PNG is a PNG. A movie name
// without a suffix, or ending in a slash, means a directory of frames; a still has no such
// fallback and must name its format.
bool
outputKindFor(const QString& path, bool movie, RenderOptions::Output& kind, QString& error)
{
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (movie) {
    if (suffix == "mp4") {
      kind = RenderOptions::Output::Mp4;
    } else if (suffix == "gif") {
      kind = RenderOptions::Output::Gif;
    } else if (suffix.isEmpty() || path.endsWith('/')) {
      kind = RenderOptions::Output::FrameDirectory;
    } else {
      error = "a movie is written as .mp4, .gif or a directory of PNG frames, not '." + suffix + "'";
      return false;
    }
    return true;
  }
  if (suffix == "png") {
    kind = RenderOptions::Output::Png;
  } else if (suffix == "jpg" || suffix == "jpeg") {
    kind = RenderOptions::Output::Jpeg;
  } else if (suffix == "tif" || suffix == "tiff") {
    kind = RenderOptions::Output::Tiff;
  } else if (suffix == "mp4" || suffix == "gif") {
    error = "a ." + suffix + " output needs --turntable or --keyframes";
    return false;
  } else {
    error =
      "the output must end in .png, .jpg, .jpeg, .tif or .tiff (or, for a movie, .mp4, .gif or a directory)";
    return false;
  }
  return true;
}
} // namespace

// The fence-post count for keyframes: 3 files at 10 frames per key make 2 segments, so (3 - 1) *
// 10 + 1 = 21 frames, the extra one being the last key itself. Without a turntable or keyframes it
// is a still of one frame.
int
RenderOptions::frameCount() const
{
  if (turntableFrames > 0) {
    return turntableFrames;
  }
  if (!keyframes.isEmpty()) {
    return (keyframes.size() - 1) * framesPerKey + 1;
  }
  return 1;
}

bool
parseRenderOptions(const QStringList& args, RenderOptions& o, QString& error)
{
  // Checks only that n more words follow word i, not what they look like, so a negative value such
  // as --degrees -90 gets through. For the last word, i + 1 equals the size and the test fails.
  const auto needs = [&](int i, int n, const QString& name) {
    if (i + n >= args.size()) {
      error = name + " needs " + (n == 1 ? QString("a value") : QString::number(n) + " values");
      return false;
    }
    return true;
  };
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "-h" || a == "--help") {
      // Returns at once, without the checks at the end, so --help works with no volume or output.
      // The caller has to look at help before it uses the other fields.
      o.help = true;
      return true;
    } else if (a == "-o" || a == "--output") {
      if (!needs(i, 1, a)) {
        return false;
      }
      o.output = args[++i];
    } else if (a == "--state") {
      if (!needs(i, 1, a)) {
        return false;
      }
      o.state = args[++i];
    } else if (a == "--size") {
      if (!needs(i, 2, a)) {
        return false;
      }
      // The upper bound of 1048576 only keeps the numbers sane; the real limit depends on the
      // OpenGL in use and is tested in run().
      if (!toInt(args[i + 1], 1, 1 << 20, o.width) || !toInt(args[i + 2], 1, 1 << 20, o.height)) {
        error = "--size needs two positive whole numbers, not '" + args[i + 1] + " " + args[i + 2] + "'";
        return false;
      }
      i += 2;
    } else if (a == "--iterations") {
      if (!needs(i, 1, a)) {
        return false;
      }
      if (!toInt(args[++i], 1, RenderOptions::kMaxIterations, o.iterations)) {
        error =
          "--iterations needs a whole number from 1 to " + QString::number(RenderOptions::kMaxIterations);
        return false;
      }
    } else if (a == "--renderer") {
      if (!needs(i, 1, a)) {
        return false;
      }
      o.renderer = args[++i];
    } else if (a == "--16bit") {
      o.sixteenBit = true;
    } else if (a == "--noise-reduction") {
      if (!needs(i, 1, a)) {
        return false;
      }
      const QString v = args[++i];
      if (v == "on") {
        o.noiseReduction = true;
      } else if (v == "off") {
        o.noiseReduction = false;
      } else {
        error = "--noise-reduction needs on or off, not '" + v + "'";
        return false;
      }
    } else if (a == "--seed") {
      if (!needs(i, 1, a)) {
        return false;
      }
      if (!toInt(args[++i], 0, RenderOptions::kMaxSeed, o.seed)) {
        error = "--seed needs a whole number from 0 to " + QString::number(RenderOptions::kMaxSeed);
        return false;
      }
    } else if (a == "--fps") {
      if (!needs(i, 1, a)) {
        return false;
      }
      if (!toInt(args[++i], 1, 240, o.fps)) {
        error = "--fps needs a whole number from 1 to 240";
        return false;
      }
    } else if (a == "--turntable") {
      if (!needs(i, 1, a)) {
        return false;
      }
      // A stored count above zero is what marks a turntable in frameCount() and in run(), so a
      // request for zero frames is refused here and not quietly treated as a still.
      if (!toInt(args[++i], 0, RenderOptions::kMaxFrames, o.turntableFrames) || o.turntableFrames == 0) {
        error = "--turntable needs a frame count from 1 to " + QString::number(RenderOptions::kMaxFrames);
        return false;
      }
    } else if (a == "--axis") {
      if (!needs(i, 1, a)) {
        return false;
      }
      const QString axis = args[++i].toLower();
      if (axis != "x" && axis != "y" && axis != "z") {
        // Quotes args[i], the word as typed, because axis is already in lower case.
        error = "--axis is x, y or z, not '" + args[i] + "'";
        return false;
      }
      o.axis = axis[0].toLatin1();
    } else if (a == "--degrees") {
      if (!needs(i, 1, a)) {
        return false;
      }
      bool ok = false;
      o.degrees = args[++i].toDouble(&ok);
      if (!ok || !std::isfinite(o.degrees) || std::fabs(o.degrees) > 36000.0) {
        error = "--degrees needs a number of degrees (at most 100 turns)";
        return false;
      }
    } else if (a == "--keyframes") {
      while (i + 1 < args.size() && !args[i + 1].startsWith("--")) {
        o.keyframes.append(args[++i]);
      }
      // Two files are the least that can be interpolated: run() caps its segment index at the
      // number of keys minus 2, which would be -1 for a single file.
      if (o.keyframes.size() < 2) {
        error = "--keyframes needs at least two state files";
        return false;
      }
    } else if (a == "--frames-per-key") {
      if (!needs(i, 1, a)) {
        return false;
      }
      if (!toInt(args[++i], 0, RenderOptions::kMaxFrames, o.framesPerKey) || o.framesPerKey == 0) {
        error =
          "--frames-per-key needs a frame count from 1 to " + QString::number(RenderOptions::kMaxFrames);
        return false;
      }
    } else if (a.startsWith('-') && a.size() > 1) {
      // A lone dash does not come here; it falls through and is taken as the volume's name.
      error = "unknown option '" + a + "'";
      return false;
    } else if (o.volume.isEmpty()) {
      o.volume = a;
    } else {
      error = "one volume only ('" + o.volume + "' and '" + a + "' given)";
      return false;
    }
  }
  if (o.volume.isEmpty()) {
    error = "no volume given";
    return false;
  }
  if (o.output.isEmpty()) {
    error = "no output given (-o OUT.png)";
    return false;
  }
  // Both would set the camera of each frame. run() tests for the turntable first, so the keyframes
  // would be ignored without a word.
  if (o.turntableFrames > 0 && !o.keyframes.isEmpty()) {
    error = "--turntable and --keyframes cannot be combined";
    return false;
  }
  // Has to precede the frame limit below: with zero frames per key, frameCount() would report a
  // single frame and pass, and run() would later divide by zero.
  if (!o.keyframes.isEmpty() && o.framesPerKey == 0) {
    error = "--keyframes needs --frames-per-key K";
    return false;
  }
  if (o.keyframes.isEmpty() && o.framesPerKey > 0) {
    error = "--frames-per-key needs --keyframes";
    return false;
  }
  // The separate ranges do not bound the product, since many keyframes times a large
  // frames-per-key value can exceed the limit even when each is allowed.
  if (o.frameCount() > RenderOptions::kMaxFrames) {
    error = "at most " + QString::number(RenderOptions::kMaxFrames) + " frames";
    return false;
  }
  if (!outputKindFor(o.output, o.isMovie(), o.outputKind, error)) {
    return false;
  }
  // Needs the kind set just above. Movies are excluded by the same test, a directory of PNG frames
  // included, because its kind is FrameDirectory and not Png.
  if (o.sixteenBit && o.outputKind != RenderOptions::Output::Png &&
      o.outputKind != RenderOptions::Output::Tiff) {
    error = "--16bit is for .png and .tif output only";
    return false;
  }
  return true;
}

QString
renderUsage()
{
  // The defaults and ranges in this text are plain literals, so a change to the constants in
  // RenderOptions or to the checks above has to be repeated here.
  return QStringLiteral(
    "Usage: brightfold render VOLUME -o OUT [options]\n"
    "Renders a volume without a window (and without any display: EGL is used when no X\n"
    "display is reachable) and writes a still or a movie.\n"
    "\n"
    "  -o, --output OUT        .png, .jpg/.jpeg or .tif/.tiff for a still;\n"
    "                          .mp4 (H.264 through ffmpeg), .gif or a directory of\n"
    "                          numbered PNGs for a movie\n"
    "  --state STATE.json      a viewer-state file: camera, channels, lights, density...\n"
    "  --size W H              image size (default: the state's resolution, else 512 512)\n"
    "  --iterations N          path-trace iterations per image (default 256 for a still,\n"
    "                          32 per movie frame)\n"
    "  --renderer KIND         pathtrace (default) or raymarch (a single pass per frame;\n"
    "                          where this build has it)\n"
    "  --16bit                 16 bits per channel (PNG and TIFF)\n"
    "  --noise-reduction on|off\n"
    "                          the path tracer's denoiser on the written image, as on\n"
    "                          the display (default on; it fades out as iterations\n"
    "                          accumulate, and does nothing past 128); off writes\n"
    "                          the raw running mean\n"
    "  --seed S                random-number seeds 0..255 (default 0); the same command\n"
    "                          line, state and seed always give the same bytes\n"
    "  --turntable FRAMES      a movie orbiting the camera around its target\n"
    "  --axis x|y|z            the turntable's axis (default y)\n"
    "  --degrees D             the turn from the first to the last frame (default 360)\n"
    "  --keyframes A.json B.json ...\n"
    "                          a movie through viewer states (camera along the orbit;\n"
    "                          colours, window/level, density, clip box and lights\n"
    "                          interpolated; channels switched on or off fade)\n"
    "  --frames-per-key K      frames from one keyframe to the next\n"
    "  --fps N                 movie frame rate (default 30)\n"
    "  -h, --help              this text\n"
    "\n"
    "Exit status: 0 done, 1 bad input or a failed write, 3 no OpenGL at all,\n"
    "130 interrupted (a movie keeps the frames done).\n"
    "A volume file named 'render' opens in the viewer as ./render.\n");
}
