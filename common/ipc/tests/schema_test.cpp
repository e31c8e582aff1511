/*
 * Checks the text form of message layouts and the fingerprints taken from it. Small records, an
 * enum and variants made for the test go through describe_schema, which writes their fields in
 * order, and near copies of them must give a different text. The last two tests turn to the
 * service pipe's own descriptions, their fingerprints and the handshake envelope that carries
 * them.
 */
#include "common/ipc/schema.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/schema_fingerprint.h"

namespace vexa::ipc {
namespace {

enum class Shade : std::uint8_t { Light, Dark };
// Chosen by the argument's type; its value is not read. The texts stand in enumerator order, so
// Light is "light".
constexpr auto codec_enum(Shade) { return codec::EnumDescription<2>{"Shade", {"light", "dark"}}; }

struct Leaf {
  static constexpr std::string_view kTypeName = "Leaf";
  std::uint32_t id = 0;
  std::optional<std::string> label;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("label", r.label);
  }
};

// The same record with one field renamed, one retyped, one added.
struct LeafRenamed {
  // Keeps the name Leaf, so only ident:u32 in place of id:u32 tells the two texts apart.
  static constexpr std::string_view kTypeName = "Leaf";
  std::uint32_t ident = 0;
  std::optional<std::string> label;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("ident", r.ident);
    v("label", r.label);
  }
};
struct LeafRetyped {
  static constexpr std::string_view kTypeName = "Leaf";
  std::uint64_t id = 0;
  std::optional<std::string> label;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("label", r.label);
  }
};

struct Tree {
  static constexpr std::string_view kTypeName = "Tree";
  Leaf first;
  std::vector<Leaf> more;
  std::map<std::string, Shade> shades;
  std::array<std::uint8_t, 4> tag{};
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("first", r.first);
    v("more", r.more);
    v("shades", r.shades);
    v("tag", r.tag);
  }
};

struct Message : std::variant<Tree, Leaf> {
  static constexpr std::string_view kTypeName = "Message";
  using variant::variant;
};
// Has the same type name and alternatives as Message, so the swapped order is all that can change
// the text.
struct MessageReordered : std::variant<Leaf, Tree> {
  static constexpr std::string_view kTypeName = "Message";
  using variant::variant;
};

TEST(SchemaDescription, WritesEachRecordOnceThenByName) {
  // Leaf is spelled out where it is first met, in Tree's first field; the list element and the
  // second alternative then use the bare name.
  EXPECT_EQ(describe_schema<Message>(),
            "Message@0<Tree{first:Leaf{id:u32,label:opt<str>},more:list<Leaf>,"
            "shades:map<str,Shade(light,dark)>,tag:raw[4]}|Leaf>");
}

TEST(SchemaDescription, ChangesWithEveryLayoutChange) {
  const std::string base = describe_schema<Leaf>();
  EXPECT_NE(base, describe_schema<LeafRenamed>());
  EXPECT_NE(base, describe_schema<LeafRetyped>());
  EXPECT_NE(describe_schema<Message>(), describe_schema<MessageReordered>());
}

TEST(SchemaFingerprint, ServicePipeEnvelopeCarriesBothMessageFingerprints) {
  const auto envelope = service_pipe_handshake_envelope();
  EXPECT_EQ(envelope.primary_to_secondary_signature, client_message_schema_fingerprint());
  EXPECT_EQ(envelope.secondary_to_primary_signature, server_message_schema_fingerprint());
  EXPECT_EQ(client_message_schema_fingerprint().size(), 64u);
  EXPECT_NE(client_message_schema_fingerprint(), server_message_schema_fingerprint());
  // The fingerprint is derived from the description text alone.
  EXPECT_EQ(client_message_schema_fingerprint(), codec::schema_fingerprint(client_message_schema_description()));
}

TEST(SchemaFingerprint, DescriptionsNameTheWireOrderOfTheTopLevelVariants) {
  const std::string& client = client_message_schema_description();
  // With a start position of 0, rfind can match only at 0, so this is a starts-with test.
  EXPECT_EQ(client.rfind("ClientMessage@0<Optimizer{request:OptimizerRequest@1<RunOptimizer{", 0), 0u) << client;
  const std::string& server = server_message_schema_description();
  EXPECT_EQ(server.rfind("ServerMessage@0<SystemUpdate{", 0), 0u) << server.substr(0, 200);
  EXPECT_NE(server.find("|ConnectionClosing{}|KeepAlive{}|"), std::string::npos);
  EXPECT_NE(server.find("GamesRegistry{games:map<str,GameEntry{"), std::string::npos);
}

}  // namespace
}  // namespace vexa::ipc
