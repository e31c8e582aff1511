// The game tools commands of the simulated back-end (outside the shell). `get_game_paths`
// answers one Steam install unless a test stored an answer ("answer:get_game_paths") or a
// failure; `build_bat_file` records its arguments under `storagePrefix` + "gameTools:built".
import { registerSimulatedCommands, storagePrefix } from "../shell/simulated/backend";

const store = (): Storage | null => (typeof localStorage === "undefined" ? null : localStorage);

export function registerGameToolsCommands(): void {
  registerSimulatedCommands({
    get_game_paths: (args) => {
      if (args.game !== "bdo") throw new Error("Unknown game.");
      const text = store()?.getItem(`${storagePrefix}answer:get_game_paths`);
      return text
        ? (JSON.parse(text) as unknown)
        : ["C:\\Program Files (x86)\\Steam\\steamapps\\common\\Black Desert Online"];
    },
    build_bat_file: (args) => {
      if (args.game !== "bdo") throw new Error("Unknown game.");
      if (typeof args.outputPath !== "string" || typeof args.gamePath !== "string") throw new Error("invalid args");
      if (/["%\r\n&|<>^]/.test(args.gamePath)) throw new Error("Invalid game path.");
      store()?.setItem(`${storagePrefix}gameTools:built`, JSON.stringify(args));
      return null;
    },
  });
}
