// Every command that writes where a page says refuses every spelling of the program's own data:
// the option database (live, with its -wal and -shm), the data folder itself, the front-end's
// stores, the service's folder and database, the host's own tables; and the files stay as they were.

#include "src/app/own_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/host/faults.h"
#include "libs/platform/known_folders.h"
#include "src/app/data_folder.h"
#include "src/frame_monitor/recordings.h"
#include "src/optimizer/optimizer_commands.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/options/tests/app_shell_support.h"
#include "src/router/command_router.h"
#include "src/setup/area_contexts.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "src/tests/startup_support.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kRefusal = "refusing to write into the program's own data (";
const std::string kRecordingId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string read_native(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process's working folder, moved for one test and moved back: the current folder the
// relative spellings of a destination are taken from.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& to) : was_(fs::current_path()) { fs::current_path(to); }
  ~WorkingFolder() { fs::current_path(was_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path was_;
};

ipc::Recording finished_recording() {
  ipc::Recording r;
  r.started = 0;
  r.stopped = 20'000'000;
  r.finished = true;
  r.process_filter = ipc::filter::Name{"quake3.exe"};
  r.summary_floats = {60.0f, 10'000'000.0f};
  r.cpu_start = {5'000'000, 15'000'001, 25'000'002};
  for (auto* series : {&r.cpu_busy, &r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait, &r.display_latency,
                       &r.displayed_time, &r.click_to_photon_latency, &r.average_cpu_fps})
    *series = {16.5f, 60.0f, 0.001f};
  return r;
}

class OwnDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_);
    auto& platform = services(*shell_).platform;
    auto paths = resolve_data_paths(*platform.known_folders, *platform.files);
    ASSERT_TRUE(paths.has_value()) << paths.error();
    paths_ = *paths;
    fs::create_directories(paths_.native_database.parent_path());
    auto db = open_option_database(paths_.native_database);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->tree.insert("startMinimized", "true").has_value());
    db_ = std::make_shared<OptionDatabase>(*db);
    shell_->manage(db_);
    made_.emplace(
        testing::run_startup_phases(*shell_,
                                    ProgramObjects{.platform_state = std::make_shared<PlatformStateFolder>(
                                                       PlatformStateFolder{shell_.root(), shell_.root() / "drives"})},
                                    {}, service_tx_));
    made_->setup.options = db_;
    made_->desktop.recordings->by_id[kRecordingId] = frame_monitor::build_recording_snapshot(finished_recording(), 3);
    (void)manage_optimizer_context(*shell_, *made_);
    (void)manage_frame_monitor_context(*shell_, *made_);

    write(local().join("com.vexa-digital-llc.vexa\\stores\\live_boost.json"), R"({"boosts":[1]})");
    write(platform::WinPath("C:\\ProgramData\\VEXA\\service.db"), "service database");
    write(platform::WinPath("C:\\ProgramData\\VEXA\\service.log"), "service log\n");
    write(paths_.base.join("vexa.log"), "desktop log\n");
    // A link on the Desktop to the host's own folder: a destination through it reaches the tables.
    fs::create_directory_symlink(shell_.root(), native(desktop()) / "host-link");
  }

  platform::WinPath local() {
    return services(*shell_).platform.known_folders->get(platform::KnownFolder::LocalAppData).value();
  }
  platform::WinPath desktop() {
    return services(*shell_).platform.known_folders->get(platform::KnownFolder::Desktop).value();
  }
  fs::path native(const platform::WinPath& p) { return services(*shell_).platform.files->native_path(p).value(); }
  void write(const platform::WinPath& path, std::string_view text) {
    auto& files = *services(*shell_).platform.files;
    ASSERT_TRUE(files.create_directories(*path.parent()).has_value());
    ASSERT_TRUE(files.write_text(path, text).has_value());
  }

  // Every file of the program's data and the host's tables, with its contents; the live option
  // database by its entries, since the database engine itself may rewrite its files at any time.
  std::map<fs::path, std::string> program_data() {
    std::map<fs::path, std::string> out;
    auto entries = db_->tree.scan_prefix("");
    EXPECT_TRUE(entries.has_value());
    for (const auto& entry : entries.value_or(std::vector<store::Entry>{}))
      out[fs::path("options") / entry.key] = entry.value;
    for (const auto& folder : {native(paths_.base), native(local().join("com.vexa-digital-llc.vexa")),
                               native(platform::WinPath("C:\\ProgramData\\VEXA"))}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("vexa.db"))
          out[entry.path()] = read_native(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(shell_.root()))
      if (entry.is_regular_file() && entry.path().extension() == ".db") out[entry.path()] = read_native(entry.path());
    return out;
  }

  // A batch file for the one game the command builds files for, on a processor it knows: the
  // command would write it (an unknown game is refused before the destination is looked at).
  json::Value bat_file_args(const std::string& target) {
    auto known = std::make_shared<system::System>();
    known->cpu.name = "AMD Ryzen 7 5800X 8-Core Processor";
    known->cpu.cores.resize(8);
    known->cpu.logical_processor_count = 16;
    auto snapshot = shell_->state<LastSystemSnapshot>();
    std::lock_guard lock(snapshot->mu);
    snapshot->system = std::move(known);
    return json::Value{{"game", "bdo"}, {"gamePath", "D:\\Games\\Black Desert"}, {"outputPath", target}};
  }

  // The three commands that write a file the page names, each aimed at `target`.
  std::vector<std::pair<std::string, json::Value>> destination_commands(const std::string& target) {
    return {
        {"export_debug_info", json::Value{{"path", target}}},
        {"build_bat_file", bat_file_args(target)},
        {"save_recording", json::Value{{"id", kRecordingId}, {"path", target}}},
    };
  }

  // The command's answer: ok and the rendered JSON.
  std::pair<bool, std::string> invoke(const std::string& command, json::Value args) {
    std::promise<std::pair<bool, std::string>> answered;
    auto answer = answered.get_future();
    shell::Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.shell = shell_.get();
    inv.responder = shell::Responder([&answered](bool ok, std::string rendered) {
      answered.set_value({ok, std::move(rendered)});
    });
    static const CommandRouter router = CommandRouter::standard();
    EXPECT_TRUE(router.route(std::move(inv)));
    if (answer.wait_for(60s) != std::future_status::ready) return {true, "<no answer>"};
    return answer.get();
  }

  testing::TempAppShell shell_{"vexa-own-data-test"};
  DataPaths paths_;
  std::shared_ptr<OptionDatabase> db_;
  runtime::Sender<ipc::ClientMessage> service_tx_ = runtime::make_channel<ipc::ClientMessage>(16).first;
  std::optional<StartupObjects> made_;
};

