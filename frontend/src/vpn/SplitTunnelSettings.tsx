"use client";
// The split-tunnel block of the VPN settings page: mode cards, the non-local app warning, the
// apply error or fallback notice, the Game Mode row, "Advanced mode" and the editor (DNS choice,
// applications, network routes). Every control writes its options at once; the page applies them.
import { Badge, Button, Loader, Menu, Skeleton, Switch, TextInput } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useId, useRef, useState, type ReactNode } from "react";
import type { SplitTunnelApp, SplitTunnelNetworkRoute } from "../contract/options";
import type { SplitTunnelDnsMode, SplitTunnelMode } from "../contract/split_tunnel";
import { GuideLink } from "../shell/kit/GuideLink";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { FallbackNotice } from "./FallbackNotice";
import {
  addressCountText,
  duplicateRouteText,
  previewText,
  rangeText,
  refusalText,
  routeIsValid,
  storedNetworkFacts,
  validate,
} from "./routes";
import {
  addRoute,
  appRefusalText,
  isGameModePreset,
  removeApp,
  removeRoute,
  setDnsMode,
  setGamePreset,
  setMode,
  toggle,
  toggleAppActive,
  toggleRouteActive,
  type GameCandidate,
  type OptionWrite,
  type SplitTunnelOptions,
} from "./splitTunnel";
import { isLocalDrivePath, nonLocalDriveText } from "./splitTunnelErrors";
import type { FallbackRetry } from "./splitTunnelApply";
import type { VpnState } from "./state";
import css from "./splitTunnel.module.css";

const errorToast = (message: string) => notifications.show({ color: "red", message });

// Lists longer than this confirm a removal first.
export const confirmRemovalAbove = 10;
// A second add this soon after the previous one is a double press.
export const routeAddGuardMs = 500;

export type ModeChoice = "Off" | SplitTunnelMode;

// The card the options select: none while they are a Game Mode preset.
export function selectedModeCard(o: SplitTunnelOptions): ModeChoice | null {
  if (!o.splitTunnelEnabled) return "Off";
  return isGameModePreset(o) ? null : o.splitTunnelMode;
}

// What the tunnel applies while connected, else what the options say.
export function activeModeCard(o: SplitTunnelOptions, state: VpnState | null): ModeChoice {
  if (state?.active) return state.split_tunnel_active ? (state.split_tunnel_mode ?? "Exclude") : "Off";
  return o.splitTunnelEnabled ? o.splitTunnelMode : "Off";
}

export const nonLocalActiveApp = (o: SplitTunnelOptions): SplitTunnelApp | null =>
  o.splitTunnelEnabled ? (o.splitTunnelApps.find((a) => a.active && !isLocalDrivePath(a.full_path)) ?? null) : null;

export function editorShown(o: SplitTunnelOptions, advancedMode: boolean): boolean {
  if (!o.splitTunnelEnabled) return false;
  return !isGameModePreset(o) || !o.selectedGamePreset || advancedMode || nonLocalActiveApp(o) !== null;
}

export const appLabel = (a: SplitTunnelApp): string => a.display_name || a.name || a.full_path;

export interface InstalledGameEntry extends GameCandidate {
  category?: string | null;
}

export interface SplitTunnelSettingsProps {
  options: SplitTunnelOptions;
  write: OptionWrite;
  state: VpnState | null;
  busy: boolean;
  updating: boolean;
  pending: boolean;
  applyError: string | null;
  onApplyAgain(): void;
  fallbackRetry: FallbackRetry;
  games: InstalledGameEntry[];
  gamesLoading: boolean;
  gamesFailed: boolean;
  onAddApplication(): void;
}

