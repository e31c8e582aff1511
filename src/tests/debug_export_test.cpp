#include <gtest/gtest.h>

#include <zstd.h>

#include <future>
#include <thread>

#include "libs/codec/decoder.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "src/app/data_folder.h"
#include "src/commands/profile_commands.h"
#include "src/debug_export/debug_export.h"
#include "src/main/lifecycle_contexts.h"
#include "src/main/second_start.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "src/tests/auth_support.h"
#include "src/tests/startup_support.h"

namespace vexa::app {
namespace {

using namespace debug_export;

std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DebugArchivePayload, EncodesTheEntryLayoutExactly) {
  const std::string contents(251, 'c');
  const std::uint8_t raw[] = {9, 8};
  const DebugEntry entries[] = {
      FileEntry{span_of(""), "a"},
      FileEntry{span_of(contents), "bc"},
      ArtifactEntry{raw, 1},
  };
  std::vector<std::uint8_t> want = {3, 0, 0, 1, 'a', 0, 251, 251, 0};
  want.insert(want.end(), contents.begin(), contents.end());
  for (int b : {2, int('b'), int('c'), 1, 2, 9, 8, 1}) want.push_back(static_cast<std::uint8_t>(b));
  const auto got = encode_debug_entries(entries);
  EXPECT_EQ(got, want);
  EXPECT_EQ(encoded_size(entries), want.size());
  EXPECT_EQ(got.capacity(), want.size()) << "reserved once at the exact size";
}

TEST(DebugArchivePayload, CompressesToOneFrameThatAnyDecoderReads) {
  const std::string payload = "payload " + std::string(100'000, 'z');
  auto frame = compress_archive(span_of(payload));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame->data(), frame->size()), frame->size());
  std::string back(payload.size(), '\0');
  const std::size_t n = ZSTD_decompress(back.data(), back.size(), frame->data(), frame->size());
  ASSERT_FALSE(ZSTD_isError(n));
  EXPECT_EQ(back.substr(0, n), payload);
}

TEST(DebugLogTail, KeepsWholeLinesOfTheLastEightMebibytes) {
  const std::size_t max = kMaxLogBytes;
  struct Case {
    std::string_view name;
    std::string bytes;
    std::size_t want_size;
  };
  const std::string exact(max, 'x');
  const std::string first_line = "a\n" + std::string(max - 1, 'y');
  const std::string no_line_feed = "a\n" + std::string(max + 10, 'y');
  std::string invalid(100, 'x');
  invalid[50] = '\xff';
  // The cut point falls inside "é" (2 bytes); the line feed right after it starts the tail.
  const std::string multibyte = std::string(5, 'q') + "\xc3\xa9\n" + std::string(max - 2, 'z');
  const Case cases[] = {
      {"exact", exact, max},
      {"first line lost", first_line, max - 1},
      {"no line feed", no_line_feed, 0},
      {"invalid byte", invalid, 0},
      {"cut in a character", multibyte, max - 2},
      {"line starts at the cut", "abc\n" + std::string(max, 'z'), max},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = log_tail(c.bytes);
    EXPECT_EQ(got.size(), c.want_size);
    if (!got.empty()) {
      EXPECT_EQ(got, c.bytes.substr(c.bytes.size() - got.size()));
    }
  }
  EXPECT_EQ(first_line.size(), max + 1);
  EXPECT_EQ(log_tail(first_line)[0], 'y');
}

TEST(DebugRedaction, HidesOtherAccountsProfileFolders) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {R"(open C:\Users\other\x failed)", R"(open C:\Users\[REDACTED]\x failed)"},
      {"d:/USERS/Other/a and c:\\users\\me\\b", "d:/USERS/[REDACTED]/a and c:\\users\\me\\b"},
      {R"(C:\Users\ME\x C:\Users\Public\y C:\Users\default\z)",
       R"(C:\Users\ME\x C:\Users\Public\y C:\Users\default\z)"},
      {R"("C:\Users\bob")", R"("C:\Users\[REDACTED]")"},
      {R"(C:\Userstuff\bob)", R"(C:\Userstuff\bob)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_other_profiles(c.text, "me"), c.want) << c.text;
  EXPECT_TRUE(is_other_profile_path(R"(C:\Users\other\game.exe)", "me"));
  EXPECT_FALSE(is_other_profile_path(R"(C:\Users\Me\game.exe)", "me"));

  const std::vector<ipc::ProcessSnapshotEntry> list = {
      {"a.exe", 1, 10, R"(C:\Users\other\a.exe)", 1.5f},
      {"b.exe", 2, std::nullopt, R"(C:\Games\b.exe)", std::nullopt},
  };
  EXPECT_EQ(processes_json(list, "me"),
            "[\n  {\n    \"name\": \"a.exe\",\n    \"pid\": 1,\n    \"working_set_bytes\": 10,\n"
            "    \"executable_path\": null,\n    \"average_cpu_percent\": 1.5\n  },\n"
            "  {\n    \"name\": \"b.exe\",\n    \"pid\": 2,\n    \"working_set_bytes\": null,\n"
            "    \"executable_path\": \"C:\\\\Games\\\\b.exe\",\n    \"average_cpu_percent\": null\n  }\n]");
  EXPECT_EQ(processes_json({}, "me"), "[]");
}

