// Parses arbitrary bytes as one command batch, then executes whatever was decoded.
// Any read past the payload, crash or sanitizer report is a finding.
#include "renderlib/command/Command.h"
#include "renderlib/command/commandBuffer.h"

#include <boost/log/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
  // Every command logs a debug line; writing them would dominate the run.
  boost::log::core::get()->set_logging_enabled(false);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  commandBuffer buffer(size, data);
  buffer.processBuffer();
  std::vector<std::unique_ptr<Command>> commands = buffer.getQueue();

  ExecutionContext context;
  for (const auto& command : commands) {
    command->execute(&context);
    context.message.clear();
  }
  return 0;
}
