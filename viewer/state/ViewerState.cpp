/*
 * Converts a viewer state to a JSON document and merges such a document back into an existing
 * state. Writing copies the record field by field. Reading treats the state passed in as the
 * defaults: each value goes through a small typed reader that overwrites its field only when the
 * JSON value fits, stays silent when the key is missing, and otherwise logs a warning with the
 * value's place in the document. One bad value therefore does not stop the rest from being read.
 */
#include "viewer/state/ViewerState.h"

#include "renderlib/core/Logging.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// NaN and infinity have no JSON form. Qt writes them as null, which readFloat refuses with a
// warning, so after a trip through text the reader's own value stays.
QJsonValue
number(float f)
{
  // Widening is exact, and the writer prints the shortest text that restores the double,
  // so the float comes back bit for bit.
  return QJsonValue(static_cast<double>(f));
}

QJsonArray
vec3Array(const glm::vec3& v)
{
  return QJsonArray{ number(v.x), number(v.y), number(v.z) };
}

// ---- reading ----

QString
jsonText(const QJsonValue& v)
{
  // Arrays and objects go through a QJsonDocument because a QJsonValue has no text form of its own
  // here; Compact keeps them on one log line.
  QString text;
  if (v.isArray()) {
    text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  } else if (v.isObject()) {
    text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  } else if (v.isString()) {
    text = "\"" + v.toString() + "\"";
  } else if (v.isBool()) {
    text = v.toBool() ? "true" : "false";
  } else if (v.isDouble()) {
    // Seventeen significant digits are enough to tell any two doubles apart, so the log shows the
    // exact value that was refused.
    text = QString::number(v.toDouble(), 'g', 17);
  } else {
    text = "null";
  }
  // A hand-edited file may hold anything; keep the log line readable.
  const int maxLength = 80;
  if (text.size() > maxLength) {
    text = text.left(maxLength) + "...";
  }
  return text;
}

// Only logs. Keeping the current value is up to the caller, which has to leave its field
// untouched.
void
warnIgnored(const QString& where, const char* expected, const QJsonValue& v)
{
  LOG_WARNING << "Viewer state: " << where.toStdString() << " is not " << expected << " ("
              << jsonText(v).toStdString() << "); keeping the current value";
}

void
readFloat(const QJsonValue& v, const QString& where, float& field)
{
  // QJsonObject::value gives Undefined for a missing key, so absence passes silently. An explicit
  // null in the file is not Undefined and gets the warning below.
  if (v.isUndefined()) {
    return;
  }
  if (!v.isDouble()) {
    warnIgnored(where, "a number", v);
    return;
  }
  const double d = v.toDouble();
  // Checked before the cast, since converting a double beyond the float range is undefined
  // behaviour. 1e39 is refused, while 0.1 is accepted and rounded to the nearest float.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) {
    warnIgnored(where, "a single-precision number", v);
    return;
  }
  field = static_cast<float>(d);
}

void
readInt(const QJsonValue& v, const QString& where, int& field)
{
  if (v.isUndefined()) {
    return;
  }
  const double d = v.isDouble() ? v.toDouble() : 0.0;
  // JSON does not tell integers from reals, so 3.0 is taken as 3 while 2.5 is refused. Both int
  // limits are exact as doubles, which makes the range test exact too: 2147483647 passes and
  // 2147483648 does not. The cast below relies on this test.
  if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(INT_MIN) ||
      d > static_cast<double>(INT_MAX)) {
    warnIgnored(where, "an integer", v);
    return;
  }
  field = static_cast<int>(d);
}

void
readBool(const QJsonValue& v, const QString& where, bool& field)
{
  if (v.isUndefined()) {
    return;
  }
  // Numbers are not converted: 0 or 1 in place of false or true is refused.
  if (!v.isBool()) {
    warnIgnored(where, "a boolean", v);
    return;
  }
  field = v.toBool();
}

// Missing positions of a short array keep their fields.
void
readVec3(const QJsonValue& v, const QString& where, glm::vec3& field)
{
  if (v.isUndefined()) {
    return;
  }
  if (!v.isArray()) {
    warnIgnored(where, "an array of three numbers", v);
    return;
  }
  const QJsonArray a = v.toArray();
  // Elements past the third are ignored. A bad element costs only its own component: [1, "x", 3]
  // sets x and z, keeps y and logs one warning naming index 1.
  for (int i = 0; i < 3 && i < a.size(); ++i) {
    readFloat(a.at(i), where + "[" + QString::number(i) + "]", field[i]);
  }
}

