/*
 * Runs both ends of simulated Windows named pipes in one process, over Unix sockets kept in the
 * root's pipes folder. A server instance is created, a client opens it, wait_for_client completes
 * the connection, and then bytes flow either way; the tests check the Windows error code at each
 * point where this is refused or cut short. Asynchronous calls advance only while the fixture's
 * io_context runs, which the run helper does for a single task. Some tests go below the pipe
 * classes and use raw sockets or files to act as a slow, dishonest or ended process.
 */
#include "libs/platform/host/host_named_pipes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kPipe = "\\\\.\\pipe\\vexa-test-pipe";
// A client gets this text back unchanged from security_descriptor(), so it is compared as a
// string.
constexpr std::string_view kSddl = "O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x120083;;;IU)";

// Runs one task to its end on the calling thread. The restart is needed because a context that ran
// out of work stays stopped; run() would then return at once and get() would wait forever. Other
// work pending on the same context is run as well, and run() returns only when all of it is done.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// Only a view: the text has to outlive the write that uses it, which string literals do.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One read may bring less than was asked for, so it repeats until size bytes are there. It never
// asks for more than is still missing, so bytes of a following message stay in the pipe. On an
// error or the end of the stream it returns the shorter text, which fails the caller's comparison.
asio::awaitable<std::string> read_text(PipeStream& stream, std::size_t size) {
  std::string out;
  std::vector<std::uint8_t> buffer(size);
  while (out.size() < size) {
    auto n = co_await stream.read_some(std::span(buffer).first(size - out.size()));
    if (!n || *n == 0) break;
    out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return out;
}

class HostNamedPipesTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  HostNamedPipes pipes_{root_.path()};
  asio::io_context io_;
  PipeCreateOptions create_options_{std::string(kSddl)};
};