TEST_F(OwnDataTest, EveryDestinationCommandRefusesEverySpellingOfTheProgramsData) {
  const std::string data = paths_.base.text();
  const std::string db = paths_.database.text();
  std::string slashed = db;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string upper = db;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string stores = local().join("com.vexa-digital-llc.vexa\\stores").text();
  const std::string root_as_z = "Z:" + shell_.root().string();
  const std::string on_desktop = desktop().text() + "\\";
  // Second names of the program's files on the Desktop, and links there whose targets do not
  // exist yet, in the data folder and the stores folder.
  const auto desktop_native = native(desktop());
  fs::create_hard_link(native(paths_.database), desktop_native / "options.db");
  fs::create_hard_link(native(platform::WinPath(stores + "\\live_boost.json")), desktop_native / "boost.json");
  fs::create_hard_link(native(platform::WinPath("C:\\ProgramData\\VEXA\\service.db")), desktop_native / "service.db");
  fs::create_symlink(native(paths_.base) / "export.bin", desktop_native / "into-data");
  fs::create_symlink(native(platform::WinPath(stores)) / "export.json", desktop_native / "into-stores");
  fs::create_symlink(desktop_native / "into-data", desktop_native / "through-two-links");
  fs::create_directory_symlink(native(paths_.base), desktop_native / "data-link");
  // The relative spellings are taken from the current folder, here the root of drive C:.
  const WorkingFolder on_drive_c(native(platform::WinPath("C:\\")));
  const std::string after_drive = db.substr(3);  // "Users\\...\\vexa.db"
  std::string short_named = db;
  short_named.replace(short_named.find("\\VexaDigital\\"), 13, "\\VEXADI~1\\");
  const std::vector<std::pair<std::string_view, std::string>> spellings = {
      {"the live database", db},
      {"upper case", upper},
      {"forward slashes", slashed},
      {"through ..", desktop().text() + "\\..\\AppData\\Local\\VexaDigital\\vexa.db"},
      {"verbatim", "\\\\?\\" + db},
      {"the folder itself", data},
      {"the folder with a separator", data + "\\"},
      {"write-ahead log", db + "-wal"},
      {"shared memory", db + "-shm"},
      {"the desktop log", data + "\\vexa.log"},
      {"the stores folder", stores},
      {"live boost store", stores + "\\live_boost.json"},
      {"the service's database", "C:\\ProgramData\\VEXA\\service.db"},
      {"the service's folder in lower case", "c:\\programdata\\vexa"},
      {"the service's log", "C:/ProgramData/VEXA/./service.log"},
      {"the host's tables through a link", desktop().text() + "\\host-link\\registry.db"},
      {"the host's tables by their own drive", root_as_z + "/scm.db"},
      {"a hard link to the live database", on_desktop + "options.db"},
      {"a hard link to a store", on_desktop + "boost.json"},
      {"a hard link to the service's database", on_desktop + "service.db"},
      {"a dangling link into the data folder", on_desktop + "into-data"},
      {"a dangling link into the stores folder", on_desktop + "into-stores"},
      {"a link to a dangling link into the data folder", on_desktop + "through-two-links"},
      {"the device form", "\\\\.\\" + db},
      {"the administrative share", "\\\\localhost\\C$\\" + after_drive},
      {"the administrative share by address, verbatim", "\\\\?\\UNC\\127.0.0.1\\c$\\" + after_drive},
      {"the administrative share by a short address", "\\\\127.1\\c$\\" + after_drive},
      {"the administrative share by a qualified name", "\\\\LOCALHOST.\\C$\\" + after_drive},
      {"the global device namespace", "\\\\?\\GLOBALROOT\\GLOBAL??\\" + db},
      {"the session device namespace", "\\\\.\\GLOBALROOT\\??\\" + db},
      {"a link on the Desktop to the data folder", on_desktop + "data-link\\vexa.db"},
      {"a trailing dot on the folder", data + ".\\vexa.db"},
      {"a trailing space on the folder", data + " \\vexa.db"},
      {"trailing dots and spaces on the file", db + ". ."},
      {"the folder's short name", short_named},
      {"root-relative", "\\" + after_drive},
      {"drive-relative", "C:" + after_drive},
  };
  const auto before = program_data();
  ASSERT_FALSE(before.empty());
  const auto flag_before = get_option_flag(db_->tree, "startMinimized");
  ASSERT_TRUE(flag_before.has_value());
  for (const auto& [name, target] : spellings) {
    SCOPED_TRACE(std::string(name) + ": " + target);
    const auto commands = destination_commands(target);
    for (const auto& [command, args] : commands) {
      SCOPED_TRACE(command);
      const auto [ok, rendered] = invoke(command, args);
      EXPECT_FALSE(ok) << rendered;
      EXPECT_NE(rendered.find(kRefusal), std::string::npos) << rendered;
    }
  }
  const auto after = program_data();
  for (const auto& [path, contents] : before) {
    const auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == contents) << path << " changed";
  }
  for (const auto& [path, contents] : after) {
    if (path.is_absolute()) {
      EXPECT_TRUE(before.contains(path)) << path << " was made";
    }
  }
  EXPECT_EQ(get_option_flag(db_->tree, "startMinimized"), flag_before) << "the live database still reads";
  EXPECT_TRUE(fs::equivalent(desktop_native / "options.db", native(paths_.database)));
  EXPECT_TRUE(fs::is_symlink(desktop_native / "into-data"));
}

