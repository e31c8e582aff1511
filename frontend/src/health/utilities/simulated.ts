// The commands of the reliability and utilities pages on the simulated back-end (outside the
// shell): the redistributables catalogue, the network tools (an admin command finishes after
// 1.2 s), Windows recovery and event-log clearing.
import { registerSimulatedCommands } from "../../shell/simulated/backend";

const adminMs = 1200;
const versions = ["2013", "2012", "2010", "2008", "2005"];
export const simulatedRedistributables = [
  { id: "vc14_x64", label: "VC++ v14 (latest) x64" },
  { id: "vc14_x86", label: "VC++ v14 (latest) x86" },
  ...versions.flatMap((v) => ["x64", "x86"].map((arch) => ({ id: `vc${v}_${arch}`, label: `VC++ ${v} ${arch}` }))),
  { id: "directx_web", label: "DirectX End-User Runtime" },
  { id: "dotnet_desktop_runtime_9_0_11_x64", label: ".NET Desktop Runtime" },
];

const ipInfo = [
  "Ethernet",
  "  IPv4 Address . . . : 192.168.1.24",
  "  Subnet Mask  . . . : 255.255.255.0",
  "  Default Gateway  . : 192.168.1.1",
  "  DNS Suffix . . . . : home.arpa",
].join("\n");

export function registerUtilityCommands(): void {
  registerSimulatedCommands({
    list_redistributables: () => simulatedRedistributables,
    clear_event_logs: () => null,
    open_system_recovery: () => null,
    run_network_command: (args, backend) => {
      switch (args.cmd) {
        case "ShowIpInfo":
          return { message: "IP information retrieved", data: ipInfo };
        case "WifiProfileClear":
          return { message: "WiFi profiles cleared", data: "" };
        case "FlushDns":
        case "NetworkReset":
        case "RestartAdapter":
          setTimeout(() => backend.emit("network_admin_request_finished", null, null), adminMs);
          return null;
        default:
          throw new Error(`unknown network command: ${String(args.cmd)}`);
      }
    },
  });
}
