#include "libs/platform/filtering_engine.h"

#include <array>
#include <utility>

namespace vexa::platform {
namespace {

constexpr std::array<std::pair<Layer, std::string_view>, 6> kLayerNames{{
    {Layer::AleAuthConnectV4, "ale_auth_connect_v4"},
    {Layer::AleAuthRecvAcceptV4, "ale_auth_recv_accept_v4"},
    {Layer::AleAuthConnectV6, "ale_auth_connect_v6"},
    {Layer::AleAuthRecvAcceptV6, "ale_auth_recv_accept_v6"},
    {Layer::AleBindRedirectV4, "ale_bind_redirect_v4"},
    {Layer::AleConnectRedirectV4, "ale_connect_redirect_v4"},
}};

}  // namespace

std::string_view layer_name(Layer layer) {
  for (const auto& [l, name] : kLayerNames)
    if (l == layer) return name;
  return "unknown";
}

std::optional<Layer> parse_layer_name(std::string_view name) {
  for (const auto& [l, n] : kLayerNames)
    if (n == name) return l;
  return std::nullopt;
}

bool is_ipv6_layer(Layer layer) { return layer == Layer::AleAuthConnectV6 || layer == Layer::AleAuthRecvAcceptV6; }

std::string_view condition_field_name(ConditionField field) {
  switch (field) {
    case ConditionField::AleAppId: return "ale_app_id";
    case ConditionField::IpRemoteAddress: return "ip_remote_address";
    case ConditionField::IpLocalAddress: return "ip_local_address";
    case ConditionField::IpLocalInterface: return "ip_local_interface";
    case ConditionField::IpRemotePort: return "ip_remote_port";
    case ConditionField::IpProtocol: return "ip_protocol";
  }
  return "unknown";
}

}  // namespace vexa::platform