// A Desktop file that is a second name of the option database: every destination command is
// refused, and after a restart the options read back as they were, none at its default.
TEST_F(OwnDataTest, HardLinkedDesktopFileLeavesTheDatabaseWholeAcrossARestart) {
  ASSERT_TRUE(db_->tree.insert("overlayEnabled", "false").has_value());
  const auto linked = native(desktop()) / "my settings.db";
  fs::create_hard_link(native(paths_.database), linked);
  const std::string target = desktop().join("my settings.db").text();
  for (const auto& [command, args] : destination_commands(target)) {
    SCOPED_TRACE(command);
    const auto [ok, rendered] = invoke(command, args);
    EXPECT_FALSE(ok) << rendered;
    EXPECT_NE(rendered.find(kRefusal), std::string::npos) << rendered;
  }
  EXPECT_TRUE(fs::equivalent(linked, native(paths_.database)));
  auto reopened = open_option_database(paths_.native_database);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->tree.get("startMinimized").value(), std::optional<std::string>("true"));
  EXPECT_EQ(reopened->tree.get("overlayEnabled").value(), std::optional<std::string>("false"));
}

// The same commands still write where the user chose: beside the data, not in it.
TEST_F(OwnDataTest, DestinationsOutsideTheProgramsDataAreWritten) {
  const auto exported = desktop().join("VexaDigital\\debug.bin");
  write(exported, "");
  const auto [ok, rendered] = invoke("export_debug_info", json::Value{{"path", exported.text()}});
  EXPECT_TRUE(ok) << rendered;
  EXPECT_GT(fs::file_size(native(exported)), 0u);
  const auto saved = local().join("VexaDigitalExports\\run.csv");
  write(saved, "");
  const auto [saved_ok, saved_rendered] =
      invoke("save_recording", json::Value{{"id", kRecordingId}, {"path", saved.text()}});
  EXPECT_TRUE(saved_ok) << saved_rendered;
  EXPECT_NE(read_native(native(saved)).find("cpu_start"), std::string::npos);
  const auto bat = desktop().join("VexaDigital\\bdo.bat");
  const auto [bat_ok, bat_rendered] = invoke("build_bat_file", bat_file_args(bat.text()));
  EXPECT_TRUE(bat_ok) << bat_rendered;
  EXPECT_GT(fs::file_size(native(bat)), 0u);
}

