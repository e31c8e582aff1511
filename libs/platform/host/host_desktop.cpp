#include "libs/platform/host/host_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "libs/platform/file_system.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_known_folders.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/product_setup.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"

extern char** environ;

namespace vexa::platform::host {
namespace {

constexpr std::string_view kTarget = "VEXA::platform::desktop";

std::filesystem::path desktop_folder(const std::filesystem::path& root) { return root / "desktop"; }

// A short file name for an identity: socket paths are limited to 107 bytes, so the name is a
// hash and the folder is reached through a descriptor.
std::string identity_file_name(std::string_view identity) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : identity) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

class InstanceFolder {
 public:
  explicit InstanceFolder(const std::filesystem::path& root) {
    path_ = desktop_folder(root) / "instance" / std::to_string(::geteuid());
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    ::chmod(path_.c_str(), 0700);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~InstanceFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstanceFolder(const InstanceFolder&) = delete;
  InstanceFolder& operator=(const InstanceFolder&) = delete;
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // An address for `name` in the folder that stays short whatever the root's length.
  [[nodiscard]] sockaddr_un address(const std::string& name) const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", fd_, name.c_str());
    return a;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

int lock_identity(const InstanceFolder& folder, const std::string& name) {
  const auto lock_path = folder.path() / (name + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -2;
  }
  return fd;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class HostInstanceClaim final : public InstanceClaim {
 public:
  HostInstanceClaim(std::unique_ptr<InstanceFolder> folder, std::string name, int lock_fd, int listen_fd,
                    std::function<void(std::string)> on_message)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        lock_fd_(lock_fd),
        listen_fd_(listen_fd),
        on_message_(std::move(on_message)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] {
      runtime::set_current_thread_name("instance-rx");
      serve();
    });
  }
  ~HostInstanceClaim() override {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::unlink((folder_->path() / (name_ + ".sock")).c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      log::warn(kTarget, "single-instance message from another account refused");
      return;
    }
    timeval tv{2, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char size_bytes[4];
    if (!read_all(conn, size_bytes, 4)) return;
    const std::uint32_t size = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                               (static_cast<std::uint32_t>(size_bytes[3]) << 24);
    if (size > kMaxInstanceMessageBytes) return;
    std::string message(size, '\0');
    if (!read_all(conn, message.data(), size)) return;
    on_message_(std::move(message));
    (void)write_all(conn, "\1", 1);
  }

  std::unique_ptr<InstanceFolder> folder_;
  std::string name_;
  int lock_fd_;
  int listen_fd_;
  std::function<void(std::string)> on_message_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

class HostSingleInstance final : public SingleInstance {
 public:
  explicit HostSingleInstance(std::filesystem::path root) : root_(std::move(root)) {}

  WinResult<std::unique_ptr<InstanceClaim>> claim(std::string_view identity,
                                                  std::function<void(std::string)> on_message) override {
    auto folder = std::make_unique<InstanceFolder>(root_);
    if (!folder->ok()) return std::unexpected(WinError{win::kAccessDenied});
    const std::string name = identity_file_name(identity);
    const int lock_fd = lock_identity(*folder, name);
    if (lock_fd == -2) return std::unexpected(WinError{win::kAlreadyExists});
    if (lock_fd < 0) return std::unexpected(WinError{win::kAccessDenied});
    // A socket left by an instance that died is ours to replace: we hold the lock.
    ::unlink((folder->path() / (name + ".sock")).c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = folder->address(name + ".sock");
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      if (fd >= 0) ::close(fd);
      ::close(lock_fd);
      return std::unexpected(WinError{win::kAccessDenied});
    }
    return std::make_unique<HostInstanceClaim>(std::move(folder), name, lock_fd, fd, std::move(on_message));
  }

  WinResult<void> deliver(std::string_view identity, std::string_view message) override {
    if (message.size() > kMaxInstanceMessageBytes) return std::unexpected(WinError{win::kInvalidParameter});
    InstanceFolder folder(root_);
    if (!folder.ok()) return std::unexpected(WinError{win::kFileNotFound});
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(WinError{win::kNotEnoughMemory});
    sockaddr_un addr = folder.address(identity_file_name(identity) + ".sock");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return std::unexpected(WinError{win::kFileNotFound});
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto size = static_cast<std::uint32_t>(message.size());
    const unsigned char size_bytes[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                         static_cast<unsigned char>(size >> 16),
                                         static_cast<unsigned char>(size >> 24)};
    char ack = 0;
    const bool ok =
        write_all(fd, size_bytes, 4) && write_all(fd, message.data(), message.size()) && read_all(fd, &ack, 1);
    ::close(fd);
    if (!ok) return std::unexpected(WinError{win::kFileNotFound});
    return {};
  }

 private:
  std::filesystem::path root_;
};

class HostHeldInstance final : public HeldInstance {
 public:
  explicit HostHeldInstance(int fd) : fd_(fd) {}
  ~HostHeldInstance() override { ::close(fd_); }

 private:
  int fd_;
};

std::mutex g_append_mutex;

void append_line(const std::filesystem::path& path, const std::string& line) {
  std::lock_guard lock(g_append_mutex);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// VEXA_HOST_OPENER names the program that shows what the opener opens on this machine (a
// browser, or scripts/run's opener); it gets the address as its one argument, no shell between.
// Its exit status is the answer, as ShellExecute's is on Windows: 0 shown, anything else nothing
// could show it (1155). One that has not answered within the bound is taken as showing it (a
// browser that keeps running in the foreground) and reaped when it ends.
constexpr std::chrono::seconds kOpenerAnswerBound{30};
constexpr std::uint32_t kNoAssociation = 1155;  // ERROR_NO_ASSOCIATION

WinResult<void> show_url(const std::string& url) {
  const char* opener = std::getenv("VEXA_HOST_OPENER");
  if (opener == nullptr || *opener == '\0') return {};
  std::string program(opener);
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    log::warn(kTarget, "the opener {} could not be started", program);
    return std::unexpected(WinError{kNoAssociation});
  }
  const auto until = std::chrono::steady_clock::now() + kOpenerAnswerBound;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= until) {
      log::info(kTarget, "the opener {} is still running: taken as showing the address", program);
      std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
      }).detach();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  log::warn(kTarget, "the opener {} showed nothing (exit code {})", program,
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return std::unexpected(WinError{kNoAssociation});
}

class HostUrlLauncher final : public UrlLauncher {
 public:
  HostUrlLauncher(std::filesystem::path root, std::shared_ptr<FileSystem> files)
      : root_(std::move(root)), files_(std::move(files)) {}

  WinResult<void> open_url(std::string_view url) override {
    nlohmann::ordered_json line = {{"op", "open_url"}, {"url", std::string(url)}};
    append_line(desktop_folder(root_) / "opened.jsonl", line.dump());
    return show_url(std::string(url));
  }

  WinResult<void> reveal_in_folder(const WinPath& path) override {
    if (files_ && !files_->exists(path)) return std::unexpected(WinError{win::kFileNotFound});
    nlohmann::ordered_json line = {{"op", "reveal"}, {"path", path.text()}};
    append_line(desktop_folder(root_) / "opened.jsonl", line.dump());
    return {};
  }

 private:
  std::filesystem::path root_;
  std::shared_ptr<FileSystem> files_;
};

// VEXA_HOST_DIALOGS names the program that shows a dialog on this machine's screen (scripts/run's
// show-dialog) when the queue holds no answer; no shell between. Its arguments:
//   open TITLE START_FOLDER MULTIPLE DIRECTORY [FILTER...]   MULTIPLE, DIRECTORY: 0 or 1
//   save TITLE START_FILE [FILTER...]
//   message TITLE TEXT KIND BUTTONS                          KIND: info, warning, error;
//                                                            BUTTONS: ok, okcancel, yesno
// A FILTER is "Name|ext ext". START_FOLDER and START_FILE are this machine's paths under the root's
// drives. The answer is the exit status, 0 for a pick (then each picked path on a line of its own
// output) or for OK and Yes, 1 for a cancel, No or a closed box; anything else, or a program that
// cannot be started, fails the dialog (1155). The picked paths are given back in their Windows form
// (a path outside the root's drives is on the read-only drive Z:). The program gets SIGTERM when
// the program that asked ends, and ends its dialog with it.
constexpr std::uint32_t kDialogNotShown = kNoAssociation;

struct DialogShown {
  bool answered = false;  // 0 and the picked paths, or 1
  std::vector<std::string> lines;
};

// Starts the dialog program with its output into `out`; it ends (SIGTERM) when the thread that
// started it ends, so a dialog never outlives the program that asked for it (a Windows dialog is
// its process's window). -1 when it could not be started.
pid_t start_dialog_program(const std::string& program, const std::vector<std::string>& arguments, int out) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: async-signal-safe calls only, then the program.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
  if (::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

WinResult<DialogShown> run_dialog_program(const std::string& program, const std::vector<std::string>& arguments) {
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(WinError{kDialogNotShown});
  UniqueFd read_end(out[0]);
  UniqueFd write_end(out[1]);
  const pid_t child = start_dialog_program(program, arguments, write_end.get());
  write_end = UniqueFd{};
  if (child < 0) {
    log::warn(kTarget, "the dialog program {} could not be started", program);
    return std::unexpected(WinError{kDialogNotShown});
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 127) {
    log::warn(kTarget, "the dialog program {} could not be started", program);
    return std::unexpected(WinError{kDialogNotShown});
  }
  if (code > 1) {
    log::warn(kTarget, "the dialog program {} showed nothing (exit code {})", program, code);
    return std::unexpected(WinError{kDialogNotShown});
  }
  DialogShown shown;
  shown.answered = code == 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) shown.lines.push_back(line);
  return shown;
}

std::vector<std::string> filter_arguments(const std::vector<FileFilter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) {
    std::string text = f.name + "|";
    for (std::size_t i = 0; i < f.extensions.size(); ++i) text += (i == 0 ? "" : " ") + f.extensions[i];
    out.push_back(std::move(text));
  }
  return out;
}

std::string_view message_kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return "warning";
    case MessageKind::Error: return "error";
    case MessageKind::Info: break;
  }
  return "info";
}

