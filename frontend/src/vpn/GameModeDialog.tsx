"use client";
// The Game Mode dialog of the VPN page: the installed games as fixed-height cards in a scrolling
// column; choosing one routes it alone through the VPN, the footer turns Game Mode off.
import { useLingui } from "@lingui/react";
import { Button, Skeleton } from "@mantine/core";
import { memo } from "react";
import type { InstalledGame } from "../live-boost/keys";
import { GuideLink } from "../shell/kit/GuideLink";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import css from "./gameMode.module.css";

type GameEntry = InstalledGame & { display_name?: string | null };

export interface GameModeDialogProps {
  opened: boolean;
  onClose(): void;
  games: readonly GameEntry[];
  loading: boolean;
  // The path of the active Game Mode game, or null while Game Mode is off.
  activePath: string | null;
  // A split-tunnel update runs: the cards look disabled.
  updating: boolean;
  onChoose(game: GameEntry & { full_path: string }): void;
  onTurnOff(): void;
}

// Memoised: the page renders again for every new server list, the dialog only for its own props.
export const GameModeDialog = memo(function GameModeDialog({
  opened,
  onClose,
  games,
  loading,
  activePath,
  updating,
  onChoose,
  onTurnOff,
}: GameModeDialogProps) {
  useLingui();
  const playable = games.filter(
    (g): g is GameEntry & { full_path: string } => typeof g.full_path === "string" && g.full_path !== "",
  );
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title={textOf("vpnGameMode")}
      centered
      size="md"
      radius="lg"
      data-dialog="game-mode"
    >
      <p className={css.text}>{textOf("vpnGameModeText")}</p>
      <GuideLink article="vpnGameMode" />
      <div className={css.list} role="list" data-games={loading ? "loading" : String(playable.length)}>
        {loading ? (
          [0, 1, 2].map((i) => <Skeleton key={i} height={52} radius="md" />)
        ) : playable.length === 0 ? (
          <p className={css.empty}>{textOf("vpnNoGamesFound")}</p>
        ) : (
          playable.map((game) => {
            const active = game.full_path === activePath;
            const name = game.display_name || game.name;
            return (
              <div
                key={game.full_path}
                role="listitem"
                tabIndex={0}
                className={css.card}
                data-active={active || undefined}
                data-disabled={updating || undefined}
                aria-current={active || undefined}
                aria-disabled={updating || undefined}
                onClick={() => onChoose(game)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    onChoose(game);
                  }
                }}
              >
                {game.icon ? <img src={game.icon} alt="" width={24} height={24} /> : <Icon name="gamepad" size={24} />}
                <span className={css.name}>{name}</span>
                {active && (
                  <span className={css.check}>
                    <Icon name="check" size={18} />
                  </span>
                )}
              </div>
            );
          })
        )}
      </div>
      {activePath !== null && (
        <div className={css.footer}>
          <Button variant="default" disabled={updating} onClick={onTurnOff}>
            {textOf("vpnTurnOffGameMode")}
          </Button>
        </div>
      )}
    </Modal>
  );
});
