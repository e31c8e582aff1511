#include "service/sensor-worker/src/live/vendor_readings.h"

#include <algorithm>
#include <string_view>

namespace vexa::sensor_worker {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string vendor_text(const VendorText& text) {
  const auto end = std::find(text.begin(), text.end(), '\0');
  std::string_view bytes(text.data(), static_cast<std::size_t>(end - text.begin()));
  if (!is_valid_utf8(bytes)) return {};
  return std::string(bytes);
}

std::string read_sdk_text_field(const SensorReadResult& reading) {
  return vendor_text(reading.tSensorInfo.tReadingLocation.szLocationName);
}

}  // namespace vexa::sensor_worker
