#pragma once

#include "renderlib/command/CommandRefusals.h"

#include <QString>

struct Camera;
struct RenderSettings;
class RendererControl;
class Scene;

// What a render thread hands to every command of a batch. All pointers belong to
// the executing thread; none is owned here. `renderer` may be null (tests, tools):
// commands that need it then change only the state they can reach.
struct ExecutionContext
{
  RendererControl* renderer = nullptr;
  RenderSettings* renderSettings = nullptr;
  Scene* scene = nullptr;
  Camera* camera = nullptr;
  // Reply text. The executor clears it before each command and sends it to the
  // client when a command leaves it non-empty.
  QString message;
  // The batch's refused commands; every refusal check feeds it. The executor names each
  // command's index before executing it and sends refusals.toJson() once the batch is
  // done, before its frame.
  CommandRefusals refusals;
};

// One decoded protocol command. Subclasses hold exactly their decoded arguments and
// keep no state across execution; each is executed once, on the render thread that
// owns the context's state.
class Command
{
public:
  // Logs the command's debug line, then applies it. Bad arguments are logged and
  // leave every piece of state unchanged.
  virtual void execute(ExecutionContext* c) = 0;
  virtual ~Command() = default;
};
