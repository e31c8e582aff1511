#pragma once
// Names of devices as the inventory shows them: short CPU, GPU and motherboard names cut out of the
// vendor library's free-text sensor names, display names for disks and network adapters, display
// names made unique among devices of one kind, and the word score that pairs a network sensor with
// an interface of this machine. Pure text functions over UTF-8; matching is case-sensitive and
// byte-exact unless a function says otherwise. Whitespace is Unicode White_Space.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sensor_worker {

// Everything after the first "Intel Core ", unchanged; absent when there is none or nothing follows.
[[nodiscard]] std::optional<std::string> shorten_intel_cpu_name(std::string_view name);
// "Ryzen <tier> <model>" with up to two suffix characters and a trailing "3D" ("Ryzen 7 5800X3D").
[[nodiscard]] std::optional<std::string> shorten_amd_name(std::string_view name);
// "RTX 4070 Ti SUPER", "GTX 1660", "Radeon RX 7900 XTX"; absent when the name has no such model.
[[nodiscard]] std::optional<std::string> shorten_gpu_name(std::string_view name);
// The text before the first "(", trailing whitespace removed; the whole text when there is none.
[[nodiscard]] std::string shorten_motherboard_name(std::string_view name);

// The disk sensor name with every "SSD " removed.
[[nodiscard]] std::string disk_display_base(std::string_view name);
// The network sensor name with its leading "Network: " prefixes removed.
[[nodiscard]] std::string adapter_display_base(std::string_view name);

// `candidate`, or candidate-1, candidate-2, ... when an equal name is already in `given`; the
// result is appended to `given`.
std::string unique_display_name(std::string candidate, std::vector<std::string>& given);

// Shared words (whitespace-separated, lower-cased, each counted once) over the larger word count;
// 0 when either text has no word.
[[nodiscard]] double adapter_name_similarity(std::string_view a, std::string_view b);

}  // namespace vexa::sensor_worker
