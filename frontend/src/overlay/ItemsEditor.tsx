"use client";
// The overlay items editor: one row per item in index order (drag handle, label, source, game
// for game sources, remove), the add button, and the option store's failure in place of the
// list. Where the changes go is the caller's: it passes the mutations and, for game sources,
// the associations with the running games.
import { ActionIcon, Alert, Button, Menu, Select, TextInput, Tooltip } from "@mantine/core";
import { useLingui } from "@lingui/react";
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type Announcements,
  type DragEndEvent,
} from "@dnd-kit/core";
import { restrictToParentElement, restrictToVerticalAxis } from "@dnd-kit/modifiers";
import {
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from "@dnd-kit/sortable";
import { memo, useEffect, useId, useMemo, useState, useSyncExternalStore } from "react";
import type { OverlayDataSource, OverlayItem } from "../contract/overlay";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useStableHandler } from "../shell/kit/useStableHandler";
import { gameButton, type Associations } from "./associations";
import { RowEdit } from "./rowEdit";
import { SettingSection } from "./Section";
import { isGameSource } from "./sources";
import { sourceText } from "./sourceTexts";
import css from "./overlay.module.css";

export interface ItemGames {
  associations: Associations;
  running: readonly string[];
  // A promise of false shows "Update failed" in the row.
  onChoose(id: number, game: string): void | Promise<boolean>;
}

export interface ItemsEditorProps {
  items: readonly OverlayItem[];
  sources: readonly OverlayDataSource[];
  onAdd(): void;
  // Each resolves with whether the change was taken and the item's label afterwards.
  onLabel(id: number, label: string): Promise<{ ok: boolean; label: string }>;
  onSource(id: number, source: OverlayDataSource): Promise<boolean>;
  // A promise of false shows "Update failed" in the row.
  onRemove(id: number): void | Promise<boolean>;
  onDrop(activeId: number, overId: number): void;
  games?: ItemGames;
  loadError?: string | null;
}

const key = (id: number) => String(id);