// The archive read back: (name or "#kind", contents) in order.
std::vector<std::pair<std::string, std::string>> read_archive(std::span<const std::uint8_t> frame) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  std::vector<std::uint8_t> payload(size);
  EXPECT_EQ(ZSTD_decompress(payload.data(), payload.size(), frame.data(), frame.size()), size);
  codec::Decoder d(payload, codec::ChargeSchedule::desktop());
  std::vector<std::pair<std::string, std::string>> out;
  const auto count = d.length();
  for (std::uint64_t i = 0; count && i < *count; ++i) {
    const auto index = d.variant_index();
    const auto bytes = d.bytes();
    if (!index || !bytes) break;
    const std::string contents(bytes->begin(), bytes->end());
    if (*index == 0) {
      const auto name = d.str();
      out.emplace_back(name.value_or("?"), contents);
    } else {
      out.emplace_back("#" + std::to_string(d.u64().value_or(99)), contents);
    }
  }
  return out;
}

class DebugExportTest : public testing::AuthFixture {
 protected:
  platform::WinPath folder(platform::KnownFolder f) { return services(*shell_).platform.known_folders->get(f).value(); }
  void write(const platform::WinPath& path, std::string_view text) {
    auto& files = *services(*shell_).platform.files;
    ASSERT_TRUE(files.create_directories(*path.parent()).has_value());
    ASSERT_TRUE(files.write_file(path, span_of(text)).has_value());
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> run_export(
      std::optional<platform::WinPath> target, DebugExportSources sources = {}) {
    return run(export_debug_archive(*shell_, std::move(target), std::move(sources)));
  }
};

TEST_F(DebugExportTest, ArchiveHoldsTheEntriesInOrderWithRedactedLogs) {
  const auto data = folder(platform::KnownFolder::LocalAppData).join("VexaDigital");
  const std::string me(folder(platform::KnownFolder::Profile).file_name());
  write(data.join("vexa.log"),
        "boot\nprivate_key: [1, 2]\nopened vexa://auth/callback?code=abc\nC:\\Users\\other\\x\nC:\\Users\\" + me +
            "\\y\n");
  write(data.join("overlay.log"), "overlay line\n");
  write(platform::WinPath("C:\\ProgramData\\VEXA\\sensors1.bin"), std::string("\x00\x01raw", 5));

  auto processes = std::make_shared<ProcessSnapshotState>();
  processes->processes = std::vector<ipc::ProcessSnapshotEntry>{{"VEXA.exe", 7, 1, std::nullopt, 0.5f}};
  auto bytes =
      run_export(std::nullopt, DebugExportSources{nullptr, std::make_shared<LastSystemSnapshot>(), nullptr, processes});
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  ASSERT_TRUE(bytes->has_value());
  const auto entries = read_archive(**bytes);
  std::vector<std::string> names;
  for (const auto& [name, _] : entries) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"app_log.txt", "update_check.txt", "service_log.txt", "sensor_worker_log.txt",
                                      "overlay_log.txt", "#0", "system.json", "options.json", "processes.json"}))
      << "no hardware entry without the report";
  EXPECT_EQ(entries[0].second,
            "boot\nprivate_key: [REDACTED]\nopened vexa://auth/callback?[REDACTED]\n"
            "C:\\Users\\[REDACTED]\\x\nC:\\Users\\" +
                me + "\\y\n");
  EXPECT_EQ(entries[1].second, "");
  EXPECT_EQ(entries[4].second, "overlay line\n");
  EXPECT_EQ(entries[5].second, std::string("\x00\x01raw", 5));
  EXPECT_EQ(entries[6].second, "null");
  EXPECT_EQ(entries[7].second,
            R"({"details":"the option database is not available","error":"failed to load options"})");
  EXPECT_NE(entries[8].second.find("\"VEXA.exe\""), std::string::npos);

  write(platform::WinPath("C:\\ProgramData\\VEXA\\hardware.xml"), "<hw/>");
  auto with_report = run_export(std::nullopt);
  ASSERT_TRUE(with_report.has_value() && with_report->has_value());
  const auto ten = read_archive(**with_report);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[9], (std::pair<std::string, std::string>{"#1", "<hw/>"}));
  EXPECT_EQ(ten[8].second, "[]");
}

