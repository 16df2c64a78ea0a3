// export_python_script [--help] VOLUME OUT.py [--size W H] [--iterations N] [--state STATE.json]
//                      [--json OUT.json]
//
// Does without a window what the viewer does when it opens a volume (optionally with a
// saved viewer state) and then saves the Python script: load the volume, set up the
// scene, frame the camera on it, apply the state, collect the state from the live
// objects and write the script (and, with --json, the state file). Logs go to standard
// error only.

#include "renderlib/scene/Camera.h"
#include "renderlib/core/Logging.h"
#include "viewer/models/CameraModels.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/scene/VolumeDefaults.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "viewer/state/PythonScriptExport.h"
#include "viewer/state/ViewerState.h"
#include "viewer/state/ViewerStateApply.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <iostream>

namespace {

// Path-trace iterations a script renders unless told otherwise: the server renders them
// all into the one frame it sends, and at 256 the sample volume's picture has settled
// (its mean brightness within about 1 % of a 1024-iteration render) while a 256 x 256
// frame still takes only seconds on a software GL driver.
constexpr int kDefaultIterations = 256;

const char* kUsage = "usage: export_python_script [--help] VOLUME OUT.py [--size W H] [--iterations N]\n"
                     "                            [--state STATE.json] [--json OUT.json]\n";

void
printHelp()
{
  std::cout << kUsage
            << "\n"
               "Writes the Python script that the viewer's \"Save Python\" writes after opening VOLUME\n"
               "(and, with --state, a saved viewer state). Run the script against a render server:\n"
               "  python3 -m brightfoldclient --host HOST --port 1235 OUT.py\n"
               "\n"
               "arguments:\n"
               "  VOLUME              the volume file the script loads; written as an absolute path,\n"
               "                      which the server must be able to read\n"
               "  OUT.py              the script to write\n"
               "  --size W H          the picture's size in pixels, 1 to 16384 each (default 256 256)\n"
               "  --iterations N      path-trace iterations the server renders into the picture,\n"
               "                      0 to 100000 (default: the state's \"renderIterations\" with\n"
               "                      --state, else "
            << kDefaultIterations
            << "); 0 renders nothing: a black picture\n"
               "  --state STATE.json  a viewer-state file to apply; keys it lacks keep what the\n"
               "                      freshly opened volume has\n"
               "  --json OUT.json     also write the collected viewer state\n"
               "  -h, --help          print this help and exit\n"
               "\n"
               "exit status: 0 on success, 1 for a bad or unknown argument, a volume that cannot be\n"
               "loaded, a state file that cannot be read or is not valid JSON, or a file that cannot\n"
               "be written.\n";
}

int
usageError(const std::string& message)
{
  std::cerr << "export_python_script: " << message << "\n" << kUsage;
  return 1;
}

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

bool
writeFile(const QString& path, const QByteArray& bytes)
{
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    std::cerr << "export_python_script: cannot write " << path.toStdString() << "\n";
    return false;
  }
  return true;
}

} // namespace

int
main(int argc, char** argv)
{
  logsetup::standardErrorOnly();
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QStringList positional;
  int width = 256;
  int height = 256;
  int iterations = -1; // not given
  QString statePath;
  QString jsonPath;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "-h" || a == "--help") {
      printHelp();
      return 0;
    }
    if (a == "--size") {
      if (i + 2 >= args.size() || !toInt(args[i + 1], 1, 1 << 14, width) ||
          !toInt(args[i + 2], 1, 1 << 14, height)) {
        return usageError("--size takes two whole numbers from 1 to 16384");
      }
      i += 2;
    } else if (a == "--iterations") {
      if (i + 1 >= args.size() || !toInt(args[++i], 0, 100000, iterations)) {
        return usageError("--iterations takes a whole number from 0 to 100000");
      }
    } else if (a == "--state" || a == "--json") {
      if (i + 1 >= args.size()) {
        return usageError(a.toStdString() + " takes a file name");
      }
      (a == "--state" ? statePath : jsonPath) = args[++i];
    } else if (a.startsWith("-") && a.size() > 1) {
      return usageError("unknown option " + a.toStdString());
    } else {
      positional.append(a);
    }
  }
  if (positional.size() != 2) {
    return usageError("expected VOLUME and OUT.py");
  }
  // The viewer saves the path its file dialog gave, which is absolute; a relative one
  // would be looked up in the server's working directory.
  const QString volumePath = QFileInfo(positional[0]).absoluteFilePath();
  const QString scriptPath = positional[1];

  // The live objects of the main window and its view.
  Scene scene;
  scene.initLights();
  Camera camera;
  camera.m_film.SetSize(width, height);
  RenderSettings renderSettings;
  QCameraModel cameraModel;

  std::shared_ptr<ImageXYZC> image = TiffVolumeReader::loadVolume(volumePath.toStdString(), false);
  if (!image) {
    std::cerr << "export_python_script: cannot load " << volumePath.toStdString() << "\n";
    return 1;
  }
  scene.volume = image;
  scene.initSceneFromImage(image);
  camera.m_sceneBoundingBox = scene.boundingBox;
  camera.FrameScene();
  renderSettings.dirtyFlags.SetDirty(CameraDirty);
  fitSettingsToVolume(*image, renderSettings);
  // What a state file without "renderIterations" falls back to.
  renderSettings.iterationCount = kDefaultIterations;

  if (!statePath.isEmpty()) {
    QFile f(statePath);
    if (!f.open(QIODevice::ReadOnly)) {
      std::cerr << "export_python_script: cannot read " << statePath.toStdString() << "\n";
      return 1;
    }
    QString error;
    ViewerState applied;
    if (!applyViewerStateFile(f.readAll(), scene, camera, renderSettings, cameraModel, &error, &applied)) {
      std::cerr << "export_python_script: " << statePath.toStdString() << " is " << error.toStdString()
                << "\n";
      return 1;
    }
    renderSettings.iterationCount = applied.renderIterations;
  }
  if (iterations >= 0) {
    renderSettings.iterationCount = iterations;
  }

  const ViewerState state =
    collectViewerState(volumePath, glm::ivec2(width, height), scene, camera, renderSettings, cameraModel);
  if (!jsonPath.isEmpty() &&
      !writeFile(jsonPath, writeViewerStateJson(state).toJson(QJsonDocument::Indented))) {
    return 1;
  }
  if (!writeFile(scriptPath, writePythonScript(state).toUtf8())) {
    return 1;
  }
  LOG_INFO << "Wrote " << scriptPath.toStdString();
  return 0;
}
