#pragma once
// Writes the static hardware details that only the vendor's XML report carries into the `System`
// record: CPU power and thermal limits and core order, GPU unit counts, BIOS version, type and
// resizable-BAR support, network adapter link, buffer and driver data, motherboard chipset, slots,
// bus versions, Super-IO, TPM and BIOS maker, and NVMe drive health counters. Records are matched
// to report nodes by name (and serial number for drives) and only when the match is unambiguous; no
// record or list element is created or removed.

#include "libs/system/inventory.h"
#include "service/sensor-worker/src/xml_report/hardware_report.h"

namespace vexa::sensor_worker {

// In this order: CPU, GPUs, network adapters, motherboard, drives.
void map_report_cpu(system::Cpu& cpu, const HardwareReport& report);
void map_report_gpus(std::vector<system::Gpu>& gpus, const HardwareReport& report);
void map_report_adapters(std::vector<system::NetworkAdapter>& adapters, const HardwareReport& report);
void map_report_motherboard(system::Motherboard& motherboard, const HardwareReport& report);
void map_report_drives(std::vector<system::Storage>& disks, const HardwareReport& report);
void map_hardware_report(system::System& system, const HardwareReport& report);

}  // namespace vexa::sensor_worker