TEST_F(DebugExportTest, WritesTheTargetOrReportsTheFileSystemsError) {
  const auto target = folder(platform::KnownFolder::Desktop).join("out.bin");
  write(target, "older and longer contents");
  auto written = run_export(target);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_FALSE(written->has_value());
  auto stored = services(*shell_).platform.files->read_file(target);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(read_archive(*stored).size(), 9u);

  auto failed = run_export(folder(platform::KnownFolder::Desktop).join("missing\\out.bin"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("os error 3"), std::string::npos) << failed.error();
}

TEST_F(DebugExportTest, RefusesToWriteOverTheProgramsOwnData) {
  const auto data = folder(platform::KnownFolder::LocalAppData).join("VexaDigital");
  const auto desktop = folder(platform::KnownFolder::Desktop);
  write(data.join("vexa.db"), "live database");
  write(platform::WinPath("C:\\ProgramData\\VEXA\\service.log"), "service log\n");
  const std::string data_text(data.text());
  const platform::WinPath targets[] = {
      data.join("vexa.db"),
      data.join("vexa.db-wal"),
      platform::WinPath(data_text.substr(0, data_text.size() - 11) + "VEXADIGITAL\\VEXA.DB"),
      desktop.join("..\\AppData\\Local\\VexaDigital\\vexa.db"),
      platform::WinPath("C:\\ProgramData\\VEXA\\service.log"),
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(std::string(target.text()));
    auto refused = run_export(target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("program's own data"), std::string::npos) << refused.error();
  }
  EXPECT_EQ(services(*shell_).platform.files->read_text(data.join("vexa.db")).value_or(""), "live database");
  EXPECT_EQ(
      services(*shell_).platform.files->read_text(platform::WinPath("C:\\ProgramData\\VEXA\\service.log")).value_or(""),
      "service log\n");
  // A folder whose name only begins the same is not the program's.
  write(folder(platform::KnownFolder::LocalAppData).join("VexaDigitalExports\\keep"), "");
  EXPECT_TRUE(run_export(folder(platform::KnownFolder::LocalAppData).join("VexaDigitalExports\\out.bin")).has_value());
}

// The command answers why it refused, where it used to answer null for every failure.
TEST_F(DebugExportTest, TheCommandAnswersTheReasonOfARefusal) {
  auto& platform = services(*shell_).platform;
  auto paths = resolve_data_paths(*platform.known_folders, *platform.files);
  ASSERT_TRUE(paths.has_value()) << paths.error();
  std::filesystem::create_directories(paths->native_database.parent_path());
  auto db = open_option_database(paths->native_database);
  ASSERT_TRUE(db.has_value()) << db.error();
  shell_->manage(std::make_shared<OptionDatabase>(*db));
  shell_->manage(std::make_shared<LastSystemSnapshot>());
  auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(4);
  shell_->manage(std::make_shared<ServiceRequestSender>(
      ServiceRequestSender{tx, std::make_shared<pipe_handler::ServiceRequests>()}));
  shell_->manage(std::make_shared<ProcessSnapshotState>());

  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  shell::Invocation inv;
  inv.command = "export_debug_info";
  inv.args = json::Value{{"path", std::string(paths->database.text())}};
  inv.window_label = "main";
  inv.shell = shell_.get();
  inv.responder = shell::Responder([&answered](bool ok, std::string rendered) { answered.set_value({ok, rendered}); });
  export_debug_info_command(std::move(inv));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto [ok, rendered] = answer.get();
  EXPECT_FALSE(ok);
  EXPECT_NE(rendered.find("program's own data"), std::string::npos) << rendered;
  EXPECT_TRUE(get_option_flag(db->tree, "startMinimized") == std::nullopt) << "the live database still reads";
}

// `--debug-file` while the option database is not managed yet (the instance is starting): the
// database file is read directly, and the archive reaches the Desktop.
TEST_F(DebugExportTest, DebugFileReadsTheDatabaseFileWhenNoneIsManagedYet) {
  auto& platform = services(*shell_).platform;
  auto paths = resolve_data_paths(*platform.known_folders, *platform.files);
  ASSERT_TRUE(paths.has_value()) << paths.error();
  std::filesystem::create_directories(paths->native_database.parent_path());
  {
    auto db = open_option_database(paths->native_database);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(db->tree.insert("startMinimized", "true").has_value());
  }
  const auto made = testing::run_startup_phases(*shell_, {}, account_);
  (void)manage_second_start_context(*shell_, made);
  handle_single_instance_invocation(*shell_, {"VEXA.exe", "--debug-file"}, "");
  // The managed database is looked for 50 times, 20 ms apart, on the fixture's clock.
  for (int i = 0; i < 50; ++i) {
    run(clock_->until_waiting(1));
    clock_->advance(std::chrono::milliseconds(20));
  }
  const auto desktop = folder(platform::KnownFolder::Desktop);
  std::optional<platform::WinPath> written;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The archive is written under a temporary name and moved over its own: it is whole once that
  // name is there.
  while (!written && std::chrono::steady_clock::now() < until) {
    if (auto listed = platform.files->list_directory(desktop))
      for (const auto& entry : *listed)
        if (entry.name.starts_with("vexa_debug_") && !entry.name.ends_with(".tmp")) written = desktop.join(entry.name);
    std::this_thread::yield();
  }
  ASSERT_TRUE(written.has_value()) << "no archive on the Desktop";
  const std::vector<std::uint8_t> bytes = platform.files->read_file(*written).value_or(std::vector<std::uint8_t>{});
  ASSERT_FALSE(bytes.empty());
  bool options_seen = false;
  for (const auto& [name, contents] : read_archive(bytes))
    if (name == "options.json") options_seen = contents.find("startMinimized") != std::string::npos;
  EXPECT_TRUE(options_seen) << "the options come from the database file";
}

}  // namespace
}  // namespace vexa::app