// A destination that shares its file with another name outside the program's data is written as
// a file of its own: the other name keeps what it held.
TEST_F(OwnDataTest, DestinationsAreWrittenAsNewFilesNeverThroughTheirNames) {
  const auto documents = local().join("..\\..\\..\\Documents");
  write(documents.join("kept.bat"), "the user's own file");
  write(documents.join("linked.bat"), "the link's target");
  const auto desktop_native = native(desktop());
  fs::create_hard_link(native(documents.join("kept.bat")), desktop_native / "hard.bat");
  fs::create_symlink(native(documents.join("linked.bat")), desktop_native / "soft.bat");
  for (const std::string_view name : {"hard.bat", "soft.bat"}) {
    SCOPED_TRACE(name);
    const auto [ok, rendered] = invoke("build_bat_file", bat_file_args(desktop().join(name).text()));
    EXPECT_TRUE(ok) << rendered;
    EXPECT_FALSE(fs::is_symlink(desktop_native / name));
    EXPECT_NE(read_native(desktop_native / name).find("/affinity"), std::string::npos);
  }
  EXPECT_EQ(read_native(native(documents.join("kept.bat"))), "the user's own file");
  EXPECT_EQ(read_native(native(documents.join("linked.bat"))), "the link's target");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(desktop_native)) left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"hard.bat", "host-link", "soft.bat"})) << "no temporary file stays";
}

