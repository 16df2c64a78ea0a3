// export_python_script VOLUME OUT.py [--size W H] [--iterations N] [--state STATE.json] [--json OUT.json]
//
// Does without a window what the viewer does when it opens a volume (optionally with a
// saved viewer state) and then saves the Python script: load the volume, set up the
// scene, frame the camera on it, apply the state, collect the state from the live
// objects and write the script (and, with --json, the state file). --size is the view
// size the viewer would report (default 256 × 256); --iterations the count of path-trace
// iterations the view had accumulated (default 0, as a volume nobody rendered yet).

#include "renderlib/scene/Camera.h"
#include "renderlib/core/Logging.h"
#include "viewer/models/CameraModels.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/io/TiffVolumeReader.h"
#include "viewer/state/PythonScriptExport.h"
#include "viewer/state/ViewerState.h"
#include "viewer/state/ViewerStateApply.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <iostream>

namespace {

int
usage()
{
  std::cerr << "usage: export_python_script VOLUME OUT.py [--size W H] [--iterations N] [--state STATE.json]"
               " [--json OUT.json]\n";
  return 2;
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
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2) {
    return usage();
  }
  const QString volumePath = args[0];
  const QString scriptPath = args[1];
  int width = 256;
  int height = 256;
  int iterations = 0;
  QString statePath;
  QString jsonPath;
  for (int i = 2; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--size" && i + 2 < args.size()) {
      if (!toInt(args[i + 1], 1, 1 << 14, width) || !toInt(args[i + 2], 1, 1 << 14, height)) {
        return usage();
      }
      i += 2;
    } else if (a == "--iterations" && i + 1 < args.size()) {
      if (!toInt(args[++i], 0, 1 << 30, iterations)) {
        return usage();
      }
    } else if (a == "--state" && i + 1 < args.size()) {
      statePath = args[++i];
    } else if (a == "--json" && i + 1 < args.size()) {
      jsonPath = args[++i];
    } else {
      return usage();
    }
  }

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

  if (!statePath.isEmpty()) {
    QFile f(statePath);
    if (!f.open(QIODevice::ReadOnly)) {
      std::cerr << "export_python_script: cannot read " << statePath.toStdString() << "\n";
      return 1;
    }
    ViewerState saved;
    readViewerStateJson(QJsonDocument::fromJson(f.readAll()), saved);
    applyViewerState(saved, scene, camera, renderSettings, cameraModel);
  }
  renderSettings.iterationCount = iterations;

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
