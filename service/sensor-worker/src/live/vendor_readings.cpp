/*
 * Turns a fixed-size vendor text member into a string, and reads a reading's label through that
 * conversion.
 */
#include "service/sensor-worker/src/live/vendor_readings.h"

#include <algorithm>
#include <string_view>

#include "libs/runtime/utf8.h"

namespace vexa::sensor_worker {

std::string vendor_text(const VendorText& text) {
  // Without a zero byte, find returns the array's end, bounding the view.
  const auto end = std::find(text.begin(), text.end(), '\0');
  std::string_view bytes(text.data(), static_cast<std::size_t>(end - text.begin()));
  if (!is_utf8(bytes)) return {};
  return std::string(bytes);
}

std::string read_sdk_text_field(const SensorReadResult& reading) {
  return vendor_text(reading.tSensorInfo.tReadingLocation.szLocationName);
}

}  // namespace vexa::sensor_worker
