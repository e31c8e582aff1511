import { GameOverlayPage } from "../../../../overlay/GameOverlayPage";

export default function Page() {
  return <GameOverlayPage />;
}