TEST_F(HostNamedPipesTest, OneInstanceAtATimeFirstClientTakesItOthersAreBusy) {
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server) << server.error().code;

  // The options leave first_instance at its default, which refuses a name that is already in use.
  auto second = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, win::kAccessDenied);

  // A client may open before the server waits, as on Windows.
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client) << client.error().code;
  // With no uid set for LocalSystem, the account running the tests stands for it;
  // OwnerIsTheCreatorsAccount covers the other case.
  EXPECT_EQ((*client)->owner_sid().value(), kLocalSystemSid);
  EXPECT_EQ((*client)->security_descriptor().value(), kSddl);

  // The one instance belongs to the first client from its open on, although the server has not
  // waited yet.
  auto busy = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, win::kPipeBusy);

  ASSERT_TRUE(run(io_, (*server)->wait_for_client()));
  // Both ends are in this process, so the client's pid is our own.
  EXPECT_EQ((*server)->client_process_id().value(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(pipes_.open(io_.get_executor(), kPipe, {}).error().code, win::kPipeBusy)
      << "a connected instance stays busy";
  second = pipes_.create(io_.get_executor(), kPipe, create_options_);
  EXPECT_EQ(second.error().code, win::kAccessDenied) << "also while connected";

  ASSERT_TRUE(run(io_, (*client)->write_all(bytes("hello"))));
  EXPECT_EQ(run(io_, read_text(**server, 5)), "hello");
  ASSERT_TRUE(run(io_, (*server)->write_all(bytes("world!"))));
  EXPECT_EQ(run(io_, read_text(**client, 6)), "world!");

  (*client)->close();
  std::uint8_t byte = 0;
  // A closed peer is a successful read of 0 bytes, not an error.
  EXPECT_EQ(run(io_, (*server)->read_some(std::span(&byte, 1))).value(), 0u) << "end of stream";

  (*server)->close();
  auto absent = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_FALSE(absent);
  // Not kPipeBusy: that code means the name exists but no instance is listening, and here the last
  // instance is gone.
  EXPECT_EQ(absent.error().code, win::kFileNotFound);
  EXPECT_TRUE(pipes_.create(io_.get_executor(), kPipe, create_options_)) << "the name is free again";
}

// Several instances of one name in the creating process: each client takes the oldest listening
// instance, connected and listening instances coexist, and with none listening the pipe is busy.
TEST_F(HostNamedPipesTest, FurtherInstancesUpToTheMaximumServeOneClientEach) {
  // Both option sets allow two instances. first also insists on being the first of its name;
  // further drops that demand and so can join an existing one.
  PipeCreateOptions first = create_options_;
  first.max_instances = 2;
  PipeCreateOptions further = first;
  further.first_instance = false;
  auto one = pipes_.create(io_.get_executor(), kPipe, first);
  ASSERT_TRUE(one) << one.error().code;
  // One of the two places is still free, so the refusal comes from the flag and not from the
  // maximum; reaching the maximum gives kPipeBusy instead, as checked further down.
  EXPECT_EQ(pipes_.create(io_.get_executor(), kPipe, first).error().code, win::kAccessDenied)
      << "the first-instance flag still refuses";
  auto client_one = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client_one);
  EXPECT_EQ((*client_one)->server_process_id().value(), static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(run(io_, (*one)->wait_for_client()));
  EXPECT_EQ(pipes_.open(io_.get_executor(), kPipe, {}).error().code, win::kPipeBusy) << "none listening";

  auto two = pipes_.create(io_.get_executor(), kPipe, further);
  ASSERT_TRUE(two) << two.error().code;
  EXPECT_EQ(pipes_.create(io_.get_executor(), kPipe, further).error().code, win::kPipeBusy) << "at the maximum";
  auto client_two = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client_two);
  ASSERT_TRUE(run(io_, (*two)->wait_for_client()));
  // The second client writes first, so data handed over by order of arrival instead of by
  // connection would reach the wrong server.
  ASSERT_TRUE(run(io_, (*client_two)->write_all(bytes("two"))));
  ASSERT_TRUE(run(io_, (*client_one)->write_all(bytes("one"))));
  EXPECT_EQ(run(io_, read_text(**two, 3)), "two");
  EXPECT_EQ(run(io_, read_text(**one, 3)), "one");

  // Closing one instance keeps the name; the other stays connected.
  (*one)->close();
  ASSERT_TRUE(run(io_, (*two)->write_all(bytes("still"))));
  EXPECT_EQ(run(io_, read_text(**client_two, 5)), "still");
  // With the first instance closed, one of two places is taken, so this one fits.
  auto three = pipes_.create(io_.get_executor(), kPipe, further);
  ASSERT_TRUE(three) << "a place is free again";
  (*two)->close();
  (*three)->close();
  EXPECT_EQ(pipes_.open(io_.get_executor(), kPipe, {}).error().code, win::kFileNotFound) << "gone with the last";
  EXPECT_TRUE(pipes_.create(io_.get_executor(), kPipe, create_options_)) << "the name is free again";
}

// Open requests are read side by side: clients that connect and send part of the request (or
// nothing) never hold up one that sends its request at once, and each is closed after its own 2 s.
TEST_F(HostNamedPipesTest, HalfOpenClientsDoNotHoldUpTheNextOneAndAreClosedInTime) {
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server) << server.error().code;
  const auto socket_file = (root_.path() / "pipes" / "vexa-test-pipe").string();
  std::vector<int> silent;
  for (int i = 0; i < 50; ++i) {
    // Raw sockets, because open() would send the whole request at once.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly smaller, to leave room for the terminating zero that the copy below includes.
    ASSERT_LT(socket_file.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_file.c_str(), socket_file.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << i;
    // 25 of the 50 clients stop one byte short of a full request, the other 25 send nothing.
    if (i % 2 == 0) {
      ASSERT_EQ(::send(fd, "VXP1", 4, MSG_NOSIGNAL), 4);  // 4 of the 5 bytes
    }
    silent.push_back(fd);
  }
  const auto before = std::chrono::steady_clock::now();
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client) << client.error().code;
  // Read one after another, the 50 silent clients ahead of this one would cost up to 50 × 2 s =
  // 100 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  ASSERT_TRUE(run(io_, (*server)->wait_for_client()));
  EXPECT_EQ((*server)->client_process_id().value(), static_cast<std::uint32_t>(::getpid()));

  for (const int fd : silent) {
    // Makes a socket that was never closed fail the check after 10 s instead of blocking the test.
    // recv gives 0 for a closed connection and -1 when this limit runs out.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "a half-open client was not closed";
    ::close(fd);
  }
  // The last silent client is closed about 2 s after it connected. The clock started after the
  // connects, hence the 100 ms of leeway.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1900));
}

