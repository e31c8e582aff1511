// latency_probe: measures the mean round-trip time to one IP address by ICMP echo or TCP connect
// and prints it in milliseconds. The service's latency monitor runs it once per measurement.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "latency_probe/measure.h"
#include "latency_probe/probe_net.h"
#include "libs/platform/host/machine.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto platform = vexa::platform::host::make_platform();
  const auto net = vexa::latency_probe::make_platform_probe_net(platform.sockets, platform.processes);
  const vexa::latency_probe::MonotonicNow now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  };
  return vexa::latency_probe::run_latency_probe(args, *net, now, std::cout, std::cerr);
}