std::string_view message_buttons_name(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel: return "okcancel";
    case MessageButtons::YesNo: return "yesno";
    case MessageButtons::Ok: break;
  }
  return "ok";
}

// A dialog on screen keeps its program's windows from the user, as a dialog owned by a window
// does: counted while shown, and a picker takes the screen only when nothing else is on it.
class OnScreen {
 public:
  enum class Entry : std::uint8_t { Alone, Beside };
  OnScreen(std::atomic<int>& shown, Entry entry) : shown_(shown) {
    if (entry == Entry::Beside) {
      shown_.fetch_add(1);
      entered_ = true;
    } else {
      int none = 0;
      entered_ = shown_.compare_exchange_strong(none, 1);
    }
  }
  ~OnScreen() {
    if (entered_) shown_.fetch_sub(1);
  }
  OnScreen(const OnScreen&) = delete;
  OnScreen& operator=(const OnScreen&) = delete;
  [[nodiscard]] bool entered() const { return entered_; }

 private:
  std::atomic<int>& shown_;
  bool entered_ = false;
};

class HostDialogs final : public Dialogs {
 public:
  explicit HostDialogs(std::filesystem::path root) : root_(std::move(root)), drives_(root_), folders_(root_) {}

  WinResult<std::optional<std::vector<std::string>>> pick_open(const FileDialogRequest& request) override {
    // A second click on what opened a picker cannot reach the window behind it: answered as cancelled.
    const OnScreen screen(shown_, OnScreen::Entry::Alone);
    if (!screen.entered()) return refused<std::optional<std::vector<std::string>>>("open");
    record("open", request.title, request);
    if (auto answer = next_answer()) {
      std::optional<std::vector<std::string>> out;
      if (answer->is_array()) {
        std::vector<std::string> paths;
        for (const auto& p : *answer)
          if (p.is_string()) paths.push_back(p.get<std::string>());
        if (!request.multiple && paths.size() > 1) paths.resize(1);
        out = std::move(paths);
      } else if (answer->is_string()) {
        out = std::vector<std::string>{answer->get<std::string>()};
      }
      return out;
    }
    const auto program = dialog_program();
    if (!program) return std::optional<std::vector<std::string>>{};
    std::vector<std::string> arguments = {"open", request.title, start_path(request.default_path).string(),
                                          request.multiple ? "1" : "0", request.directory ? "1" : "0"};
    for (auto& f : filter_arguments(request.filters)) arguments.push_back(std::move(f));
    auto shown = run_dialog_program(*program, arguments);
    if (!shown) return std::unexpected(shown.error());
    if (!shown->answered || shown->lines.empty()) return std::optional<std::vector<std::string>>{};
    std::vector<std::string> paths;
    for (const auto& line : shown->lines) paths.push_back(drives_.to_windows(line).text());
    if (!request.multiple) paths.resize(1);
    return std::optional<std::vector<std::string>>(std::move(paths));
  }

