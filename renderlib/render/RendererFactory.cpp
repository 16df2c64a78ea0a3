#include "renderlib/render/IRenderWindow.h"

#include "renderlib/core/Logging.h"
#include "renderlib/render/pathtrace/RenderGLPT.h"
#include "renderlib/render/raymarch/RenderGL.h"

namespace {

struct RendererEntry
{
  RendererKind kind;
  std::unique_ptr<IRenderWindow> (*make)(RenderSettings* settings);
};

std::unique_ptr<IRenderWindow>
makeRayMarcher(RenderSettings* settings)
{
  return std::make_unique<RenderGL>(settings);
}

std::unique_ptr<IRenderWindow>
makePathTracer(RenderSettings* settings)
{
  return std::make_unique<RenderGLPT>(settings);
}

// One row per renderer, in the order of RendererKind. A new renderer adds its row here
// (and its header above); nothing else needs to know it.
const RendererEntry kRenderers[] = {
  { RendererKind::RayMarch, &makeRayMarcher },
  { RendererKind::PathTrace, &makePathTracer },
};

} // namespace

RendererKind
rendererKindForType(int type)
{
  return (type == 1 || type == 2) ? RendererKind::PathTrace : RendererKind::RayMarch;
}

std::unique_ptr<IRenderWindow>
makeRenderer(RendererKind kind, RenderSettings* settings)
{
  for (const RendererEntry& e : kRenderers) {
    if (e.kind == kind) {
      return e.make(settings);
    }
  }
  LOG_ERROR << "makeRenderer: no renderer of kind " << static_cast<int>(kind) << " is built in";
  return nullptr;
}

std::vector<RendererKind>
availableRendererKinds()
{
  std::vector<RendererKind> kinds;
  for (const RendererEntry& e : kRenderers) {
    kinds.push_back(e.kind);
  }
  return kinds;
}
