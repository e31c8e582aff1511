#pragma once
// The instrumentation manifest of the display driver's "NVIDIA-DD-External" provider
// ({AE4F8626-8265-40D1-A70B-11B64240E8E9}), embedded so that its flip events can be decoded
// without the driver's own manifest installed: FlipRequest (1), FlipNotify (2, versions 0 and 1)
// and FlipStart (3) on the channel "NVIDIA-DD-External/Analytic". The kit reads the flip delays of
// presents from them. UTF-16 XML, as TdhLoadManifestFromMemory takes it.

#include <cstdint>
#include <span>

namespace vexa::framecapture {

[[nodiscard]] std::span<const std::uint8_t> display_driver_manifest();

}  // namespace vexa::framecapture