// A folder on the way that another program swaps for a link to the data folder after it was
// judged: the write lands in the folder that was opened and judged, never in the data folder.
TEST_F(OwnDataTest, AFolderSwappedForALinkAfterTheJudgingKeepsTheWriteInTheOpenedFolder) {
  auto& files = *services(*shell_).platform.files;
  const auto desktop_native = native(desktop());
  const auto db_identity = files.file_identity(paths_.database);
  ASSERT_TRUE(db_identity.has_value());
  const auto before = program_data();
  fs::create_directory(desktop_native / "out");
  auto destination = open_destination(files, desktop().join("out\\vexa.db"), own_data(*shell_));
  ASSERT_TRUE(destination.has_value()) << destination.error().text;

  fs::rename(desktop_native / "out", desktop_native / "out.moved");
  fs::create_directory_symlink(native(paths_.base), desktop_native / "out");
  auto file = destination->create_file(64);
  ASSERT_TRUE(file.has_value()) << file.error().code;
  const std::string text = "not a database";
  ASSERT_TRUE((*file)->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  ASSERT_TRUE((*file)->flush_to_disk());
  ASSERT_TRUE((*file)->replace_target());

  EXPECT_EQ(read_native(desktop_native / "out.moved" / "vexa.db"), text);
  EXPECT_EQ(files.file_identity(paths_.database), db_identity) << "the database is the file it was";
  EXPECT_EQ(program_data(), before);
  // What a link swapped in before the judging meets: a refusal.
  auto refused = open_destination(files, desktop().join("out\\vexa.db"), own_data(*shell_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DestinationError::Kind::OwnData);
}

// The same swap through each command, made while the command is held right after its judging (by
// the host's hold on the replacement's creation): each writes into the folder it opened, and the
// database is the file it was, its options readable after a restart.
TEST_F(OwnDataTest, EveryDestinationCommandWritesWhereItJudgedWhileTheFolderIsSwapped) {
  ASSERT_TRUE(db_->tree.insert("overlayEnabled", "false").has_value());
  auto& files = *services(*shell_).platform.files;
  const auto desktop_native = native(desktop());
  const auto db_identity = files.file_identity(paths_.database);
  ASSERT_TRUE(db_identity.has_value());
  const platform::host::FaultTable faults(shell_.root());
  const std::string target = desktop().join("out\\vexa.db").text();
  const auto hold_file = shell_.root() / "faults" / ("file.replace." + platform::ascii_lower(target));
  const auto commands = destination_commands(target);
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    fs::create_directory(desktop_native / "out");
    ASSERT_TRUE(faults.set_hold("file", "replace", platform::host::kHoldBefore, platform::ascii_lower(target)));
    auto answer = std::async(std::launch::async, [&, command = command, args = args] { return invoke(command, args); });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(fs::path(hold_file.string() + ".held")) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(fs::path(hold_file.string() + ".held"))) << "the command reached its write";
    fs::rename(desktop_native / "out", desktop_native / "out.moved");
    fs::create_directory_symlink(native(paths_.base), desktop_native / "out");
    faults.clear("file", "replace", platform::ascii_lower(target));
    const auto [ok, rendered] = answer.get();
    EXPECT_TRUE(ok) << rendered;
    EXPECT_GT(fs::file_size(desktop_native / "out.moved" / "vexa.db"), 0u);
    EXPECT_EQ(files.file_identity(paths_.database), db_identity) << "the database is the file it was";
    fs::remove(desktop_native / "out");
    fs::remove_all(desktop_native / "out.moved");
  }
  auto reopened = open_option_database(paths_.native_database);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->tree.get("startMinimized").value(), std::optional<std::string>("true"));
  EXPECT_EQ(reopened->tree.get("overlayEnabled").value(), std::optional<std::string>("false"));
}

// A folder named as the destination, as such or through a link, is answered as a folder by every
// command, and nothing is written.
TEST_F(OwnDataTest, EveryDestinationCommandAnswersAFolderAsAFolder) {
  const auto desktop_native = native(desktop());
  fs::create_directory(desktop_native / "exports.bin");
  fs::create_directory_symlink(desktop_native / "exports.bin", desktop_native / "exports-link.csv");
  const std::vector<std::string> folders = {desktop().text(), desktop().text() + "\\",
                                            desktop().text() + "\\exports.bin", desktop().text() + "\\exports-link.csv",
                                            "C:\\"};
  for (const auto& target : folders) {
    SCOPED_TRACE(target);
    for (const auto& [command, args] : destination_commands(target)) {
      SCOPED_TRACE(command);
      const auto [ok, rendered] = invoke(command, args);
      EXPECT_FALSE(ok) << rendered;
      EXPECT_EQ(json::Value::parse(rendered, nullptr, false),
                json::Value("the destination is a folder, not a file (" + platform::WinPath(target).text() + ")"));
    }
  }
  EXPECT_TRUE(fs::is_empty(desktop_native / "exports.bin"));
  EXPECT_TRUE(fs::is_symlink(desktop_native / "exports-link.csv"));
}

}  // namespace
}  // namespace vexa::app
