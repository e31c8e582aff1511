"use client";
// "IP Information": the adapters' addresses, hidden and unfetched until the user asks, since they
// can identify the user on a stream. The text is fetched once and kept for later openings.
import { Alert, Button, Group } from "@mantine/core";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { networkDeps } from "./deps";
import { ipInformation, loadIpInformation } from "./network";
import css from "./utilities.module.css";

export function IpInfoDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [shown, setShown] = useState(false);
  const info = useStore(ipInformation);
  // Every opening starts hidden.
  useEffect(() => {
    if (opened) setShown(false);
  }, [opened]);
  const show = () => {
    setShown(true);
    void loadIpInformation(networkDeps);
  };
  return (
    <Modal opened={opened} onClose={onClose} title={textOf("utIpTitle")} centered size="lg">
      <Alert color="yellow" variant="light" icon={<Icon name="warning" size={18} />}>
        {textOf("utIpWarning")}
      </Alert>
      {shown ? (
        <div className={css.ipDetails}>
          <h3 className={css.ipHeading}>{textOf("utIpDetails")}</h3>
          {info.loading ? (
            <p className={css.toolText}>{textOf("utIpLoading")}</p>
          ) : info.text ? (
            <pre className={css.ipText}>{info.text}</pre>
          ) : (
            <p className={css.toolText}>{textOf("utIpEmpty")}</p>
          )}
        </div>
      ) : (
        <div className={css.ipHidden}>
          <Icon name="eyeOff" size={28} />
          <p className={css.toolTitle}>{textOf("utIpHidden")}</p>
          <p className={css.toolText}>{textOf("utIpHiddenText")}</p>
        </div>
      )}
      <Group justify="flex-end" mt="md">
        {shown ? (
          <Button variant="default" leftSection={<Icon name="eyeOff" size={16} />} onClick={() => setShown(false)}>
            {textOf("utIpHide")}
          </Button>
        ) : (
          <Button variant="default" leftSection={<Icon name="eye" size={16} />} onClick={show}>
            {textOf("utIpShow")}
          </Button>
        )}
        <Button onClick={onClose}>{textOf("close")}</Button>
      </Group>
    </Modal>
  );
}
