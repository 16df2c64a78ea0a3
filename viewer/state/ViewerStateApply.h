#pragma once

// Between a ViewerState and the viewer's live objects: the Scene, the 3-D view's
// Camera, the RenderSettings and the camera model. GUI thread only (all of these
// belong to it).

#include "viewer/state/ViewerState.h"

#include <glm/glm.hpp>

#include <QByteArray>
#include <QString>

class QCameraModel;
class Scene;
struct Camera;
struct RenderSettings;

// Snapshot of the current render. `filePath` is the volume last opened and `viewSize`
// the view widget's size in widget pixels. One channel record per channel of the
// Scene's volume that has an appearance slot; none without a volume.
ViewerState collectViewerState(const QString& filePath,
                               const glm::ivec2& viewSize,
                               const Scene& scene,
                               const Camera& camera,
                               const RenderSettings& renderSettings,
                               const QCameraModel& cameraModel);

// Applies a state to a volume just opened and framed. The camera takes the saved eye,
// target and up (an unset one keeps the camera's), projection, orthographic scale,
// field of view, exposure term, aperture and focal distance; the camera model's parts
// take field of view, exposure, aperture and focal distance (each emits Changed). The
// Scene takes the clip region, the first min(volume channels, state channels) channel
// appearances and window/level (lookup tables rebuilt), and lights 0 and 1; the volume
// takes the voxel size (the bounding box is left as it is). The render settings take
// density and step sizes. Raises CameraDirty, RenderParamsDirty, LightsDirty,
// ChannelsDirty, TransferFunctionDirty and RoiDirty.
// "resolution" and "renderIterations" are not applied. Values no renderer can use
// (non-positive voxel sizes, unknown light types) are logged and skipped.
void applyViewerState(const ViewerState& state,
                      Scene& scene,
                      Camera& camera,
                      RenderSettings& renderSettings,
                      QCameraModel& cameraModel);

// Applies a viewer-state file (its bytes) to a volume just opened and framed: the state
// read starts from collectViewerState of the live objects, so every key the file lacks
// keeps what the volume, scene and camera already have (a file without "scale" keeps the
// volume's voxel size, one without "lights" the scene's lights). The state applied is
// stored in *applied when given. Bytes that are not a JSON object change nothing and
// return false with a one-line reason in *error.
bool applyViewerStateFile(const QByteArray& json,
                          Scene& scene,
                          Camera& camera,
                          RenderSettings& renderSettings,
                          QCameraModel& cameraModel,
                          QString* error,
                          ViewerState* applied = nullptr);
