// contract_fixtures.exe: writes and checks the front-end data contract's fixtures, the JSON the
// desktop program's writers produce for every record family, which the front-end's type guards
// are tested against (frontend/src/contract/fixtures).
//
//   --out DIR               write DIR/received/<family>.json (a pretty array of the family's samples)
//                           DIR/enums.json (every enumeration's names in order) and DIR/commands.json
//                           (every own command the desktop program serves, in the order the shell
//                           registers them), DIR/debloat_catalogue.json (the Store apps an
//                           optimizer run may remove) and DIR/service_catalogue.json (the services
//                           it may reconfigure, by the optimizer pages' groups); stale files in
//                           DIR/received are removed
//   --check DIR             regenerate in memory and compare with DIR; names every file that differs,
//                           is missing or is left over (exit 1)
//   --check-sent DIR        read every DIR/sent/<family>.json sample with the family's reader: valid
//                           ones must read and write back as their "writtenAs" (default: the value
//                           itself), invalid ones must be refused with an error holding "error" (exit 1)
//   --read FAMILY FILE      print FILE read by FAMILY's reader and written back (compact), or the
//                           reader's error (exit 1)
//   --list                  print the families, one a line, "(written only)" after those without reader
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "common/optimizer/catalogues.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "src/contract/options_record.h"
#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"
#include "tools/contract_fixtures/families.h"

namespace fs = std::filesystem;
using namespace vexa;
using namespace vexa::tools::contract_fixtures;

namespace {

constexpr std::string_view kUsage =
    "usage: contract_fixtures.exe --out DIR | --check DIR | --check-sent DIR | --read FAMILY FILE | --list\n"
    "  --out DIR           write DIR/received/<family>.json, DIR/enums.json, DIR/commands.json,\n"
    "                      DIR/debloat_catalogue.json and DIR/service_catalogue.json\n"
    "  --check DIR         compare DIR with what the writers produce now (exit 1 on a difference)\n"
    "  --check-sent DIR    read DIR/sent/<family>.json samples with their readers (exit 1 on a failure)\n"
    "  --read FAMILY FILE  print FILE read by FAMILY's reader and written back, or the error (exit 1)\n"
    "  --list              print the family names\n";

constexpr std::string_view kRegenerate =
    "run scripts/contract-fixtures to regenerate the fixtures, then review the diff";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file of the fixture tree, relative name -> text.
std::map<std::string, std::string> generate() {
  std::map<std::string, std::string> files;
  for (const auto& family : families()) {
    json::Value samples = json::Value::array();
    for (const auto& text : family.samples()) {
      auto parsed = json::parse(text);
      if (!parsed) {
        std::cerr << fmt::format("family {} wrote text that is not JSON ({}): {}\n", family.name, parsed.error().text,
                                 text);
        std::exit(2);
      }
      samples.push_back(std::move(*parsed));
    }
    files[fmt::format("received/{}.json", family.name)] = json::render(samples, json::Style::Pretty) + "\n";
  }
  json::Value enums = json::Value::object();
  for (const auto& [name, names] : enumerations()) {
    json::Value list = json::Value::array();
    for (auto n : names) list.push_back(std::string(n));
    enums[std::string(name)] = std::move(list);
  }
  files["enums.json"] = json::render(enums, json::Style::Pretty) + "\n";
  // The command groups' names in router order, then the default dispatcher's, each name once: what
  // the shell registers, so what the front-end may invoke.
  json::Value commands = json::Value::array();
  std::set<std::string_view> listed;
  auto add = [&](std::span<const std::string_view> names) {
    for (auto name : names)
      if (listed.insert(name).second) commands.push_back(std::string(name));
  };
  add(app::CommandRouter::standard().group_names());
  add(app::default_command_names());
  files["commands.json"] = json::render(commands, json::Style::Pretty) + "\n";
  // The Store apps an optimizer run may remove, in catalogue order: the optimizer page's list.
  json::Value debloat = json::Value::array();
  for (auto name : optimizer::kDebloatCatalogue) debloat.push_back(std::string(name));
  files["debloat_catalogue.json"] = json::render(debloat, json::Style::Pretty) + "\n";
  // The services an optimizer run may reconfigure, by the group the optimizer pages show them in
  // (the keys of the option `serviceState`), each group's in catalogue order.
  static_assert(optimizer::kServiceCategoryCount == app::contract::kServiceStateKeys.size());
  json::Value services = json::Value::object();
  for (auto key : app::contract::kServiceStateKeys) services[std::string(key)] = json::Value::array();
  for (const auto& entry : optimizer::service_catalogue())
    services[std::string(app::contract::kServiceStateKeys[static_cast<std::size_t>(entry.category)])].push_back(
        std::string(entry.key));
  files["service_catalogue.json"] = json::render(services, json::Style::Pretty) + "\n";
  return files;
}

int write_out(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir / "received", ec);
  if (ec) {
    std::cerr << fmt::format("cannot create {}: {}\n", (dir / "received").string(), ec.message());
    return 1;
  }
  for (const auto& entry : fs::directory_iterator(dir / "received"))
    if (entry.path().extension() == ".json") fs::remove(entry.path());
  for (const auto& [name, text] : generate()) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << fmt::format("cannot write {}\n", (dir / name).string());
      return 1;
    }
  }
  return 0;
}

