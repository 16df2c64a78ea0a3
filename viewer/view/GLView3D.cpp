#include "viewer/view/GLView3D.h"

#include "renderlib/core/Logging.h"
#include "renderlib/gl/GLError.h"
#include "renderlib/gl/Gl.h"
#include "renderlib/scene/RenderSettings.h"
#include "renderlib/scene/Scene.h"
#include "renderlib/volume/ImageXYZC.h"
#include "viewer/models/CameraModels.h"
#include "viewer/models/TransferFunction.h"
#include "viewer/view/MouseInput.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

// How often an idle view looks for an edit. Cheap: a few comparisons.
constexpr int kWatchIntervalMs = 50;
// A drag whose mouse has not moved for this long renders at full size again.
constexpr int kSettleMs = 250;
// A full-size frame slower than this makes a drag render smaller, aiming at this time.
constexpr double kFluidFrameMs = 40.0;
constexpr int kMaxDragScale = 4;

int
targetIterationsFromEnvironment()
{
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("BRIGHTFOLD_VIEW_ITERATIONS", &ok);
  return (ok && n > 0) ? n : GLView3D::kDefaultTargetIterations;
}

} // namespace

GLView3D::GLView3D(QCameraModel* cameraModel,
                   QTransferFunction* transferFunction,
                   RenderSettings* renderSettings,
                   QWidget* parent)
  : QOpenGLWidget(parent)
  , m_controller(renderSettings, &m_camera)
  , m_cameraModel(cameraModel)
  , m_transferFunction(transferFunction)
  , m_renderSettings(renderSettings)
  , m_renderer(makeRenderer(RendererKind::PathTrace, renderSettings))
  , m_targetIterations(targetIterationsFromEnvironment())
{
  m_camera.m_film.SetSize(640, 480);
  m_camera.m_film.Update();
  setMouseTracking(false);
  // Every paint covers the whole framebuffer (the renderer's final draw clears it and
  // draws the picture; without a volume the paint hook clears it), so the full clear the
  // widget would make before each paint is work thrown away.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);

  if (m_transferFunction) {
    m_transferFunction->SetRenderSettings(renderSettings);
    connect(m_transferFunction, &QTransferFunction::Changed, this, &GLView3D::OnUpdateTransferFunction);
    connect(m_transferFunction, &QTransferFunction::ChangedRenderer, this, &GLView3D::OnUpdateRenderer);
  }
  if (m_cameraModel) {
    connect(m_cameraModel, &QCameraModel::Changed, this, &GLView3D::OnUpdateCamera);
  }
}

GLView3D::~GLView3D()
{
  releaseGL();
  // The base class destroys the context after this destructor: its signal must not
  // reach a view that is already gone.
  if (QOpenGLContext* c = context()) {
    disconnect(c, nullptr, this, nullptr);
  }
}

void
GLView3D::releaseGL()
{
  if (!m_glReady) {
    return;
  }
  makeCurrent();
  CheckGLError("view dtor makecurrent");
  if (m_renderer) {
    m_renderer->cleanUpResources();
  }
  m_glReady = false;
  doneCurrent();
}

void
GLView3D::initializeGL()
{
  makeCurrent();
  // The context goes away with the widget's top-level window (or a reparenting): the
  // renderer's GL names go with it, and the next initialise hook makes new ones.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GLView3D::releaseGL, Qt::UniqueConnection);
  m_glReady = true;
  if (m_renderer) {
    m_renderer->initialize(static_cast<unsigned int>(std::max(width(), 1)),
                           static_cast<unsigned int>(std::max(height(), 1)),
                           static_cast<float>(devicePixelRatioF()));
  }
  m_watchTimer.start(kWatchIntervalMs, this);
  startRepainting();
  resizeGL(width(), height());
}

