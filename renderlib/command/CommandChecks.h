#pragma once

// The refusal checks every command shares. A check that fails logs one warning naming
// the command and the bad value; the command then returns without touching any state.
// Called on the render thread that executes the command.

#include "renderlib/command/Command.h"

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

class ImageChannel;
struct Light;

namespace commandcheck {

// Protocol strings are raw client bytes: logSafe() escapes control bytes, so that a path
// can never break or forge a log line, and cuts long ones.
std::string printable(const std::string& s);
// One warning "<command> refused: <reason>", and the reason added to the batch's
// refusals (c may be null: then only the warning).
void refuseText(ExecutionContext* c, const char* command, const std::string& reason);
// refuseText with the reason concatenated from parts.
template<class... T>
void
refuse(ExecutionContext* c, const char* command, const T&... parts)
{
  std::ostringstream o;
  (o << ... << parts);
  refuseText(c, command, o.str());
}
// A refused volume load: the warning names the path, the reply carries it as "path".
void refusePath(ExecutionContext* c, const char* command, const std::string& path, const std::string& reason);
std::string list(std::initializer_list<float> values);
bool finiteValues(ExecutionContext* c, const char* command, std::initializer_list<float> values);
// Finite and above zero: step sizes, light sizes, voxel sizes. A zero or negative one
// would divide by zero or never finish a ray march.
bool positiveValues(ExecutionContext* c, const char* command, std::initializer_list<float> values);
// Values that scale the medium's density: a negative one would make free-path sampling
// step backwards forever.
bool nonNegativeValue(ExecutionContext* c, const char* command, const char* what, float v);
bool haveScene(const char* command, ExecutionContext* c);
bool haveCamera(const char* command, ExecutionContext* c);
bool haveSettings(const char* command, ExecutionContext* c);
// Index into the scene's per-channel appearance arrays.
bool sceneChannel(const char* command, ExecutionContext* c, int32_t channel);
// A channel of the loaded image, for the lookup-table commands.
ImageChannel* imageChannel(const char* command, ExecutionContext* c, int32_t channel);
// Protocol light index i is scene light slot Lighting::kAreaLight + i (index 0 is the
// area light; the sky light has its own commands). An index that names no slot, and so
// no rendered light, is refused with a warning naming it.
Light* lightSlot(const char* command, ExecutionContext* c, int32_t index);
Light* skyLight(const char* command, ExecutionContext* c);
// The double nearest to the shortest decimal that reads back as the same float, so
// that a voxel size of 0.1f is replied as 0.1 and not as 0.10000000149011612.
double replyNumber(float v);

// More than this many path-trace passes per frame would hold the render thread (and
// with it the server-wide GL lock) for hours.
inline constexpr int32_t kMaxRenderIterations = 100000;

} // namespace commandcheck