TEST_F(HostNamedPipesTest, MissingPipeAndBadNames) {
  // A well-formed name that nobody serves is not found; a path without the pipe prefix, or the
  // prefix with no name after it, is invalid.
  EXPECT_EQ(pipes_.open(io_.get_executor(), kPipe, {}).error().code, win::kFileNotFound);
  EXPECT_EQ(pipes_.open(io_.get_executor(), "C:\\pipe", {}).error().code, win::kInvalidName);
  EXPECT_EQ(pipes_.create(io_.get_executor(), "\\\\.\\pipe\\", create_options_).error().code, win::kInvalidName);
}

TEST_F(HostNamedPipesTest, OwnerIsTheCreatorsAccount) {
  // Gives LocalSystem to a uid other than ours. The descriptor text still names SY as owner, so
  // the checks show that the owner is not taken from that text.
  Accounts(root_.path()).set_local_system_uid(4242);
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server);
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client);
  EXPECT_NE((*client)->owner_sid().value(), kLocalSystemSid);
  EXPECT_EQ((*client)->owner_sid().value(), Accounts(root_.path()).sid_for_uid(::geteuid()));
}

// A process that squats on the name with its own socket and claims LocalSystem in every text it
// sends is still seen as the account it runs under.
TEST_F(HostNamedPipesTest, OwnerComesFromTheKernelNotFromTheServer) {
  // Otherwise our own account would stand for LocalSystem and the false claim would be true.
  Accounts(root_.path()).set_local_system_uid(4242);
  // bind creates the socket file but not the folder it lies in.
  std::filesystem::create_directories(root_.path() / "pipes");
  const auto socket_file = root_.path() / "pipes" / "vexa-test-pipe";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Has to come before the strcpy, which copies without regard to the size of sun_path.
  ASSERT_LT(socket_file.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_file.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread impostor([listener] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char hello[5];
    (void)::recv(client, hello, sizeof hello, MSG_WAITALL);
    // The answer is an "A" followed by two texts, each with its length in four bytes, lowest
    // first. The SID "S-1-5-18" has 8 characters, hence 08 00 00 00. The length 4 is passed
    // explicitly because a plain C string would end at the first zero byte.
    std::string answer = "A";
    for (int i = 0; i < 2; ++i) {
      answer += std::string("\x08\0\0\0", 4);
      answer += kLocalSystemSid;
    }
    (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    char byte = 0;
    (void)::recv(client, &byte, 1, 0);  // held open until the client closes
    ::close(client);
  });
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  // Closing the client ends the impostor's last recv, without which the join would not return. The
  // ASSERT on the client waits until after the join, since leaving the test with a joinable thread
  // would terminate the process.
  if (client) {
    EXPECT_NE((*client)->owner_sid().value(), kLocalSystemSid);
    EXPECT_EQ((*client)->owner_sid().value(), Accounts(root_.path()).sid_for_uid(::geteuid()));
    (*client)->close();
  }
  impostor.join();
  ::close(listener);
  ASSERT_TRUE(client) << client.error().code;
}

TEST_F(HostNamedPipesTest, InjectedFaults) {
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server);
  const FaultTable faults(root_.path());
  // Strikes twice and only for this pipe name, so the third open goes through.
  faults.set("pipe", "open", win::kPipeBusy, 2, "vexa-test-pipe");
  EXPECT_EQ(pipes_.open(io_.get_executor(), kPipe, {}).error().code, win::kPipeBusy);
  EXPECT_EQ(pipes_.open(io_.get_executor(), kPipe, {}).error().code, win::kPipeBusy);
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client) << "the run of busy results is over";
  faults.set("pipe", "read_owner", win::kAccessDenied);
  EXPECT_EQ((*client)->owner_sid().error().code, win::kAccessDenied);
  faults.set("pipe", "connect", win::kNoData, 1);
  // The client is already connected; the wait fails only because of the injected fault.
  EXPECT_EQ(run(io_, (*server)->wait_for_client()).error().code, win::kNoData);
  faults.set("pipe", "create", win::kAccessDenied, 1);
  (*server)->close();
  // The server had to be closed first: a live instance would refuse this creation with the same
  // code and hide whether the fault worked.
  EXPECT_EQ(pipes_.create(io_.get_executor(), kPipe, create_options_).error().code, win::kAccessDenied);
}