export function ItemsEditor({
  items,
  sources,
  onAdd,
  onLabel,
  onSource,
  onRemove,
  onDrop,
  games,
  loadError,
}: ItemsEditorProps) {
  // Stable for the rows, so an answer repaints only the rows it changed.
  const label = useStableHandler(onLabel);
  const source = useStableHandler(onSource);
  const remove = useStableHandler(onRemove);
  const add = useStableHandler(onAdd);
  const choose = useStableHandler((id: number, game: string) => games?.onChoose(id, game));
  const tipId = useId();
  const sensors = useSensors(
    useSensor(PointerSensor),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const place = (id: unknown) => items.findIndex((i) => key(i.id) === id) + 1;
  const announcements: Announcements = {
    onDragStart: ({ active }) => textOf("ovDragPickedUp", { 0: place(active.id) }),
    onDragOver: ({ active, over }) =>
      over ? textOf("ovDragOver", { 0: place(active.id), 1: place(over.id) }) : undefined,
    onDragEnd: ({ active, over }) =>
      over ? textOf("ovDragDropped", { 0: place(active.id), 1: place(over.id) }) : undefined,
    onDragCancel: ({ active }) => textOf("ovDragCancelled", { 0: place(active.id) }),
  };
  const dropped = ({ active, over }: DragEndEvent) => {
    if (over && active.id !== over.id) onDrop(Number(active.id), Number(over.id));
  };
  if (loadError)
    return (
      <SettingSection title={textOf("ovItemsHeading")} description={textOf("ovItemsDescription")}>
        {() => (
          <Alert color="yellow" variant="light" icon={<Icon name="warning" size={16} />}>
            {loadError}
          </Alert>
        )}
      </SettingSection>
    );
  return (
    <SettingSection
      title={textOf("ovItemsHeading")}
      description={textOf("ovItemsDescription")}
      aside={<ItemsAside tipId={tipId} onAdd={add} />}
    >
      {(ids) =>
        items.length === 0 ? (
          <p className={css.empty}>{textOf("ovNoItems")}</p>
        ) : (
          <DndContext
            sensors={sensors}
            collisionDetection={closestCenter}
            modifiers={[restrictToVerticalAxis, restrictToParentElement]}
            accessibility={{ announcements, screenReaderInstructions: { draggable: textOf("ovDragInstructions") } }}
            onDragEnd={dropped}
          >
            <SortableContext items={items.map((i) => key(i.id))} strategy={verticalListSortingStrategy}>
              <ol className={css.items} aria-labelledby={ids.titleId}>
                {items.map((item, n) => (
                  <ItemRow
                    key={item.id}
                    item={item}
                    place={n + 1}
                    sources={sources}
                    onLabel={label}
                    onSource={source}
                    onRemove={remove}
                    game={
                      games && isGameSource(item.data_source)
                        ? { associated: games.associations[String(item.id)], running: games.running }
                        : games
                          ? "none"
                          : undefined
                    }
                    onChoose={choose}
                  />
                ))}
              </ol>
            </SortableContext>
          </DndContext>
        )
      }
    </SettingSection>
  );
}

// The tip and "Add element" beside the heading; memoised, as the list repaints on every answer.
const ItemsAside = memo(function ItemsAside({ tipId, onAdd }: { tipId: string; onAdd(): void }) {
  useLingui();
  return (
    <span className={css.sectionAside}>
      <Tooltip label={textOf("ovItemsTip")} id={tipId} multiline w={260} withArrow>
        <ActionIcon variant="subtle" color="gray" aria-label={textOf("ovItemsTip")}>
          <Icon name="info" size={16} />
        </ActionIcon>
      </Tooltip>
      <Button size="xs" variant="light" leftSection={<Icon name="plus" size={14} />} onClick={onAdd}>
        {textOf("ovAddElement")}
      </Button>
    </span>
  );
});

interface RowGame {
  associated: string | undefined;
  running: readonly string[];
}

interface ItemRowProps {
  item: OverlayItem;
  place: number;
  sources: readonly OverlayDataSource[];
  onLabel: ItemsEditorProps["onLabel"];
  onSource: ItemsEditorProps["onSource"];
  onRemove: ItemsEditorProps["onRemove"];
  // The game choice of a game source; "none" keeps its place free in rows of other sources.
  game: RowGame | "none" | undefined;
  onChoose(id: number, game: string): void | Promise<boolean>;
}

const sameGame = (a: ItemRowProps["game"], b: ItemRowProps["game"]) =>
  a === b ||
  (typeof a === "object" && typeof b === "object" && a.associated === b.associated && a.running === b.running);

// The sortable row: every row follows the sortable list (a new item moves every row's index),
// so it holds only the drag handle and the row's place; the controls are memoised apart.
const ItemRow = memo(
  function ItemRow({ item, place, sources, onLabel, onSource, onRemove, game, onChoose }: ItemRowProps) {
    // A memoised row still follows a change of language.
    useLingui();
    const [edit] = useState(() => new RowEdit(item.label));
    const failed = useSyncExternalStore(
      edit.subscribe,
      () => edit.snapshot().failed,
      () => edit.snapshot().failed,
    );
    useEffect(() => edit.follow(item.label), [edit, item.label]);
    const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
      id: key(item.id),
    });
    const failedId = useId();
    const rowName = textOf("ovItemRow", { 0: place });
    return (
      <li
        ref={setNodeRef}
        className={css.item}
        data-dragging={isDragging || undefined}
        data-item-id={item.id}
        aria-label={rowName}
        style={{
          transform: transform ? `translate3d(0, ${Math.round(transform.y)}px, 0)` : undefined,
          transition: transition ?? undefined,
        }}
      >
        <div className={css.itemLine}>
          <DragHandle nodeRef={setActivatorNodeRef} attributes={attributes} listeners={listeners} />
          <RowControls
            item={item}
            rowName={rowName}
            edit={edit}
            failedId={failedId}
            sources={sources}
            onLabel={onLabel}
            onSource={onSource}
            onRemove={onRemove}
            game={game}
            onChoose={onChoose}
          />
        </div>
        {failed && (
          <span id={failedId} className={css.failed} role="alert">
            {textOf("ovUpdateFailed")}
          </span>
        )}
      </li>
    );
  },
  (a, b) =>
    a.item === b.item &&
    a.place === b.place &&
    a.sources === b.sources &&
    a.onLabel === b.onLabel &&
    a.onSource === b.onSource &&
    a.onRemove === b.onRemove &&
    a.onChoose === b.onChoose &&
    sameGame(a.game, b.game),
);

type Sortable = ReturnType<typeof useSortable>;

// The handle's props are memoised by the sortable list, so the handle repaints only when they change.
const DragHandle = memo(function DragHandle({
  nodeRef,
  attributes,
  listeners,
}: {
  nodeRef: Sortable["setActivatorNodeRef"];
  attributes: Sortable["attributes"];
  listeners: Sortable["listeners"];
}) {
  useLingui();
  return (
    <ActionIcon
      ref={nodeRef}
      variant="subtle"
      color="gray"
      className={css.handle}
      aria-label={textOf("ovDragToReorder")}
      {...attributes}
      {...listeners}
    >
      <Icon name="grip" size={16} />
    </ActionIcon>
  );
});