export function SplitTunnelSettings(p: SplitTunnelSettingsProps) {
  const { options: o, write, state, busy } = p;
  const [advancedMode, setAdvancedMode] = useState(false);
  const chooseMode = (choice: ModeChoice) => {
    if (busy) return;
    if (choice === "Off") {
      if (o.splitTunnelEnabled) toggle(o, write);
    } else {
      if (!o.splitTunnelEnabled) toggle(o, write);
      setMode(choice, write);
    }
    write("selectedGamePreset", null);
  };
  const warningApp = nonLocalActiveApp(o);
  const fallback = state?.active && state.split_tunnel_fallback ? state.split_tunnel_fallback : null;
  const showApplyError = !p.pending && p.applyError !== null;
  const showFallback = !p.pending && !showApplyError && fallback !== null;
  const mode = o.splitTunnelMode;
  return (
    <section
      className={css.block}
      aria-labelledby="split-tunnel-heading"
      data-artwork-surface="card"
      data-section="split-tunnel"
    >
      <div className={css.blockHead}>
        <div className={css.blockTitleLine}>
          <h2 id="split-tunnel-heading" className={css.blockTitle}>
            {textOf("vpnSplitTunneling")}
          </h2>
          <span className={css.applying} aria-live="polite" data-applying={p.pending || undefined}>
            {p.pending && (
              <>
                <Loader size={12} />
                {textOf("vsApplying")}
              </>
            )}
          </span>
          <GuideLink article="splitTunneling" />
        </div>
        <span className={css.muted}>{textOf("vsSplitTunnelingText")}</span>
      </div>

      <ModeCards
        selected={selectedModeCard(o)}
        active={activeModeCard(o, state)}
        disabled={busy}
        onChoose={chooseMode}
      />

      {warningApp && !showApplyError && !showFallback && (
        <div className={css.warning} role="alert">
          <Icon name="warning" size={16} />
          <span>{nonLocalDriveText(appLabel(warningApp))}</span>
        </div>
      )}
      {showApplyError && (
        <div className={css.applyError} role="alert" data-apply-error>
          <Icon name="warning" size={16} />
          <span className={css.grow}>{p.applyError}</span>
          <Button size="xs" variant="default" disabled={p.updating} onClick={p.onApplyAgain}>
            {textOf("stTryAgain")}
          </Button>
        </div>
      )}
      {showFallback && (
        <FallbackNotice
          fallback={fallback}
          retrying={p.fallbackRetry.retrying}
          disabled={p.updating}
          onRetry={() => p.fallbackRetry.retry()}
        />
      )}

      <GameModeRow {...p} />

      {o.splitTunnelEnabled && (
        <Row title={textOf("vsAdvancedMode")} description={textOf("vsAdvancedModeText")}>
          {(ids) => (
            <Switch
              checked={advancedMode}
              onChange={(e) => setAdvancedMode(e.currentTarget.checked)}
              aria-labelledby={ids.title}
              aria-describedby={ids.text}
            />
          )}
        </Row>
      )}

      {editorShown(o, advancedMode) && (
        <div className={css.editor} data-editor>
          <DnsChoice mode={mode} value={o.splitTunnelDnsMode} disabled={busy} onChoose={(v) => setDnsMode(v, write)} />
          <Applications {...p} />
          <Routes {...p} />
        </div>
      )}
    </section>
  );
}

function Row({
  title,
  description,
  children,
}: {
  title: string;
  description: string;
  children: (ids: { title: string; text: string }) => ReactNode;
}) {
  const id = useId();
  const ids = { title: `${id}t`, text: `${id}d` };
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <span id={ids.title} className={css.rowTitle}>
          {title}
        </span>
        <span id={ids.text} className={css.muted}>
          {description}
        </span>
      </div>
      <div className={css.rowControl}>{children(ids)}</div>
    </div>
  );
}

const modeCards: { value: ModeChoice; title: string; text: string; icon: string }[] = [
  { value: "Off", title: "vsModeOff", text: "vsModeOffText", icon: "shield" },
  { value: "Exclude", title: "vpnExcludeMode", text: "vsModeExcludeText", icon: "filter" },
  { value: "Include", title: "vpnIncludeMode", text: "vsModeIncludeText", icon: "check" },
];

function ModeCards({
  selected,
  active,
  disabled,
  onChoose,
}: {
  selected: ModeChoice | null;
  active: ModeChoice;
  disabled: boolean;
  onChoose(c: ModeChoice): void;
}) {
  const name = useId();
  return (
    <div role="radiogroup" aria-label={textOf("vsModeGroup")} className={css.modeCards}>
      {modeCards.map((card) => (
        <RadioCard
          key={card.value}
          name={name}
          checked={selected === card.value}
          disabled={disabled}
          title={textOf(card.title)}
          text={textOf(card.text)}
          icon={card.icon}
          badge={
            active === card.value ? (
              <Badge size="xs" color="green" variant="light">
                {textOf("vsActive")}
              </Badge>
            ) : null
          }
          onChoose={() => onChoose(card.value)}
          data={card.value}
        />
      ))}
    </div>
  );
}