  WinResult<std::optional<std::string>> pick_save(const FileDialogRequest& request) override {
    const OnScreen screen(shown_, OnScreen::Entry::Alone);
    if (!screen.entered()) return refused<std::optional<std::string>>("save");
    record("save", request.title, request);
    if (auto answer = next_answer()) {
      if (answer->is_string()) return chosen_for_saving(WinPath(answer->get<std::string>()));
      return std::optional<std::string>{};
    }
    const auto program = dialog_program();
    if (!program) return std::optional<std::string>{};
    std::vector<std::string> arguments = {"save", request.title, start_path(request.default_path).string()};
    for (auto& f : filter_arguments(request.filters)) arguments.push_back(std::move(f));
    auto shown = run_dialog_program(*program, arguments);
    if (!shown) return std::unexpected(shown.error());
    if (!shown->answered || shown->lines.empty()) return std::optional<std::string>{};
    return chosen_for_saving(drives_.to_windows(shown->lines.front()));
  }

  WinResult<bool> message(const MessageRequest& request) override {
    // The program's own boxes (a failure it reports) show beside whatever is on screen.
    const OnScreen screen(shown_, OnScreen::Entry::Beside);
    nlohmann::ordered_json line = {{"kind", "message"}, {"title", request.title}, {"text", request.text}};
    append_line(desktop_folder(root_) / "dialogs_shown.jsonl", line.dump());
    if (auto answer = next_answer()) {
      if (answer->is_boolean()) return answer->get<bool>();
      return request.buttons == MessageButtons::Ok;
    }
    const auto program = dialog_program();
    // Nothing queued and no screen: the user closing the box, which is OK for a box with only OK.
    if (!program) return request.buttons == MessageButtons::Ok;
    auto shown = run_dialog_program(
        *program, {"message", request.title, request.text, std::string(message_kind_name(request.kind)),
                   std::string(message_buttons_name(request.buttons))});
    if (!shown) return std::unexpected(shown.error());
    return shown->answered || request.buttons == MessageButtons::Ok;
  }