void
readOptionalVec3(const QJsonValue& v, const QString& where, std::optional<glm::vec3>& field)
{
  if (v.isUndefined()) {
    return;
  }
  // Unlike a missing key, a value of the wrong kind is logged, but an empty optional stays empty
  // in both cases.
  if (!v.isArray()) {
    warnIgnored(where, "an array of three numbers", v);
    return;
  }
  // A partial vector completes what the record held, or zeros when it held nothing.
  glm::vec3 value = field.value_or(glm::vec3(0.0f));
  readVec3(v, where, value);
  // Any array leaves the optional set, even a short one. Reading [5] into an empty field gives (5,
  // 0, 0); into (1, 2, 3) it gives (5, 2, 3).
  field = value;
}

// Builds the place name used in warnings: at("camera", "eye") gives "camera"/"eye", with the
// quotes.
QString
at(const char* object, const char* key)
{
  return QString("\"") + object + "\"/\"" + key + "\"";
}

QString
quoted(const char* key)
{
  return QString("\"") + key + "\"";
}

// Overwrites only the keys present in the object, so the caller must fill c with the fallback
// values first. An empty object leaves c unchanged.
void
readChannel(const QJsonObject& o, const QString& where, ChannelViewerState& c)
{
  // Extends the element's place, so a warning reads like "channels"[2]/"opacity".
  auto path = [&where](const char* key) { return where + "/\"" + key + "\""; };
  readBool(o.value("enabled"), path("enabled"), c.enabled);
  readVec3(o.value("diffuseColor"), path("diffuseColor"), c.diffuse);
  readVec3(o.value("specularColor"), path("specularColor"), c.specular);
  readVec3(o.value("emissiveColor"), path("emissiveColor"), c.emissive);
  readFloat(o.value("glossiness"), path("glossiness"), c.glossiness);
  readFloat(o.value("opacity"), path("opacity"), c.opacity);
  readFloat(o.value("window"), path("window"), c.window);
  readFloat(o.value("level"), path("level"), c.level);
}

// Reads the fields of both light kinds whatever the type says, mirroring the writer, so values the
// current type may not use survive a round trip. As with channels, missing keys keep what l held.
void
readLight(const QJsonObject& o, const QString& where, LightViewerState& l)
{
  auto path = [&where](const char* key) { return where + "/\"" + key + "\""; };
  readInt(o.value("type"), path("type"), l.type);
  readVec3(o.value("topColor"), path("topColor"), l.topColor);
  readVec3(o.value("middleColor"), path("middleColor"), l.middleColor);
  readVec3(o.value("color"), path("color"), l.color);
  readVec3(o.value("bottomColor"), path("bottomColor"), l.bottomColor);
  readFloat(o.value("topColorIntensity"), path("topColorIntensity"), l.topColorIntensity);
  readFloat(o.value("middleColorIntensity"), path("middleColorIntensity"), l.middleColorIntensity);
  readFloat(o.value("colorIntensity"), path("colorIntensity"), l.colorIntensity);
  readFloat(o.value("bottomColorIntensity"), path("bottomColorIntensity"), l.bottomColorIntensity);
  readFloat(o.value("distance"), path("distance"), l.distance);
  readFloat(o.value("theta"), path("theta"), l.theta);
  readFloat(o.value("phi"), path("phi"), l.phi);
  readFloat(o.value("width"), path("width"), l.width);
  readFloat(o.value("height"), path("height"), l.height);
}

} // namespace

