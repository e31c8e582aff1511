// The Network Center's commands as the page runs them: through the bridge, with toasts.
import { notifications } from "@mantine/notifications";
import { textOf } from "../../shell/kit/texts";
import { bridgeNetworkDeps, type Toast } from "./network";

const showToast = (t: Toast) =>
  notifications.show({ color: t.tone === "success" ? "green" : "red", message: t.raw ? t.text : textOf(t.text) });
export const networkDeps = bridgeNetworkDeps(showToast);