TEST_F(HostNamedPipesTest, CancelEndsPendingWaitsAndReads) {
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server);
  auto waiting = asio::co_spawn(io_, (*server)->wait_for_client(), asio::use_future);
  // Runs the wait up to the point where it suspends and returns; run() would not come back, as no
  // client is coming. Work is still pending, so the context is not stopped and the run() below
  // needs no restart.
  io_.poll();
  (*server)->cancel();
  io_.run();
  EXPECT_EQ(waiting.get().error().code, win::kOperationAborted);

  // The cancel ended only the pending wait; the instance still takes clients.
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client);
  io_.restart();
  ASSERT_TRUE(run(io_, (*server)->wait_for_client()));
  std::uint8_t byte = 0;
  auto reading = asio::co_spawn(io_, (*client)->read_some(std::span(&byte, 1)), asio::use_future);
  io_.restart();
  io_.poll();
  (*client)->cancel();
  io_.run();
  EXPECT_EQ(reading.get().error().code, win::kOperationAborted);

  (*client)->close();
  std::vector<std::uint8_t> big(1 << 20, 0x55);
  // Towards a closed peer the two directions differ: a read gives 0 bytes, a write gives kNoData.
  EXPECT_EQ(run(io_, (*server)->write_all(big)).error().code, win::kNoData) << "writing to a closed pipe";
}