// The order of the assignments does not shape the output, because QJsonObject keeps its keys
// sorted. Array order does matter: readers match channels, lights and vector components by
// position.
QJsonDocument
writeViewerStateJson(const ViewerState& state)
{
  QJsonObject j;
  j["name"] = state.name;
  j["version"] = QJsonArray{ 1, 0, 0 };
  j["resolution"] = QJsonArray{ state.resolution.x, state.resolution.y };
  j["renderIterations"] = state.renderIterations;

  QJsonObject pathTracer;
  pathTracer["primaryStepSize"] = number(state.primaryStepSize);
  pathTracer["secondaryStepSize"] = number(state.secondaryStepSize);
  // The object is stored by value, so it has to be complete before this line; later edits to
  // pathTracer would not reach j. The same holds for the camera, channel and light objects below.
  j["pathTracer"] = pathTracer;

  // The file groups the bounds by axis while the state holds two corners. Minimum (0, 0.1, 0.2)
  // and maximum (1, 0.9, 0.8) become [[0, 1], [0.1, 0.9], [0.2, 0.8]].
  j["clipRegion"] = QJsonArray{
    QJsonArray{ number(state.clipRegionMin.x), number(state.clipRegionMax.x) },
    QJsonArray{ number(state.clipRegionMin.y), number(state.clipRegionMax.y) },
    QJsonArray{ number(state.clipRegionMin.z), number(state.clipRegionMax.z) },
  };
  j["scale"] = vec3Array(state.scale);

  QJsonObject camera;
  // An unset vector is left out instead of written as zeros, so reading the file back keeps the
  // reader's vector. The same goes for target and up.
  if (state.eye) {
    camera["eye"] = vec3Array(*state.eye);
  }
  if (state.target) {
    camera["target"] = vec3Array(*state.target);
  }
  if (state.up) {
    camera["up"] = vec3Array(*state.up);
  }
  camera["projection"] = state.projection;
  camera["fovY"] = number(state.fovY);
  camera["orthoScale"] = number(state.orthoScale);
  camera["exposure"] = number(state.exposure);
  camera["aperture"] = number(state.aperture);
  camera["focalDistance"] = number(state.focalDistance);
  j["camera"] = camera;

  QJsonArray channels;
  for (const ChannelViewerState& c : state.channels) {
    QJsonObject ch;
    ch["enabled"] = c.enabled;
    ch["diffuseColor"] = vec3Array(c.diffuse);
    ch["specularColor"] = vec3Array(c.specular);
    ch["emissiveColor"] = vec3Array(c.emissive);
    ch["glossiness"] = number(c.glossiness);
    ch["opacity"] = number(c.opacity);
    ch["window"] = number(c.window);
    ch["level"] = number(c.level);
    channels.append(ch);
  }
  j["channels"] = channels;

  j["density"] = number(state.density);

  QJsonArray lights;
  // The position in the array identifies the light: the script export takes index 0 as the sky
  // light and index 1 as the area light.
  for (const LightViewerState& l : state.lights) {
    QJsonObject lj;
    lj["type"] = l.type;
    lj["distance"] = number(l.distance);
    lj["theta"] = number(l.theta);
    lj["phi"] = number(l.phi);
    lj["color"] = vec3Array(l.color);
    lj["colorIntensity"] = number(l.colorIntensity);
    lj["topColor"] = vec3Array(l.topColor);
    lj["topColorIntensity"] = number(l.topColorIntensity);
    lj["middleColor"] = vec3Array(l.middleColor);
    lj["middleColorIntensity"] = number(l.middleColorIntensity);
    lj["bottomColor"] = vec3Array(l.bottomColor);
    lj["bottomColorIntensity"] = number(l.bottomColorIntensity);
    lj["width"] = number(l.width);
    lj["height"] = number(l.height);
    lights.append(lj);
  }
  j["lights"] = lights;

  return QJsonDocument(j);
}

