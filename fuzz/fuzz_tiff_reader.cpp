// Loads arbitrary bytes as a TIFF volume through the reader (from an in-memory file, so no
// disk is touched). Any crash, read or write outside a buffer, or sanitizer report is a
// finding; refusing the file with a logged error is the expected outcome for most inputs.
#include "renderlib/volume/ImageXYZC.h"
#include "renderlib/io/TiffVolumeReader.h"

#include <boost/log/core.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
  // Log lines would dominate the run.
  boost::log::core::get()->set_logging_enabled(false);
  // A few hundred bytes can describe a volume of gigabytes with its planes missing; the
  // reader accepts that up to the machine's memory, which is past the fuzzer's ceiling.
  TiffVolumeReader::setMemoryLimit(256ull << 20);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const int fd = memfd_create("fuzz_tiff_reader", 0);
  if (fd < 0) {
    return 0;
  }
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) {
      break;
    }
    written += size_t(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto image = TiffVolumeReader::loadVolume(path, false);
  if (image) {
    // Touch what consumers read: every channel's first and last sample and its table.
    for (uint32_t c = 0; c < image->sizeC(); ++c) {
      const ImageChannel* ch = image->channel(c);
      const size_t n = size_t(image->sizeX()) * image->sizeY() * image->sizeZ();
      volatile uint16_t sink = ch->data[0] + ch->data[n - 1];
      (void)sink;
      volatile float l = ch->lut[0] + ch->lut[ch->lut.size() - 1];
      (void)l;
    }
  }
  close(fd);
  return 0;
}
