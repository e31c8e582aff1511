import { GameToolsPage } from "../../../../game-tools/GameToolsPage";

export default function Page() {
  return <GameToolsPage />;
}