// Merges the document into state, which must already hold the values to fall back on. Nothing is
// returned; problems show up only in the log.
void
readViewerStateJson(const QJsonDocument& doc, ViewerState& state)
{
  if (!doc.isObject()) {
    // A null document, which is what QJsonDocument::fromJson gives after a parse error, is passed
    // over silently. A valid document with an array at the top gets the warning.
    if (!doc.isNull()) {
      LOG_WARNING << "Viewer state: the document is not a JSON object; nothing read";
    }
    return;
  }
  const QJsonObject j = doc.object();

  // "version" is informative only: files of every version are read the same way.

  if (j.contains("name")) {
    const QJsonValue name = j.value("name");
    if (!name.isString()) {
      warnIgnored(quoted("name"), "a string", name);
    }
    state.name = name.toString();
  }

  readInt(j.value("renderIterations"), quoted("renderIterations"), state.renderIterations);
  readFloat(j.value("density"), quoted("density"), state.density);

  const QJsonValue resolution = j.value("resolution");
  if (resolution.isArray()) {
    const QJsonArray r = resolution.toArray();
    // Width and height are read independently: [800] changes only the first and keeps the second.
    for (int i = 0; i < 2 && i < r.size(); ++i) {
      readInt(r.at(i), "\"resolution\"[" + QString::number(i) + "]", state.resolution[i]);
    }
  } else if (!resolution.isUndefined()) {
    warnIgnored(quoted("resolution"), "an array of two integers", resolution);
  }

  readVec3(j.value("scale"), quoted("scale"), state.scale);

  const QJsonValue clip = j.value("clipRegion");
  if (clip.isArray()) {
    const QJsonArray axes = clip.toArray();
    // Undoes the writer's grouping: the outer index picks the axis, the inner one picks the
    // minimum or maximum corner.
    for (int axis = 0; axis < 3 && axis < axes.size(); ++axis) {
      const QString where = "\"clipRegion\"[" + QString::number(axis) + "]";
      const QJsonValue pair = axes.at(axis);
      if (!pair.isArray()) {
        warnIgnored(where, "an array [minimum, maximum]", pair);
        // Skips only this axis, so the ones after it are still read into their own components.
        continue;
      }
      const QJsonArray p = pair.toArray();
      // Each bound is optional by position: [0.2] sets the minimum and keeps the maximum, and an
      // empty pair changes nothing, without a warning.
      if (p.size() > 0) {
        readFloat(p.at(0), where + "[0]", state.clipRegionMin[axis]);
      }
      if (p.size() > 1) {
        readFloat(p.at(1), where + "[1]", state.clipRegionMax[axis]);
      }
    }
  } else if (!clip.isUndefined()) {
    warnIgnored(quoted("clipRegion"), "an array", clip);
  }

  const QJsonValue pathTracer = j.value("pathTracer");
  if (pathTracer.isObject()) {
    const QJsonObject pt = pathTracer.toObject();
    readFloat(pt.value("primaryStepSize"), at("pathTracer", "primaryStepSize"), state.primaryStepSize);
    readFloat(pt.value("secondaryStepSize"), at("pathTracer", "secondaryStepSize"), state.secondaryStepSize);
  } else if (!pathTracer.isUndefined()) {
    warnIgnored(quoted("pathTracer"), "an object", pathTracer);
  }

  const QJsonValue camera = j.value("camera");
  if (camera.isObject()) {
    const QJsonObject cam = camera.toObject();
    // These three stay unset when neither the file nor the record has them, which the script
    // export uses to leave out the matching camera command.
    readOptionalVec3(cam.value("eye"), at("camera", "eye"), state.eye);
    readOptionalVec3(cam.value("target"), at("camera", "target"), state.target);
    readOptionalVec3(cam.value("up"), at("camera", "up"), state.up);
    readFloat(cam.value("orthoScale"), at("camera", "orthoScale"), state.orthoScale);
    readFloat(cam.value("fovY"), at("camera", "fovY"), state.fovY);
    readFloat(cam.value("exposure"), at("camera", "exposure"), state.exposure);
    readFloat(cam.value("aperture"), at("camera", "aperture"), state.aperture);
    readFloat(cam.value("focalDistance"), at("camera", "focalDistance"), state.focalDistance);
    readInt(cam.value("projection"), at("camera", "projection"), state.projection);
  } else if (!camera.isUndefined()) {
    warnIgnored(quoted("camera"), "an object", camera);
  }

  const QJsonValue channels = j.value("channels");
  if (channels.isArray()) {
    const QJsonArray list = channels.toArray();
    // A channel object without a key keeps what the record held for that channel (the
    // live appearance when the record was collected from the viewer), else the default.
    const std::vector<ChannelViewerState> before = std::move(state.channels);
    // A moved-from vector has no guaranteed content, so it is cleared before being refilled. The
    // file's array sets the final count: with four channels held and two listed, two remain, and
    // an empty array removes them all. A missing key does not enter this branch and keeps the
    // list.
    state.channels.clear();
    state.channels.reserve(static_cast<size_t>(list.size()));
    for (int i = 0; i < list.size(); ++i) {
      const QString where = "\"channels\"[" + QString::number(i) + "]";
      const QJsonValue element = list.at(i);
      if (!element.isObject()) {
        // There is no continue here, unlike for the lights: toObject() gives an empty object for a
        // non-object, so the channel is still added with its fallback values.
        warnIgnored(where, "an object", element);
      }
      // Every element is a channel, so later channels keep their indices.
      ChannelViewerState c = size_t(i) < before.size() ? before[size_t(i)] : ChannelViewerState();
      readChannel(element.toObject(), where, c);
      state.channels.push_back(c);
    }
  } else if (!channels.isUndefined()) {
    warnIgnored(quoted("channels"), "an array", channels);
  }

  const QJsonValue lights = j.value("lights");
  if (lights.isArray()) {
    const QJsonArray list = lights.toArray();
    // The state has two light slots, so further entries are ignored and a shorter list keeps the
    // remaining light as it was.
    for (int i = 0; i < 2 && i < list.size(); ++i) {
      const QString where = "\"lights\"[" + QString::number(i) + "]";
      const QJsonValue element = list.at(i);
      if (!element.isObject()) {
        warnIgnored(where, "an object", element);
        // Skipping is enough here because the slot already exists and the index comes from the
        // loop, so the next light still lands in its own slot.
        continue;
      }
      readLight(element.toObject(), where, state.lights[static_cast<size_t>(i)]);
    }
  } else if (!lights.isUndefined()) {
    warnIgnored(quoted("lights"), "an array", lights);
  }
}
