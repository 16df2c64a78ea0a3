/*
 * Turns a byte payload into command objects. processBuffer() reads an id, and createCommand()
 * picks the helper that matches the argument layout of that id. The helpers share one Reader by
 * reference, so the position left by one command is where the next id is read; a layout that
 * disagrees with the sender would garble the rest of the batch. No command carries its own length,
 * so there is no way to skip a bad one and the first failure ends parsing. getQueue() is useful
 * only after processBuffer(), since the list is empty until then.
 */
#include "renderlib/command/CommandBuffer.h"

#include "renderlib/core/Logging.h"
#include "renderlib/command/Commands.h"

#include <cstring>
#include <exception>
#include <string>

namespace {

// Bounds-checked cursor over the payload. Every read checks the bytes left first and
// leaves the position unchanged when they are too few.
class Reader
{
public:
  Reader(const uint8_t* data, uint64_t size)
    : m_data(data)
    , m_size(size)
  {
  }

  // Cannot wrap below zero: the position advances only after a check against this value, so m_pos
  // never passes m_size.
  uint64_t left() const { return m_size - m_pos; }
  bool atEnd() const { return m_pos >= m_size; }

  bool int32(int32_t& out)
  {
    if (left() < 4) {
      return false;
    }
    const uint8_t* p = m_data + m_pos;
    // The first byte is the highest: 00 00 01 02 gives 258. Widening to uint32_t before the shift
    // keeps a byte of 0x80 or more out of the sign bit of an int.
    const uint32_t u =
      (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    // Copies the bit pattern, so FF FF FF FF becomes -1.
    std::memcpy(&out, &u, 4);
    m_pos += 4;
    return true;
  }

  bool float32(float& out)
  {
    if (left() < 4) {
      return false;
    }
    const uint8_t* p = m_data + m_pos;
    // Here the first byte is the lowest, the reverse of int32(): 00 00 80 3F gives 0x3F800000,
    // which is 1.0f.
    const uint32_t u =
      uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    std::memcpy(&out, &u, 4);
    m_pos += 4;
    return true;
  }

  bool floats(float* out, int n)
  {
    // One check covers all n values, so either all are read or none is; three floats need 12
    // bytes. This is why the results of float32() below can be ignored.
    if (left() < uint64_t(n) * 4) {
      return false;
    }
    for (int i = 0; i < n; ++i) {
      float32(out[i]);
    }
    return true;
  }

  // The count is read first; a negative one is handed back so the caller can report
  // it, a count beyond the payload is a truncation.
  enum class StringResult
  {
    Ok,
    Truncated,
    NegativeLength
  };
  StringResult string(std::string& out, int32_t& length)
  {
    // Remembers the place of the count, so that a failure after reading it can rewind. With a
    // count of 10 and only 6 bytes behind it, left() is back at 10 afterwards, the count's own 4
    // bytes included.
    const uint64_t start = m_pos;
    if (!int32(length)) {
      return StringResult::Truncated;
    }
    // Has to come before the cast below: -1 as uint64_t is huge and would be reported as a
    // truncation.
    if (length < 0) {
      m_pos = start;
      return StringResult::NegativeLength;
    }
    // Tested before the copy, so a count of two billion in a short message allocates nothing.
    if (left() < uint64_t(length)) {
      m_pos = start;
      return StringResult::Truncated;
    }
    // The copy goes by length, so zero bytes inside the string survive and a count of 0 gives an
    // empty string.
    out.assign(reinterpret_cast<const char*>(m_data + m_pos), size_t(length));
    m_pos += uint64_t(length);
    return StringResult::Ok;
  }

private:
  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_pos = 0;
};

enum class Parse
{
  Ok,
  Unrecognized,
  Truncated,
  Failed // the command could not be built (negative string length, memory)
};

// Clip fractions are clamped while parsing: not above 0 (NaN included) gives 0,
// not below 1 gives 1.
float
clampUnit(float v)
{
  // Negated on purpose: NaN compares false with everything, so a test for v <= 0 would let it
  // through and the last line would turn it into 1.
  if (!(v > 0.0f)) {
    return 0.0f;
  }
  return v < 1.0f ? v : 1.0f;
}

template<class T>
Parse
stringCommand(Reader& r, std::unique_ptr<Command>& out)
{
  std::string s;
  int32_t length = 0;
  switch (r.string(s, length)) {
    case Reader::StringResult::Truncated:
      return Parse::Truncated;
    case Reader::StringResult::NegativeLength:
      // The length is logged here because the caller sees only Parse::Failed and can't report it.
      LOG_WARNING << "Negative string byte count " << length << " in command index: " << T::ID;
      return Parse::Failed;
    case Reader::StringResult::Ok:
      break;
  }
  out = std::make_unique<T>(s);
  return Parse::Ok;
}

// Commands whose arguments are all floats.
template<class T, int N>
Parse
floatCommand(Reader& r, std::unique_ptr<Command>& out)
{
  float v[N] = {};
  if (!r.floats(v, N)) {
    return Parse::Truncated;
  }
  // Each N in use needs a branch. Without one, out would stay null while the function still
  // returned Ok, and a null command would enter the queue.
  if constexpr (N == 1) {
    out = std::make_unique<T>(v[0]);
  } else if constexpr (N == 2) {
    out = std::make_unique<T>(v[0], v[1]);
  } else if constexpr (N == 3) {
    out = std::make_unique<T>(v[0], v[1], v[2]);
  }
  return Parse::Ok;
}

// Commands made of one int32 followed by N floats.
template<class T, int N>
Parse
intFloatCommand(Reader& r, std::unique_ptr<Command>& out)
{
  // Checks the int and the floats together, 20 bytes for N = 4. A short command then leaves the
  // reader at its first argument, and the reads below can't fail.
  if (r.left() < 4 + uint64_t(N) * 4) {
    return Parse::Truncated;
  }
  int32_t i = 0;
  float v[N] = {};
  r.int32(i);
  r.floats(v, N);
  if constexpr (N == 1) {
    out = std::make_unique<T>(i, v[0]);
  } else if constexpr (N == 2) {
    out = std::make_unique<T>(i, v[0], v[1]);
  } else if constexpr (N == 3) {
    out = std::make_unique<T>(i, v[0], v[1], v[2]);
  } else if constexpr (N == 4) {
    out = std::make_unique<T>(i, v[0], v[1], v[2], v[3]);
  }
  return Parse::Ok;
}

template<class T>
Parse
intCommand(Reader& r, std::unique_ptr<Command>& out)
{
  int32_t i = 0;
  if (!r.int32(i)) {
    return Parse::Truncated;
  }
  out = std::make_unique<T>(i);
  return Parse::Ok;
}

template<class T>
Parse
intIntCommand(Reader& r, std::unique_ptr<Command>& out)
{
  // Both ints or neither, as in intFloatCommand().
  if (r.left() < 8) {
    return Parse::Truncated;
  }
  int32_t a = 0, b = 0;
  r.int32(a);
  r.int32(b);
  out = std::make_unique<T>(a, b);
  return Parse::Ok;
}

// Maps an id to its argument layout and builds the command. out is set only when Ok is returned.
// The template arguments must agree with the constructor of the command, in number and order;
// commands without arguments read nothing and can't be truncated.
Parse
createCommand(int32_t id, Reader& r, std::unique_ptr<Command>& out)
{
  switch (id) {
    case SessionCommand::ID:
      return stringCommand<SessionCommand>(r, out);
    case AssetPathCommand::ID:
      return stringCommand<AssetPathCommand>(r, out);
    case LoadOmeTifCommand::ID:
      return stringCommand<LoadOmeTifCommand>(r, out);
    case SetCameraPosCommand::ID:
      return floatCommand<SetCameraPosCommand, 3>(r, out);
    case SetCameraTargetCommand::ID:
      return floatCommand<SetCameraTargetCommand, 3>(r, out);
    case SetCameraUpCommand::ID:
      return floatCommand<SetCameraUpCommand, 3>(r, out);
    case SetCameraApertureCommand::ID:
      return floatCommand<SetCameraApertureCommand, 1>(r, out);
    case SetCameraProjectionCommand::ID:
      return intFloatCommand<SetCameraProjectionCommand, 1>(r, out);
    case SetCameraFocalDistanceCommand::ID:
      return floatCommand<SetCameraFocalDistanceCommand, 1>(r, out);
    case SetCameraExposureCommand::ID:
      return floatCommand<SetCameraExposureCommand, 1>(r, out);
    case SetDiffuseColorCommand::ID:
      return intFloatCommand<SetDiffuseColorCommand, 4>(r, out);
    case SetSpecularColorCommand::ID:
      return intFloatCommand<SetSpecularColorCommand, 4>(r, out);
    case SetEmissiveColorCommand::ID:
      return intFloatCommand<SetEmissiveColorCommand, 4>(r, out);
    case SetRenderIterationsCommand::ID:
      return intCommand<SetRenderIterationsCommand>(r, out);
    case SetStreamModeCommand::ID:
      return intCommand<SetStreamModeCommand>(r, out);
    case RequestRedrawCommand::ID:
      out = std::make_unique<RequestRedrawCommand>();
      return Parse::Ok;
    case SetResolutionCommand::ID:
      return intIntCommand<SetResolutionCommand>(r, out);
    case SetDensityCommand::ID:
      return floatCommand<SetDensityCommand, 1>(r, out);
    case FrameSceneCommand::ID:
      out = std::make_unique<FrameSceneCommand>();
      return Parse::Ok;
    case SetGlossinessCommand::ID:
      return intFloatCommand<SetGlossinessCommand, 1>(r, out);
    case EnableChannelCommand::ID:
      return intIntCommand<EnableChannelCommand>(r, out);
    case SetWindowLevelCommand::ID:
      return intFloatCommand<SetWindowLevelCommand, 2>(r, out);
    case OrbitCameraCommand::ID:
      return floatCommand<OrbitCameraCommand, 2>(r, out);
    case SetSkylightTopColorCommand::ID:
      return floatCommand<SetSkylightTopColorCommand, 3>(r, out);
    case SetSkylightMiddleColorCommand::ID:
      return floatCommand<SetSkylightMiddleColorCommand, 3>(r, out);
    case SetSkylightBottomColorCommand::ID:
      return floatCommand<SetSkylightBottomColorCommand, 3>(r, out);
    case SetLightPosCommand::ID:
      return intFloatCommand<SetLightPosCommand, 3>(r, out);
    case SetLightColorCommand::ID:
      return intFloatCommand<SetLightColorCommand, 3>(r, out);
    case SetLightSizeCommand::ID:
      return intFloatCommand<SetLightSizeCommand, 2>(r, out);
    // Decoded by hand because the six values are clamped before construction, which floatCommand()
    // doesn't do.
    case SetClipRegionCommand::ID: {
      float v[6] = {};
      if (!r.floats(v, 6)) {
        return Parse::Truncated;
      }
      out = std::make_unique<SetClipRegionCommand>(
        clampUnit(v[0]), clampUnit(v[1]), clampUnit(v[2]), clampUnit(v[3]), clampUnit(v[4]), clampUnit(v[5]));
      return Parse::Ok;
    }
    case SetVoxelScaleCommand::ID:
      return floatCommand<SetVoxelScaleCommand, 3>(r, out);
    case AutoThresholdCommand::ID:
      return intIntCommand<AutoThresholdCommand>(r, out);
    case SetPercentileThresholdCommand::ID:
      return intFloatCommand<SetPercentileThresholdCommand, 2>(r, out);
    case SetOpacityCommand::ID:
      return intFloatCommand<SetOpacityCommand, 1>(r, out);
    case SetPrimaryRayStepSizeCommand::ID:
      return floatCommand<SetPrimaryRayStepSizeCommand, 1>(r, out);
    case SetSecondaryRayStepSizeCommand::ID:
      return floatCommand<SetSecondaryRayStepSizeCommand, 1>(r, out);
    case SetRayMarchModeCommand::ID:
      return intCommand<SetRayMarchModeCommand>(r, out);
    default:
      return Parse::Unrecognized;
  }
}

} // namespace

// Null data counts as size 0, so the parse loop never runs and the pointer is never read.
CommandBuffer::CommandBuffer(size_t size, const uint8_t* data)
  : m_size(data ? uint64_t(size) : 0)
  , m_data(data)
{
}

CommandBuffer::~CommandBuffer() = default;

void
CommandBuffer::processBuffer()
{
  if (m_processed) {
    return;
  }
  // Set before parsing, so a batch that stops early counts as processed too and a second call
  // can't append to its commands.
  m_processed = true;

  Reader r(m_data, m_size);
  // Stays -1 until a command has been parsed, which is what the warning shows when the first one
  // fails.
  int32_t previousId = -1;
  while (!r.atEnd()) {
    // Tested only while bytes remain. With a limit of 2, a payload of exactly two commands ends
    // normally, while a single byte after them sets m_exceeded.
    if (m_commands.size() >= m_maxCommands) {
      // Parsing stops before the commands over the limit are built; the caller refuses
      // the batch.
      m_exceeded = true;
      return;
    }
    int32_t id = 0;
    // Starts as Truncated so that an id cut short takes the same exit as a failed command.
    Parse result = Parse::Truncated;
    std::unique_ptr<Command> command;
    const uint64_t bytesLeft = r.left();
    if (!r.int32(id)) {
      LOG_WARNING << "Truncated command id: " << bytesLeft << " bytes left in the batch";
    } else {
      // Catches a failed allocation of a string or command, among others, so it ends this batch
      // instead of unwinding through the caller; commands already queued are kept.
      try {
        result = createCommand(id, r, command);
      } catch (const std::exception& e) {
        LOG_WARNING << "Building command index " << id << " failed: " << e.what();
        result = Parse::Failed;
      }
      switch (result) {
        case Parse::Ok:
          break;
        case Parse::Unrecognized:
          LOG_WARNING << "Unrecognized command index: " << id;
          break;
        case Parse::Truncated:
          // The helpers don't consume arguments on truncation, so this counts all bytes after the
          // id.
          LOG_WARNING << "Truncated command index: " << id << " (" << r.left()
                      << " argument bytes left in the batch)";
          break;
        case Parse::Failed:
          LOG_WARNING << "Exception thrown when parsing command index: " << id;
          break;
      }
    }
    if (result != Parse::Ok) {
      LOG_WARNING << "Previous parsed command :" << previousId;
      LOG_WARNING << "No further commands will be parsed for this batch.";
      return;
    }
    m_commands.push_back(std::move(command));
    previousId = id;
  }
}

std::vector<std::unique_ptr<Command>>
CommandBuffer::getQueue()
{
  // A second call returns an empty list, and processBuffer() won't refill it because m_processed
  // stays set.
  return std::move(m_commands);
}
