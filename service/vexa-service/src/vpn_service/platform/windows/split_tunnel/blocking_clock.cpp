#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/blocking_clock.h"

#include <thread>

namespace vexa::service::vpn_service::split_tunnel {
namespace {

class SystemBlockingClock final : public BlockingClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<BlockingClock> system_blocking_clock() { return std::make_shared<SystemBlockingClock>(); }

}  // namespace vexa::service::vpn_service::split_tunnel