function RadioCard(p: {
  name: string;
  checked: boolean;
  disabled: boolean;
  title: string;
  text: string;
  icon?: string;
  badge: ReactNode;
  onChoose(): void;
  data: string;
}) {
  const id = useId();
  return (
    <label
      className={p.checked ? css.radioCardChecked : css.radioCard}
      data-card={p.data}
      data-disabled={p.disabled || undefined}
    >
      <input
        type="radio"
        name={p.name}
        checked={p.checked}
        disabled={p.disabled}
        className={css.radioInput}
        aria-labelledby={`${id}t`}
        aria-describedby={`${id}d`}
        onChange={(e) => e.target.checked && p.onChoose()}
      />
      <span className={css.radioCardHead}>
        {p.icon && <Icon name={p.icon} size={16} />}
        <span id={`${id}t`} className={css.radioCardTitle}>
          {p.title}
        </span>
        <span className={css.badgeSlot}>{p.badge}</span>
      </span>
      <span id={`${id}d`} className={css.radioCardText}>
        {p.text}
      </span>
    </label>
  );
}

function GameModeRow(p: SplitTunnelSettingsProps) {
  const { options: o, write } = p;
  if (p.gamesFailed || (!p.gamesLoading && p.games.length === 0)) return null;
  const preset = isGameModePreset(o) ? o.selectedGamePreset : null;
  const presetGame = preset ? p.games.find((g) => g.full_path === preset) : undefined;
  const presetApp = preset ? o.splitTunnelApps[0] : undefined;
  const presetName = presetGame ? presetGame.display_name || presetGame.name : presetApp ? appLabel(presetApp) : null;
  const presetIcon = presetGame?.icon ?? presetApp?.icon ?? null;
  const chooseNone = () => {
    if (o.splitTunnelEnabled) toggle(o, write);
    write("selectedGamePreset", null);
  };
  const chooseGame = (game: InstalledGameEntry) => {
    const result = setGamePreset(o, write, game);
    if (result.ok) write("selectedGamePreset", game.full_path);
    else errorToast(appRefusalText(result.reason));
  };
  return (
    <Row title={textOf("vpnGameMode")} description={textOf("vsGameModeText")}>
      {(ids) =>
        p.gamesLoading ? (
          <Skeleton height={36} width={200} radius="sm" aria-label={textOf("vsLoadingPresets")} role="status" />
        ) : (
          <Menu position="bottom-end" shadow="md" width={260}>
            <Menu.Target>
              <Button
                variant="default"
                size="sm"
                className={css.gameButton}
                justify="space-between"
                disabled={p.busy}
                leftSection={presetName ? <GameIcon icon={presetIcon} /> : null}
                rightSection={<Icon name="chevronDown" size={14} />}
                aria-describedby={ids.text}
                data-game-mode-button
              >
                {presetName ? textOf("vsGameOnly", { name: presetName }) : textOf("vsNone")}
              </Button>
            </Menu.Target>
            <Menu.Dropdown className={css.gameMenu}>
              <Menu.Item onClick={chooseNone}>{textOf("vsNone")}</Menu.Item>
              {p.games.map((game) => (
                <Menu.Item
                  key={game.full_path}
                  leftSection={<GameIcon icon={game.icon ?? null} />}
                  onClick={() => chooseGame(game)}
                >
                  {game.display_name || game.name}
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
        )
      }
    </Row>
  );
}

const GameIcon = ({ icon }: { icon: string | null }) =>
  icon ? <img src={icon} alt="" width={16} height={16} /> : <Icon name="gamepad" size={16} />;

const dnsDescriptions: Record<SplitTunnelDnsMode, Record<SplitTunnelMode, string>> = {
  VpnOnly: { Exclude: "vsDnsVpnOnlyExclude", Include: "vsDnsVpnOnlyInclude" },
  FollowAppRules: { Exclude: "vsDnsFollowExclude", Include: "vsDnsFollowInclude" },
};

function DnsChoice({
  mode,
  value,
  disabled,
  onChoose,
}: {
  mode: SplitTunnelMode;
  value: SplitTunnelDnsMode;
  disabled: boolean;
  onChoose(v: SplitTunnelDnsMode): void;
}) {
  const name = useId();
  return (
    <div className={css.subsection}>
      <h3 className={css.subTitle}>{textOf("vsDnsLookups")}</h3>
      <span className={css.muted}>{textOf("vsDnsText")}</span>
      <div role="radiogroup" aria-label={textOf("vsDnsLookups")} className={css.dnsCards}>
        {(["VpnOnly", "FollowAppRules"] as const).map((v) => (
          <RadioCard
            key={v}
            name={name}
            checked={value === v}
            disabled={disabled}
            title={textOf(v === "VpnOnly" ? "vsDnsVpnOnly" : "vsDnsFollow")}
            text={textOf(dnsDescriptions[v][mode])}
            badge={
              v === "VpnOnly" ? (
                <Badge size="xs" variant="light">
                  {textOf("vsMostPrivate")}
                </Badge>
              ) : null
            }
            onChoose={() => onChoose(v)}
            data={v}
          />
        ))}
      </div>
    </div>
  );
}

function InfoCard({ title, lines }: { title: string; lines: ReactNode[] }) {
  return (
    <div className={css.info} role="note">
      <Icon name="info" size={16} />
      <div className={css.infoBody}>
        <strong>{title}</strong>
        {lines.map((line, i) => (
          <span key={i}>{line}</span>
        ))}
      </div>
    </div>
  );
}

// A removal, confirmed first when the list is long.
function useConfirmedRemoval() {
  const [asking, setAsking] = useState<{ text: string; run(): void } | null>(null);
  const remove = (listLength: number, text: string, run: () => void) =>
    listLength > confirmRemovalAbove ? setAsking({ text, run }) : run();
  const dialog = (
    <Modal opened={asking !== null} onClose={() => setAsking(null)} title={asking?.text} centered size="sm">
      <div className={css.dialogButtons}>
        <Button variant="default" onClick={() => setAsking(null)}>
          {textOf("vsCancel")}
        </Button>
        <Button
          color="red"
          onClick={() => {
            asking?.run();
            setAsking(null);
          }}
        >
          {textOf("vsRemove")}
        </Button>
      </div>
    </Modal>
  );
  return { remove, dialog };
}

function Applications(p: SplitTunnelSettingsProps) {
  const { options: o, write, busy } = p;
  const { remove, dialog } = useConfirmedRemoval();
  const apps = o.splitTunnelApps;
  const switchApp = (app: SplitTunnelApp) => {
    if (!app.active && !isLocalDrivePath(app.full_path)) return errorToast(textOf("stAppLocalDriveRequired"));
    toggleAppActive(o, write, app.full_path);
  };
  return (
    <div className={css.subsection} data-list="apps">
      <div className={css.subHead}>
        <div className={css.rowText}>
          <h3 className={css.subTitle}>{textOf("vsApplications")}</h3>
          <span className={css.muted}>{textOf("vsApplicationsText")}</span>
        </div>
        <Button
          size="sm"
          variant="default"
          leftSection={<Icon name="plus" size={14} />}
          disabled={busy}
          onClick={p.onAddApplication}
        >
          {textOf("vsAddApplication")}
        </Button>
      </div>
      <InfoCard
        title={textOf("vsAboutApps")}
        lines={[
          textOf("vsAboutAppsAdd"),
          textOf(o.splitTunnelMode === "Include" ? "vsAboutAppsInclude" : "vsAboutAppsExclude"),
          textOf("vsAboutAppsPause"),
        ]}
      />
      <ul className={css.list}>
        {apps.map((app) => (
          <li key={app.full_path} className={css.item} data-app={app.full_path}>
            {app.icon ? (
              <img src={app.icon} alt="" width={32} height={32} className={css.appIcon} />
            ) : (
              <span className={css.appIconPlaceholder} aria-hidden>
                <Icon name="monitor" size={18} />
              </span>
            )}
            <div className={css.itemText}>
              <span className={css.itemName}>{appLabel(app)}</span>
              <span className={css.itemPath}>{app.full_path}</span>
            </div>
            <Switch
              checked={app.active}
              disabled={busy}
              onChange={() => switchApp(app)}
              aria-label={textOf("vsAppSwitch", { appName: appLabel(app) })}
            />
            <Button
              size="xs"
              variant="subtle"
              color="red"
              disabled={busy}
              onClick={() =>
                remove(apps.length, textOf("vsRemoveAppConfirm", { appName: appLabel(app) }), () =>
                  removeApp(o, write, app.full_path),
                )
              }
            >
              {textOf("vsRemove")}
            </Button>
          </li>
        ))}
      </ul>
      {dialog}
    </div>
  );
}

const badgeNames: Record<SplitTunnelNetworkRoute["route_type"], string> = {
  IpAddress: "vsBadgeIpAddress",
  Network: "vsBadgeNetwork",
  Hostname: "vsBadgeHostname",
};

function Routes(p: SplitTunnelSettingsProps) {
  const { options: o, write, busy } = p;
  const { remove, dialog } = useConfirmedRemoval();
  const routes = o.splitTunnelRoutes.filter((r) => !r.system);
  const include = o.splitTunnelMode === "Include";
  return (
    <div className={css.subsection} data-list="routes">
      <div className={css.rowText}>
        <h3 className={css.subTitle}>{textOf("vsRoutes")}</h3>
        <span className={css.muted}>{textOf(include ? "vsRoutesInclude" : "vsRoutesExclude")}</span>
      </div>
      <InfoCard
        title={textOf("vsAboutRoutes")}
        lines={[
          textOf("vsAboutRoutesAdd"),
          <>
            <code>203.0.113.0/24</code> {textOf("vsAboutRoutesExample")}
          </>,
          textOf(include ? "vsAboutRoutesInclude" : "vsAboutRoutesExclude"),
          textOf("vsAboutRoutesLimits"),
        ]}
      />
      <RouteField options={o} write={write} busy={busy} />
      <ul className={css.list}>
        {routes.map((route) => {
          const valid = routeIsValid(route);
          const facts = valid && route.route_type === "Network" ? storedNetworkFacts(route.name) : null;
          return (
            <li key={route.name} className={css.item} data-route={route.name}>
              <div className={css.itemText}>
                <span className={css.itemName}>
                  <span className={css.mono}>{route.name}</span>
                  {valid ? (
                    <Badge size="xs" variant="light">
                      {textOf(badgeNames[route.route_type])}
                    </Badge>
                  ) : (
                    <Badge size="xs" color="red" variant="light">
                      {textOf("vsBadgeInvalid")}
                    </Badge>
                  )}
                </span>
                {facts && (
                  <span className={css.itemPath}>
                    {rangeText(facts)} · {addressCountText(facts.hostBits)}
                  </span>
                )}
              </div>
              <Switch
                checked={route.active}
                disabled={busy}
                onChange={() => toggleRouteActive(o, write, route.name)}
                aria-label={textOf("vsRouteSwitch", { routeName: route.name })}
              />
              <Button
                size="xs"
                variant="subtle"
                color="red"
                disabled={busy}
                onClick={() =>
                  remove(routes.length, textOf("vsRemoveRouteConfirm", { routeName: route.name }), () =>
                    removeRoute(o, write, route.name),
                  )
                }
              >
                {textOf("vsRemove")}
              </Button>
            </li>
          );
        })}
      </ul>
      {dialog}
    </div>
  );
}

function RouteField({ options, write, busy }: { options: SplitTunnelOptions; write: OptionWrite; busy: boolean }) {
  const [text, setText] = useState("");
  // What makes the feedback's text, called at render so that it follows the language.
  const [feedback, setFeedback] = useState<(() => string) | null>(null);
  const lastAdd = useRef(-Infinity);
  const checked = validate(text);
  const preview = text.trim() !== "" ? previewText(checked) : null;
  const add = () => {
    const now = performance.now();
    if (busy || text.trim() === "" || now - lastAdd.current < routeAddGuardMs) return;
    lastAdd.current = now;
    const v = validate(text);
    if (!v.valid) return setFeedback(() => () => refusalText(v));
    const result = addRoute(options, write, { name: v.name, route_type: v.route_type });
    if (result.ok) {
      setText("");
      setFeedback(null);
    } else
      setFeedback(
        () => () => (result.reason === "duplicate" ? duplicateRouteText(v.name) : textOf("stRouteMalformed")),
      );
  };
  return (
    <div className={css.routeField}>
      <div className={css.routeInputLine}>
        <TextInput
          className={css.grow}
          value={text}
          placeholder={textOf("vsRoutePlaceholder")}
          aria-label={textOf("vsRouteField")}
          disabled={busy}
          error={feedback?.() ?? undefined}
          onChange={(e) => {
            setText(e.currentTarget.value);
            setFeedback(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") add();
          }}
        />
        <Button disabled={busy || text.trim() === ""} onClick={add}>
          {textOf("vsAddRoute")}
        </Button>
      </div>
      <div className={css.preview} aria-live="polite" data-preview>
        {preview && (
          <>
            <Icon name="info" size={14} />
            <span>{preview}</span>
          </>
        )}
      </div>
    </div>
  );
}