// A read that took everything the pipe held leaves the next one to the reactor: what arrived
// before that read started is received at once, what arrives while it waits wakes it, and the
// writer's close ends it.
TEST_F(HostNamedPipesTest, AReadAfterThePipeRanDryGetsWhatArrivesBeforeAndWhileItWaits) {
  using namespace std::chrono_literals;
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server);
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(io_, (*server)->wait_for_client()));
  std::array<std::uint8_t, 16> buffer{};
  // Copies only the n bytes of the last read. The buffer is reused, so after "second" and then
  // "third" it holds "thirdd".
  auto text = [&](std::size_t n) {
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  };

  ASSERT_TRUE(run(io_, (*client)->write_all(bytes("first"))));
  // Offers 16 bytes for a 5-byte message, so the pipe is empty afterwards.
  auto n = run(io_, (*server)->read_some(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(text(*n), "first");

  ASSERT_TRUE(run(io_, (*client)->write_all(bytes("second"))));
  n = run(io_, (*server)->read_some(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(text(*n), "second") << "written between two reads";

  auto reading = asio::co_spawn(io_, (*server)->read_some(buffer), asio::use_future);
  io_.restart();
  io_.poll();
  // Shows that the read is really waiting; had it already completed, the next check would not
  // cover waking it.
  ASSERT_EQ(reading.wait_for(0s), std::future_status::timeout) << "nothing was written yet";
  // run() drives the whole context, so it also finishes the pending read, and the get() below does
  // not block.
  ASSERT_TRUE(run(io_, (*client)->write_all(bytes("third"))));
  n = reading.get();
  ASSERT_TRUE(n);
  EXPECT_EQ(text(*n), "third") << "written while the read waited";

  (*client)->close();
  n = run(io_, (*server)->read_some(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u) << "the writer closed";
}

// Frames as the pipe helpers write them (length and payload in one gathered write) reach a reader
// whole and in order, whether it reads a byte at a time (served from what one receive brought) or
// in large pieces; the largest frame is more than the socket holds, so its write waits for the reader.
TEST_F(HostNamedPipesTest, GatheredWritesArriveWholeAndInOrderThroughSmallAndLargeReads) {
  auto server = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(server);
  auto client = pipes_.open(io_.get_executor(), kPipe, {});
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(io_, (*server)->wait_for_client()));

  // Each size has its purpose: no body at all, a single byte, the largest length that fits one
  // byte, one that needs three (70'000 is 70 11 01 00 in hex, lowest first), one of 3,145,728
  // bytes, and a small one that shows the stream is still in step afterwards.
  const std::vector<std::size_t> sizes{0, 1, 255, 70'000, 3 << 20, 17};
  auto body_of = [](std::size_t size) {
    std::vector<std::uint8_t> body(size);
    // The pattern depends on the position and on the frame's size, so lost, shifted or swapped
    // bytes show up. For size 17 it starts 17, 48, 79.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 31 + size);
    return body;
  };
  // The coroutine reaches its captures through this lambda object, so the object has to stay alive
  // until the coroutine ends; writer and reader are therefore named variables that outlive the
  // run() below.
  auto writer = [&]() -> asio::awaitable<bool> {
    for (const std::size_t size : sizes) {
      const std::array<std::uint8_t, 4> head{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                             static_cast<std::uint8_t>(size >> 16),
                                             static_cast<std::uint8_t>(size >> 24)};
      const auto body = body_of(size);
      if (!co_await (*client)->write_gathered(head, body)) co_return false;
    }
    co_return true;
  };
  auto reader = [&]() -> asio::awaitable<std::vector<std::vector<std::uint8_t>>> {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t frame = 0; frame < sizes.size(); ++frame) {
      std::array<std::uint8_t, 4> head{};
      for (auto& byte : head) {
        auto n = co_await (*server)->read_some(std::span(&byte, 1));
        if (!n || *n != 1) co_return frames;
      }
      // The top byte is widened before the shift, since shifting it by 24 as an int could reach
      // the sign bit.
      const std::size_t size = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::size_t>(head[3]) << 24;
      std::vector<std::uint8_t> body(size);
      // An empty frame skips the loop: a read into no space would give 0 bytes, which counts as
      // the end of the stream here.
      for (std::size_t have = 0; have < size;) {
        auto n =
            co_await (*server)->read_some(std::span(body).subspan(have, std::min<std::size_t>(size - have, 100'000)));
        if (!n || *n == 0) co_return frames;
        have += *n;
      }
      frames.push_back(std::move(body));
    }
    co_return frames;
  };
  // Both are started before the context runs: the large write can only finish while the reader is
  // taking bytes out.
  auto written = asio::co_spawn(io_, writer(), asio::use_future);
  auto read = asio::co_spawn(io_, reader(), asio::use_future);
  io_.restart();
  io_.run();
  EXPECT_TRUE(written.get());
  const auto frames = read.get();
  // A read that fails ends the reader early with fewer frames, so the count is checked before they
  // are indexed.
  ASSERT_EQ(frames.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(frames[i], body_of(sizes[i])) << "frame " << i;
}

// A process that ended without closing its instances leaves their files behind (as does a name
// used once); the next creation clears every ended one and leaves live instances alone.
TEST_F(HostNamedPipesTest, CreatingAPipeRemovesTheFilesOfEndedInstances) {
  const auto folder = root_.path() / "pipes";
  std::filesystem::create_directories(folder);
  // Two instances as their processes would leave them, each a pipe file and an .instance file;
  // nothing holds a lock on the crashed one.
  for (const char* file : {"crashed", "crashed.instance", "held", "held.instance"}) std::ofstream(folder / file) << "";
  // Another process's live instance: its lock is held.
  const int held = ::open((folder / "held.instance").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock belongs to the opened file, not to the process, so this lock also stands in the way of
  // an attempt made through another descriptor in this same process. The kernel drops it when the
  // descriptor is closed or its process ends, which is what tells an ended instance from a live
  // one.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto live = pipes_.create(io_.get_executor(), "\\\\.\\pipe\\vexa-live", create_options_);
  ASSERT_TRUE(live);

  auto next = pipes_.create(io_.get_executor(), kPipe, create_options_);
  ASSERT_TRUE(next);
  EXPECT_FALSE(std::filesystem::exists(folder / "crashed"));
  EXPECT_FALSE(std::filesystem::exists(folder / "crashed.instance"));
  // The locked instance and the one this process still has open both survive the cleanup.
  for (const char* file : {"held", "held.instance", "vexa-live", "vexa-live.instance", "vexa-test-pipe"})
    EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;

  (*live)->close();
  ::close(held);
  // By now the held lock is released and the live instance closed, so this creation finds both
  // ended and removes their files.
  auto last = pipes_.create(io_.get_executor(), "\\\\.\\pipe\\vexa-next", create_options_);
  ASSERT_TRUE(last);
  for (const char* file : {"held", "held.instance", "vexa-live", "vexa-live.instance"})
    EXPECT_FALSE(std::filesystem::exists(folder / file)) << file;
  EXPECT_TRUE(std::filesystem::exists(folder / "vexa-next"));
}

}  // namespace
}  // namespace vexa::platform::host