 private:
  // The file the user chose to save to: this program may write it, wherever it is.
  std::optional<std::string> chosen_for_saving(const WinPath& path) const {
    if (auto host = drives_.to_host(path); host && host->read_only) allow_user_chosen_file(host->path);
    return path.text();
  }

  template <class Picked>
  static WinResult<Picked> refused(std::string_view kind) {
    log::info(kTarget, "a picker to {} was asked for while a dialog is on screen: answered as cancelled", kind);
    return Picked{};
  }

  static std::optional<std::string> dialog_program() {
    const char* program = std::getenv("VEXA_HOST_DIALOGS");
    if (program == nullptr || *program == '\0') return std::nullopt;
    return std::string(program);
  }

  // Where a picker opens: the default path when it is a Windows path under the root's drives (a
  // folder, which the picker shows, or a file in one), else the user's Documents with the default
  // path as the file's name.
  std::filesystem::path start_path(const std::optional<std::string>& default_path) {
    std::string name;
    if (default_path && !default_path->empty()) {
      const WinPath path(*default_path);
      if (path.is_absolute()) {
        if (auto host = drives_.to_host(path); host && !host->read_only) {
          std::error_code ec;
          return std::filesystem::is_directory(host->path, ec) ? host->path / "" : host->path;
        }
      } else if (!path.components().empty()) {
        name = path.components().back();
      }
    }
    std::filesystem::path folder = drives_.drive_folder('C');
    if (auto documents = folders_.get(KnownFolder::Documents))
      if (auto host = drives_.to_host(*documents)) folder = host->path;
    return folder / name;
  }

  void record(std::string_view kind, const std::string& title, const FileDialogRequest& request) {
    nlohmann::ordered_json filters = nlohmann::ordered_json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    nlohmann::ordered_json line = {{"kind", std::string(kind)},
                                   {"title", title},
                                   {"filters", filters},
                                   {"multiple", request.multiple},
                                   {"directory", request.directory}};
    append_line(desktop_folder(root_) / "dialogs_shown.jsonl", line.dump());
  }

