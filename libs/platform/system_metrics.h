#pragma once
// System metrics (GetSystemMetrics): sizes the system picks for standard elements. Values in
// pixels; the system answers 0 for a metric it does not know. Thread-safe.

#include <cstdint>

namespace vexa::platform {

// The metric numbers are Windows' own.
enum class SystemMetric : std::int32_t {
  IconWidth = 11,   // SM_CXICON
  IconHeight = 12,  // SM_CYICON
};

class SystemMetrics {
 public:
  virtual ~SystemMetrics() = default;
  [[nodiscard]] virtual std::int32_t metric(SystemMetric which) = 0;
};

}  // namespace vexa::platform
