#include "viewer/state/PythonScriptExport.h"

#include "renderlib/core/Logging.h"

#include <cmath>

namespace {

const char* const kIndent = "            "; // command lines sit inside the list literal

QString
hexEscape(char kind, uint value, int digits)
{
  return QString("\\") + kind + QString("%1").arg(value, digits, 16, QChar('0'));
}

// Real values in 'g' form with six significant digits. Python has no literal for the
// non-finite values, so those become float() calls that still evaluate to them.
QString
real(float f)
{
  const double d = static_cast<double>(f);
  if (std::isnan(d)) {
    return "float(\"nan\")";
  }
  if (std::isinf(d)) {
    return d > 0 ? "float(\"inf\")" : "float(\"-inf\")";
  }
  return QString::number(d, 'g', 6);
}

QString
integer(int i)
{
  return QString::number(i);
}

// One command line: "(" + items joined by ", " + "),". Built by concatenation rather
// than placeholders so that a path containing "%2" is copied literally.
QString
command(const QStringList& items)
{
  return QString(kIndent) + "(" + items.join(", ") + "),\n";
}

QString
name(const char* commandName)
{
  return QString("\"") + commandName + "\"";
}

} // namespace

QString
pythonStringBody(const QString& text)
{
  QString out;
  out.reserve(text.size() + 8);
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const ushort u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      const uint code = QChar::surrogateToUcs4(c, text.at(i + 1));
      ++i;
      if (QChar::isPrint(code)) {
        out += c;
        out += text.at(i);
      } else {
        out += hexEscape('U', code, 8);
      }
      continue;
    }
    switch (u) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters, line separators, lone surrogates and the like would break
        // the literal or change on the way through UTF-8; Python restores them from the
        // escape exactly.
        if (u < 0x80 && c.isPrint()) {
          out += c;
        } else if (u < 0x80) {
          out += hexEscape('x', u, 2);
        } else if (c.isSurrogate() || !c.isPrint()) {
          out += hexEscape('u', u, 4);
        } else {
          out += c;
        }
        break;
    }
  }
  return out;
}

QString
scriptOutputName(const QString& path)
{
  QString base = path.mid(path.lastIndexOf('/') + 1);
  const int dot = base.indexOf('.');
  if (dot >= 0) {
    base.truncate(dot);
  }
  return base;
}

QString
writePythonScript(const ViewerState& s)
{
  auto vec = [](const glm::vec3& v) { return QStringList{ real(v.x), real(v.y), real(v.z) }; };

  if (s.renderIterations <= 0) {
    LOG_WARNING << "Python script export: the script renders " << s.renderIterations
                << " path-trace iterations, so its picture will be black";
  }
  QString t;
  t += "import brightfoldclient\n\n\n";
  t += "def renderfunc(server):\n";
  t += "    server.render_frame(\n";
  t += "        [\n";
  t += command({ name("LOAD_OME_TIF"), "\"" + pythonStringBody(s.name) + "\"" });
  t += command({ name("SET_RESOLUTION"), integer(s.resolution.x), integer(s.resolution.y) });
  t += command({ name("RENDER_ITERATIONS"), integer(s.renderIterations) });
  t += command({ name("SET_PRIMARY_RAY_STEP_SIZE"), real(s.primaryStepSize) });
  t += command({ name("SET_SECONDARY_RAY_STEP_SIZE"), real(s.secondaryStepSize) });
  t += command(QStringList{ name("SET_VOXEL_SCALE") } + vec(s.scale));
  t += command({ name("SET_CLIP_REGION"),
                 real(s.clipRegionMin.x),
                 real(s.clipRegionMax.x),
                 real(s.clipRegionMin.y),
                 real(s.clipRegionMax.y),
                 real(s.clipRegionMin.z),
                 real(s.clipRegionMax.z) });
  // A record without a camera vector leaves the server's camera as loading the volume
  // framed it, just as applying the record keeps the live camera's vector.
  if (s.eye) {
    t += command(QStringList{ name("EYE") } + vec(*s.eye));
  }
  if (s.target) {
    t += command(QStringList{ name("TARGET") } + vec(*s.target));
  }
  if (s.up) {
    t += command(QStringList{ name("UP") } + vec(*s.up));
  }
  t += command({ name("CAMERA_PROJECTION"),
                 integer(s.projection),
                 s.projection != 0 ? real(s.orthoScale) : real(s.fovY) });
  t += command({ name("EXPOSURE"), real(s.exposure) });
  t += command({ name("DENSITY"), real(s.density) });
  t += command({ name("APERTURE"), real(s.aperture) });
  t += command({ name("FOCALDIST"), real(s.focalDistance) });

  for (size_t i = 0; i < s.channels.size(); ++i) {
    const ChannelViewerState& c = s.channels[i];
    const QString index = QString::number(i);
    t += command({ name("ENABLE_CHANNEL"), index, c.enabled ? "1" : "0" });
    t += command(QStringList{ name("MAT_DIFFUSE"), index } + vec(c.diffuse) + QStringList{ "1.0" });
    t += command(QStringList{ name("MAT_SPECULAR"), index } + vec(c.specular) + QStringList{ "0.0" });
    t += command(QStringList{ name("MAT_EMISSIVE"), index } + vec(c.emissive) + QStringList{ "0.0" });
    t += command({ name("MAT_GLOSSINESS"), index, real(c.glossiness) });
    t += command({ name("MAT_OPACITY"), index, real(c.opacity) });
    t += command({ name("SET_WINDOW_LEVEL"), index, real(c.window), real(c.level) });
  }

  // The server takes each light colour already scaled by its intensity; the products are
  // formed in single precision like the renderer's.
  const LightViewerState& sky = s.lights[0];
  const LightViewerState& area = s.lights[1];
  t += command(QStringList{ name("SKYLIGHT_TOP_COLOR") } + vec(sky.topColor * sky.topColorIntensity));
  t +=
    command(QStringList{ name("SKYLIGHT_MIDDLE_COLOR") } + vec(sky.middleColor * sky.middleColorIntensity));
  t +=
    command(QStringList{ name("SKYLIGHT_BOTTOM_COLOR") } + vec(sky.bottomColor * sky.bottomColorIntensity));
  t += command({ name("LIGHT_POS"), "0", real(area.distance), real(area.theta), real(area.phi) });
  t += command(QStringList{ name("LIGHT_COLOR"), "0" } + vec(area.color * area.colorIntensity));
  t += command({ name("LIGHT_SIZE"), "0", real(area.width), real(area.height) });
  t += "        ],\n";
  t += "        output_name=\"" + pythonStringBody(scriptOutputName(s.name)) + "\",\n";
  t += "    )\n";
  t += "\n";
  t += "brightfoldclient.brightfoldclient(renderfunc=renderfunc)\n";
  return t;
}