  // Takes the first queued answer: nullopt when none is queued, null when it does not parse.
  std::optional<nlohmann::ordered_json> next_answer() {
    std::lock_guard lock(g_append_mutex);
    const auto path = desktop_folder(root_) / "dialog_answers.jsonl";
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::flock(fd, LOCK_EX);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;) text.append(buf, n);
    std::string first;
    std::string rest;
    std::istringstream in(text);
    bool taken = false;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      if (!taken) {
        first = line;
        taken = true;
      } else {
        rest += line + "\n";
      }
    }
    (void)!::ftruncate(fd, 0);
    (void)!::pwrite(fd, rest.data(), rest.size(), 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (!taken) return std::nullopt;
    auto parsed = nlohmann::ordered_json::parse(first, nullptr, false);
    return parsed.is_discarded() ? nlohmann::ordered_json(nullptr) : parsed;
  }

  std::filesystem::path root_;
  DriveTable drives_;
  HostKnownFolders folders_;
  std::atomic<int> shown_{0};  // dialogs on screen
};

// This program's own command line after its name, as /proc keeps it.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

class HostUpdateInstaller final : public UpdateInstaller {
 public:
  explicit HostUpdateInstaller(std::filesystem::path root) : root_(std::move(root)) {}

  WinResult<void> install(std::span<const std::uint8_t> package, std::string_view file_name) override {
    if (file_name.empty() || file_name.find_first_of("/\\:") != std::string_view::npos || file_name == "." ||
        file_name == "..")
      return std::unexpected(WinError{win::kInvalidParameter});
    // A setup package runs as the product's installer, which sits beside the programs here.
    const bool runs = setup_package_version(package).has_value();
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto setup = program.parent_path() / kSetupProgram;
    if (runs && (ec || !std::filesystem::exists(setup, ec))) return std::unexpected(WinError{win::kFileNotFound});
    const auto folder = desktop_folder(root_) / "updates";
    std::filesystem::create_directories(folder, ec);
    const auto placed = folder / std::string(file_name);
    {
      std::ofstream out(placed, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
      if (!out) return std::unexpected(WinError{win::kAccessDenied});
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(package.data(), package.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    nlohmann::ordered_json line = {{"file", std::string(file_name)}, {"bytes", package.size()}, {"sha256", hex}};
    append_line(folder / "installed.jsonl", line.dump());
    if (!runs) {
      log::warn(kTarget, "update package {} is no setup package of this machine: placed, not run",
                std::string(file_name));
      return {};
    }

    HostSpawn spawn;
    spawn.program = setup;
    spawn.arguments = {
        "--package", placed.string(), "--program", program.string(), "--handed-over-by", std::to_string(::getpid()),
        "--"};
    for (auto& arg : own_arguments()) spawn.arguments.push_back(std::move(arg));
    spawn.new_session = true;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int& fd : spawn.std_fds) fd = null_fd;
    auto started = spawn_host_process(spawn);
    if (null_fd >= 0) ::close(null_fd);
    if (!started) return std::unexpected(started.error());
    log::info(kTarget, "update package {} handed to {} (pid {})", std::string(file_name), kSetupProgram, started->pid);
    // The installer outlives this program; should it end first, it is reaped here.
    std::thread([pid = started->pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<UpdateInstaller> make_update_installer(const std::filesystem::path& root) {
  return std::make_shared<HostUpdateInstaller>(root);
}

std::vector<std::string> installed_updates(const std::filesystem::path& root) {
  return read_lines(desktop_folder(root) / "updates" / "installed.jsonl");
}

std::shared_ptr<SingleInstance> make_single_instance(const std::filesystem::path& root) {
  return std::make_shared<HostSingleInstance>(root);
}

std::shared_ptr<UrlLauncher> make_url_launcher(const std::filesystem::path& root, std::shared_ptr<FileSystem> files) {
  return std::make_shared<HostUrlLauncher>(root, std::move(files));
}

std::shared_ptr<Dialogs> make_dialogs(const std::filesystem::path& root) { return std::make_shared<HostDialogs>(root); }

std::unique_ptr<HeldInstance> hold_instance_identity(const std::filesystem::path& root, std::string_view identity) {
  InstanceFolder folder(root);
  if (!folder.ok()) return nullptr;
  const int fd = lock_identity(folder, identity_file_name(identity));
  if (fd < 0) return nullptr;
  return std::make_unique<HostHeldInstance>(fd);
}

std::vector<std::string> opened_items(const std::filesystem::path& root) {
  return read_lines(desktop_folder(root) / "opened.jsonl");
}

void queue_dialog_answer(const std::filesystem::path& root, std::string_view answer_json) {
  append_line(desktop_folder(root) / "dialog_answers.jsonl", std::string(answer_json));
}

std::vector<std::string> shown_dialogs(const std::filesystem::path& root) {
  return read_lines(desktop_folder(root) / "dialogs_shown.jsonl");
}

}  // namespace vexa::platform::host
