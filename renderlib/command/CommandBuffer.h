#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Command;

// Decodes one binary command batch (the whole payload of one WebSocket binary
// message) into command objects, in payload order. Integers are big-endian, floats
// little-endian, strings an int32 byte count followed by the bytes.
//
// Malformed input (unknown id, negative string length, a command cut off by the end
// of the payload) ends parsing with warnings; the commands before it are kept. No
// byte outside [data, data + size) is ever read, and allocation is bounded by size.
//
// Parsing touches no shared state but the logger; the payload is not owned and must
// outlive processBuffer().
class CommandBuffer
{
public:
  CommandBuffer(size_t size, const uint8_t* data);
  virtual ~CommandBuffer();

  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;

  // Parses the whole payload. Later calls do nothing.
  void processBuffer();

  // At most this many commands are parsed (default: no limit beyond the payload size);
  // with more in the payload parsing stops there and exceededMaxCommands() is true.
  void setMaxCommands(size_t n) { m_maxCommands = n; }
  bool exceededMaxCommands() const { return m_exceeded; }

  // Hands the parsed commands to the caller, in payload order, and leaves the buffer
  // empty. Commands never taken are freed with the buffer.
  std::vector<std::unique_ptr<Command>> getQueue();

private:
  uint64_t m_size;
  const uint8_t* m_data;
  std::vector<std::unique_ptr<Command>> m_commands;
  bool m_processed = false;
  size_t m_maxCommands = SIZE_MAX;
  bool m_exceeded = false;
};