std::size_t first_differing_line(std::string_view a, std::string_view b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return line;
}

int check(const fs::path& dir) {
  int failures = 0;
  const auto files = generate();
  for (const auto& [name, text] : files) {
    auto have = read_file(dir / name);
    if (!have) {
      std::cout << fmt::format("{} is missing from {}; {}\n", name, dir.string(), kRegenerate);
      ++failures;
    } else if (*have != text) {
      std::cout << fmt::format("{} differs from what the writers produce now (first at line {}); {}\n", name,
                               first_differing_line(*have, text), kRegenerate);
      ++failures;
    }
  }
  if (fs::is_directory(dir / "received")) {
    for (const auto& entry : fs::directory_iterator(dir / "received")) {
      const std::string name = "received/" + entry.path().filename().string();
      if (!files.contains(name)) {
        std::cout << fmt::format("{} belongs to no family; {}\n", name, kRegenerate);
        ++failures;
      }
    }
  }
  if (failures == 0) std::cout << fmt::format("{} fixture files are current\n", files.size());
  return failures == 0 ? 0 : 1;
}

int check_sent(const fs::path& dir) {
  int failures = 0;
  int samples = 0;
  auto fail = [&](const std::string& text) {
    std::cout << text << "\n";
    ++failures;
  };
  std::vector<fs::path> paths;
  if (!fs::is_directory(dir / "sent")) {
    std::cout << fmt::format("{} holds no sent/ folder\n", dir.string());
    return 1;
  }
  for (const auto& entry : fs::directory_iterator(dir / "sent"))
    if (entry.path().extension() == ".json") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const std::string file = "sent/" + path.filename().string();
    const Family* family = find_family(path.stem().string());
    if (family == nullptr) {
      fail(fmt::format("{}: no family {}", file, path.stem().string()));
      continue;
    }
    if (!family->read_back) {
      fail(fmt::format("{}: family {} has no reader", file, family->name));
      continue;
    }
    auto doc = json::parse(read_file(path).value_or(""));
    if (!doc || !doc->is_object()) {
      fail(fmt::format("{}: not a JSON object{}", file, doc ? "" : ": " + doc.error().text));
      continue;
    }
    for (const auto& sample : doc->value("valid", json::Value::array())) {
      ++samples;
      const std::string name = sample.value("case", "?");
      auto got = family->read_back(sample.at("value"));
      if (!got) {
        fail(fmt::format("{} [{}]: refused: {}", file, name, got.error().text));
        continue;
      }
      const std::string want = json::render(sample.contains("writtenAs") ? sample["writtenAs"] : sample["value"]);
      if (*got != want) fail(fmt::format("{} [{}]: written back as {}, expected {}", file, name, *got, want));
    }
    for (const auto& sample : doc->value("invalid", json::Value::array())) {
      ++samples;
      const std::string name = sample.value("case", "?");
      const std::string fragment = sample.value("error", "");
      auto got = family->read_back(sample.at("value"));
      if (got)
        fail(fmt::format("{} [{}]: read as {}, expected a refusal holding \"{}\"", file, name, *got, fragment));
      else if (got.error().text.find(fragment) == std::string::npos)
        fail(fmt::format("{} [{}]: refused with \"{}\", expected it to hold \"{}\"", file, name, got.error().text,
                         fragment));
    }
  }
  std::cout << fmt::format("{} sent samples in {} files, {} failed\n", samples, paths.size(), failures);
  return failures == 0 ? 0 : 1;
}

int read_one(std::string_view family_name, const fs::path& file) {
  const Family* family = find_family(family_name);
  if (family == nullptr) {
    std::cerr << fmt::format("no family {}\n", family_name);
    return 2;
  }
  if (!family->read_back) {
    std::cerr << fmt::format("family {} is only written, it has no reader\n", family_name);
    return 2;
  }
  auto text = read_file(file);
  if (!text) {
    std::cerr << fmt::format("cannot read {}\n", file.string());
    return 2;
  }
  auto doc = json::parse(*text);
  if (!doc) {
    std::cout << doc.error().text << "\n";
    return 1;
  }
  auto got = family->read_back(*doc);
  if (!got) {
    std::cout << got.error().text << "\n";
    return 1;
  }
  std::cout << *got << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--out") return write_out(fs::path(args[1]));
  if (args.size() == 2 && args[0] == "--check") return check(fs::path(args[1]));
  if (args.size() == 2 && args[0] == "--check-sent") return check_sent(fs::path(args[1]));
  if (args.size() == 3 && args[0] == "--read") return read_one(args[1], fs::path(args[2]));
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& family : families())
      std::cout << family.name << (family.read_back ? "" : " (written only)") << "\n";
    return 0;
  }
  const bool help = args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
  (help ? std::cout : std::cerr) << kUsage;
  return help ? 0 : 2;
}
