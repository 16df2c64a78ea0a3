#pragma once

#include <cstdint>
#include <memory>

// The process-wide memory budget of the render server: volume samples and the GPU copies
// of volumes (on a software GL driver those are process memory too) are counted against
// one limit, so that no sequence of loads can exhaust the machine. Reservations are
// atomic; any thread. Without a limit (the default) every reservation succeeds and is
// still counted.
namespace memorybudget {

// 0 means no limit.
void setLimit(uint64_t bytes);
uint64_t limit();
uint64_t used();
// Whether bytes more would fit now (no reservation made).
bool fits(uint64_t bytes);

// A reservation, released when the last copy of the hold goes away. Null when the bytes
// did not fit.
using Hold = std::shared_ptr<void>;
Hold reserve(uint64_t bytes);

// Bytes a GPU copy of a volume costs per voxel (x * y * z, whatever the channel count):
// the 4-channel 16-bit texture and its staging copy while uploading.
inline constexpr uint64_t kGpuBytesPerVoxel = 16;

} // namespace memorybudget