interface RowControlsProps extends Omit<ItemRowProps, "place"> {
  rowName: string;
  edit: RowEdit;
  failedId: string;
}

// The label, source, game and remove controls of one row.
const RowControls = memo(
  function RowControls({
    item,
    rowName,
    edit,
    failedId,
    sources,
    onLabel,
    onSource,
    onRemove,
    game,
    onChoose,
  }: RowControlsProps) {
    useLingui();
    const { text, failed } = useSyncExternalStore(edit.subscribe, edit.snapshot, edit.snapshot);
    const settle = (result: void | Promise<boolean>) => {
      if (result) void result.then((ok) => edit.changeSettled(ok));
    };
    const submit = () => {
      const label = edit.submit();
      if (label === null) return;
      void onLabel(item.id, label).then(({ ok, label: after }) => edit.labelSettled(ok, after));
    };
    const data = useMemo(() => {
      const known = (sources as readonly string[]).includes(item.data_source);
      return [
        ...(known ? [] : [{ value: item.data_source, label: item.data_source }]),
        ...sources.map((s) => ({ value: s, label: sourceText(s) })),
      ];
    }, [sources, item.data_source]);
    return (
      <>
        <TextInput
          className={css.label}
          size="sm"
          value={text}
          placeholder={textOf("ovItemLabel")}
          aria-label={`${rowName}: ${textOf("ovItemLabel")}`}
          aria-describedby={failed ? failedId : undefined}
          aria-invalid={failed || undefined}
          onChange={(e) => edit.type(e.currentTarget.value)}
          onBlur={submit}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
        <Select
          className={css.source}
          size="sm"
          data={data}
          value={item.data_source}
          allowDeselect={false}
          checkIconPosition="right"
          // The option list is mounted only while open, so a new row mounts and positions no hidden list.
          comboboxProps={{ withinPortal: true, keepMounted: false }}
          aria-label={`${rowName}: ${textOf("ovItemSource")}`}
          onChange={(v) => {
            if (v && v !== item.data_source)
              void onSource(item.id, v as OverlayDataSource).then((ok) => edit.changeSettled(ok));
          }}
        />
        {game === "none" ? (
          <span className={css.game} aria-hidden />
        ) : (
          game && (
            <GameChoice
              id={item.id}
              game={game}
              onChoose={(id, name) => settle(onChoose(id, name))}
              rowName={rowName}
            />
          )
        )}
        <ActionIcon
          variant="subtle"
          color="gray"
          className={css.remove}
          aria-label={`${textOf("ovRemove")}: ${rowName}`}
          title={textOf("ovRemove")}
          onClick={() => settle(onRemove(item.id))}
        >
          <Icon name="trash" size={16} />
        </ActionIcon>
      </>
    );
  },
  (a, b) =>
    a.item === b.item &&
    a.rowName === b.rowName &&
    a.edit === b.edit &&
    a.failedId === b.failedId &&
    a.sources === b.sources &&
    a.onLabel === b.onLabel &&
    a.onSource === b.onSource &&
    a.onRemove === b.onRemove &&
    a.onChoose === b.onChoose &&
    sameGame(a.game, b.game),
);

function GameChoice({
  id,
  game,
  onChoose,
  rowName,
}: {
  id: number;
  game: RowGame;
  onChoose(id: number, game: string): void;
  rowName: string;
}) {
  const { associated, running } = game;
  const { text, disabled } = gameButton(associated, running, {
    game: textOf("ovGame"),
    select: textOf("ovSelectGame"),
    waiting: textOf("ovWaitingForGame"),
  });
  return (
    <Menu position="bottom-end" shadow="md" disabled={disabled}>
      <Menu.Target>
        <Button
          variant="default"
          size="sm"
          classNames={{ root: css.game, label: css.gameLabel }}
          disabled={disabled}
          rightSection={<Icon name="chevronDown" size={14} />}
          aria-description={rowName}
        >
          <span className={css.gameText}>{text}</span>
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {running.map((name) => (
          <Menu.Item
            key={name}
            leftSection={
              <Icon name="check" size={14} style={{ visibility: name === associated ? "visible" : "hidden" }} />
            }
            onClick={() => onChoose(id, name)}
          >
            {name}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}
