#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

class ImageXYZC;

// The instruction-set variants of ImageXYZC::fuse. All give the same bytes; fuse picks the
// fastest one the processor runs, and tests run each supported one against a reference.
enum class FuseKernel
{
  // One 65536-entry packed-colour table per channel, a voxel at a time.
  Scalar,
  // The same tables, four voxels per step.
  Sse41,
  // No large tables: 64 sample indices per step computed in vector arithmetic and looked
  // up by byte permutes in each component's 256 tinted bytes (AVX-512 F/BW/DQ/VL/VBMI).
  Avx512Vbmi,
};

// Whether this processor (and operating system) runs `kernel`. Scalar always does.
bool fuseKernelSupported(FuseKernel kernel);

// The kernel ImageXYZC::fuse uses on this processor.
FuseKernel fastestFuseKernel();

// ImageXYZC::fuse with a chosen kernel, which must be supported; same contract otherwise.
void fuseWithKernel(const ImageXYZC& image,
                    const std::vector<glm::vec3>& colors,
                    uint8_t* out,
                    unsigned workers,
                    FuseKernel kernel);