void
GLView3D::applyRenderSize(int scale)
{
  m_renderScale = std::max(scale, 1);
  const int w = std::max(width(), 1);
  const int h = std::max(height(), 1);
  // Rounded up, so that the scaled-up draw covers the whole widget.
  const int rw = (w + m_renderScale - 1) / m_renderScale;
  const int rh = (h + m_renderScale - 1) / m_renderScale;
  m_camera.m_film.SetWidth(rw);
  m_camera.m_film.Update();
  m_camera.m_film.SetHeight(rh);
  m_camera.m_film.Update();
  m_camera.Update();
  if (m_glReady && m_renderer) {
    makeCurrent();
    m_renderer->resize(static_cast<unsigned int>(rw),
                       static_cast<unsigned int>(rh),
                       static_cast<float>(devicePixelRatioF()) * static_cast<float>(m_renderScale));
  }
  if (m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(CameraDirty);
  }
}

void
GLView3D::resizeGL(int w, int h)
{
  Q_UNUSED(w);
  Q_UNUSED(h);
  applyRenderSize(m_dragging ? m_renderScale : 1);
  startRepainting();
}

void
GLView3D::paintGL()
{
  makeCurrent();
  if (!m_renderer) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  QElapsedTimer renderTime;
  renderTime.start();
  const Scene* shown = m_renderer->getScene();
  if (!shown || !shown->volume) {
    // Nothing to draw: the renderer leaves the framebuffer as it is.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The widget is composed into its window with its alpha, and the picture is opaque:
  // the renderer's final draw clears to opaque black and lays its image over it with
  // source-alpha blending, which here leaves the destination alpha at 1. The widget's
  // depth buffer is read by nothing: no depth test or depth write (nor its clear) is
  // worth its cost. The renderers set neither blend factors nor depth state per frame,
  // and no pass of theirs blends or tests depth into a target of their own.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_FALSE);
  m_camera.Update();
  m_renderer->render(m_camera);
  ++m_framesPainted;
  if (m_announceFirstFrame && m_renderer->getScene() && m_renderer->getScene()->volume) {
    m_announceFirstFrame = false;
    LOG_INFO << "First frame of the new volume rendered";
  }

  // While frames follow each other the interval between them is the frame time the user
  // sees (GL work runs behind the calls); after a pause, the call's own duration.
  double ms = static_cast<double>(renderTime.nsecsElapsed()) / 1.0e6;
  if (m_sinceLastFrame.isValid() && m_frameTimer.isActive()) {
    const double interval = static_cast<double>(m_sinceLastFrame.nsecsElapsed()) / 1.0e6;
    if (interval < 1000.0) {
      ms = std::max(ms, interval);
    }
  }
  m_sinceLastFrame.start();
  if (m_renderScale == 1) {
    m_frameMs = m_frameMs <= 0.0 ? ms : 0.8 * m_frameMs + 0.2 * ms;
  }
  emit FrameRendered(m_renderSettings ? m_renderSettings->iterationCount : 0, ms);
}

bool
GLView3D::canShow() const
{
  if (!m_glReady || !isVisible()) {
    return false;
  }
  const QWidget* top = window();
  return !(top && top->isMinimized());
}

bool
GLView3D::needsFrame() const
{
  if (!m_renderSettings) {
    return false;
  }
  // Without a volume every frame is the same black one, which the widget's own paints
  // (expose, resize, setScene) show; the renderers leave the dirty bits raised for the
  // volume to come, so they must not keep the repaints going.
  const Scene* scene = m_renderer ? m_renderer->getScene() : nullptr;
  if (!scene || !scene->volume) {
    return false;
  }
  // A drag asks for frames through the camera bits each mouse move raises; a button held
  // still asks for none (a single-pass view would redraw the same picture).
  if (m_renderSettings->dirtyFlags.IsDirty()) {
    return true;
  }
  // A single-pass renderer shows its final image with the first frame after an edit;
  // the path tracer refines until its target.
  return rendererKindForType(m_rendererType) == RendererKind::PathTrace &&
         m_renderSettings->iterationCount < m_targetIterations;
}

void
GLView3D::startRepainting()
{
  if (canShow() && !m_frameTimer.isActive()) {
    m_sinceLastFrame.invalidate();
    m_frameTimer.start(0, this);
  }
}

void
GLView3D::timerEvent(QTimerEvent* event)
{
  if (event->timerId() == m_frameTimer.timerId()) {
    makeCurrent();
    QOpenGLWidget::timerEvent(event);
    if (canShow() && needsFrame()) {
      update();
    } else {
      m_frameTimer.stop();
      const Scene* scene = m_renderer ? m_renderer->getScene() : nullptr;
      if (canShow() && scene && scene->volume && m_renderSettings) {
        LOG_INFO << "View converged after " << m_renderSettings->iterationCount
                 << " iterations; repainting stops";
      }
    }
  } else if (event->timerId() == m_watchTimer.timerId()) {
    if (!m_frameTimer.isActive() && canShow() && needsFrame()) {
      startRepainting();
    }
  } else if (event->timerId() == m_settleTimer.timerId()) {
    m_settleTimer.stop();
    if (m_renderScale != 1) {
      applyRenderSize(1);
      startRepainting();
    }
  } else {
    QOpenGLWidget::timerEvent(event);
  }
}

void
GLView3D::showEvent(QShowEvent* event)
{
  QOpenGLWidget::showEvent(event);
  startRepainting();
}

int
GLView3D::dragScale() const
{
  if (rendererKindForType(m_rendererType) != RendererKind::PathTrace || m_frameMs <= kFluidFrameMs) {
    return 1;
  }
  // Frame time grows with the pixel count, so the divisor of each side goes with the root.
  const int scale = static_cast<int>(std::ceil(std::sqrt(m_frameMs / kFluidFrameMs)));
  return std::clamp(scale, 1, kMaxDragScale);
}

void
GLView3D::mousePressEvent(QMouseEvent* event)
{
  m_lastPos = event->pos();
  forwardMousePosition(m_controller, *event);
  // Press and release share this handler: after a release no button may be left.
  m_dragging = event->buttons() != Qt::NoButton;
  if (!m_dragging) {
    m_settleTimer.stop();
    if (m_renderScale != 1) {
      applyRenderSize(1);
    }
  }
  startRepainting();
}

void
GLView3D::mouseReleaseEvent(QMouseEvent* event)
{
  mousePressEvent(event);
}

void
GLView3D::mouseMoveEvent(QMouseEvent* event)
{
  if (m_dragging && event->buttons() != Qt::NoButton) {
    const int scale = dragScale();
    if (scale != m_renderScale) {
      applyRenderSize(scale);
    }
    if (m_renderScale != 1) {
      m_settleTimer.start(kSettleMs, this);
    }
  }
  forwardMouseMove(m_controller, *event, static_cast<float>(devicePixelRatioF()));
  m_lastPos = event->pos();
  startRepainting();
}

void
GLView3D::resetCamera(const Scene& scene)
{
  m_camera.m_sceneBoundingBox = scene.boundingBox;
  m_camera.FrameScene();
  if (m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(CameraDirty);
  }
  startRepainting();
}

void
GLView3D::toggleProjection()
{
  m_camera.m_projection = m_camera.m_projection == Perspective ? Orthographic : Perspective;
  m_camera.Update();
  if (m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(CameraDirty);
  }
  startRepainting();
}

void
GLView3D::setScene(Scene* scene)
{
  if (m_renderer) {
    m_renderer->setScene(scene);
  }
  m_announceFirstFrame = true;
  OnUpdateRenderer(m_rendererType);
  // One paint even for a scene without a volume, which the repaint timer does not paint:
  // the picture of the scene before must go.
  update();
}

RenderStatus*
GLView3D::statusSource() const
{
  return m_renderer ? m_renderer->getStatus() : nullptr;
}

void
GLView3D::setTargetIterations(int iterations)
{
  m_targetIterations = std::max(iterations, 1);
  startRepainting();
}

void
GLView3D::OnRenderSettingsEdited()
{
  if (canShow() && needsFrame()) {
    startRepainting();
  }
}

void
GLView3D::OnUpdateCamera()
{
  if (m_cameraModel && m_renderSettings) {
    ApplyCameraModel(*m_cameraModel, m_camera, *m_renderSettings);
  }
  startRepainting();
}

void
GLView3D::OnUpdateTransferFunction()
{
  if (!m_transferFunction || !m_renderSettings) {
    return;
  }
  m_renderSettings->densityScale = m_transferFunction->GetDensityScale();
  m_renderSettings->shadingType = m_transferFunction->GetShadingType();
  m_renderSettings->gradientFactor = m_transferFunction->GetGradientFactor();
  m_renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
  startRepainting();
}

void
GLView3D::OnUpdateRenderer(int type)
{
  const RendererKind kind = rendererKindForType(type);
  if (kind == RendererKind::PathTrace) {
    LOG_DEBUG << "Set OpenGL pathtrace Renderer";
  } else {
    LOG_DEBUG << "Set OpenGL single pass Renderer";
  }
  std::unique_ptr<IRenderWindow> next = makeRenderer(kind, m_renderSettings);
  if (!next) {
    // makeRenderer has said which kind is missing; the view keeps what it can show.
    LOG_WARNING << "Renderer type " << type << " is not available; the view keeps renderer type "
                << m_rendererType;
    return;
  }

  if (m_glReady) {
    makeCurrent();
  }
  Scene* scene = nullptr;
  if (m_renderer) {
    if (m_glReady) {
      m_renderer->cleanUpResources();
    }
    scene = m_renderer->getScene();
  }
  m_renderer = std::move(next);
  if (kind == RendererKind::PathTrace && m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(TransferFunctionDirty);
  }
  m_rendererType = type;
  m_renderer->setScene(scene);
  if (kind != RendererKind::PathTrace && scene && scene->volume) {
    // Texels a loading thread prepared are for the path tracer's texture: this renderer
    // would only keep their memory alive.
    scene->volume->takePreparedTexels();
  }
  if (m_glReady) {
    m_renderer->initialize(static_cast<unsigned int>(std::max(width(), 1)),
                           static_cast<unsigned int>(std::max(height(), 1)),
                           static_cast<float>(devicePixelRatioF()));
    // initialize sized the targets for the whole widget; a drag under way keeps its size.
    if (m_renderScale != 1) {
      applyRenderSize(m_renderScale);
    }
  }
  if (m_renderSettings) {
    m_renderSettings->dirtyFlags.SetDirty(RenderParamsDirty);
  }
  emit ChangedRenderer();
  startRepainting();
}

QImage
GLView3D::captureImage()
{
  if (!m_glReady || !m_renderer) {
    return QImage();
  }
  makeCurrent();
  if (m_renderScale != 1) {
    applyRenderSize(1);
  }
  QOpenGLFramebufferObjectFormat format;
  format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
  format.setMipmap(false);
  format.setSamples(0);
  format.setTextureTarget(GL_TEXTURE_2D);
  format.setInternalTextureFormat(GL_RGB8);

  CheckGLError("pre screen capture");
  const double ratio = devicePixelRatioF();
  const QSize size(static_cast<int>(width() * ratio), static_cast<int>(height() * ratio));
  QOpenGLFramebufferObject fbo(size, format);
  fbo.bind();
  CheckFramebufferStatus("bind framebuffer for screen capture");

  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0, 0, fbo.width(), fbo.height());

  m_camera.Update();
  m_renderer->render(m_camera);

  fbo.release();
  QImage image = fbo.toImage();
  // The widget's own framebuffer is bound again for the next paint.
  doneCurrent();
  return image;
}
