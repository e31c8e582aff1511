// The overlay program's main task on the host's platform under a temporary host root.
#include "overlay/overlay_main.h"

#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/named_pipe.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"

namespace vexa::overlay_program {
namespace {

using namespace std::chrono_literals;

// Named pipes whose opening throws, as a fault in the program would.
class ThrowingPipes final : public platform::NamedPipes {
 public:
  platform::WinResult<std::unique_ptr<platform::PipeServer>> create(const asio::any_io_executor&, std::string_view,
                                                                    const platform::PipeCreateOptions&) override {
    throw std::runtime_error("creating a pipe failed");
  }
  platform::WinResult<std::unique_ptr<platform::PipeClient>> open(const asio::any_io_executor&, std::string_view,
                                                                  const platform::PipeOpenOptions&) override {
    throw std::runtime_error("opening the overlay pipe failed");
  }
};

// A panic in the session still ends the program's main task: its hotkey thread, which the task
// joins on the way out, is told to quit first (the program would otherwise run on for ever, and
// the desktop program starts again only an overlay that ended).
TEST(OverlayMain, APanicInTheSessionEndsTheMainTask) {
  platform::host::testing::TempRoot root;
  OverlayMainInputs in;
  in.platform = platform::host::make_platform(root.path());
  in.platform.pipes = std::make_shared<ThrowingPipes>();
  in.args = {"\\\\.\\pipe\\vexa-overlay-main-test"};
  runtime::Runtime rt(runtime::RuntimeOptions{.name = "overlay-main-test", .worker_threads = 2});
  std::promise<runtime::TaskResult<void>> done;
  auto ended = done.get_future();
  auto watcher =
      rt.spawn([](runtime::TaskHandle<void> task, std::promise<runtime::TaskResult<void>>* d) -> asio::awaitable<void> {
        d->set_value(co_await task.join());
      }(rt.spawn(overlay_main(std::move(in))), &done));
  // A bound for the failure only: the task ends within moments of the panic.
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "the main task did not end after the panic";
  auto outcome = ended.get();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is_panic()) << outcome.error().text;
  EXPECT_NE(outcome.error().text.find("opening the overlay pipe failed"), std::string::npos) << outcome.error().text;
  log::shutdown();
}

}  // namespace
}  // namespace vexa::overlay_program
