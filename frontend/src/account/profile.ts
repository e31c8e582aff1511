// The signed-in account as pages see it: the profile of an auth state, and the name the interface
// shows for it.
import type { AuthProfile } from "../contract/auth";

// The auth state's profile when someone is signed in (the state has an account id), else null.
export function signedInProfile(authState: unknown): AuthProfile | null {
  if (typeof authState !== "object" || authState === null) return null;
  const sub = (authState as { sub?: unknown }).sub;
  return typeof sub === "string" && sub !== "" ? (authState as AuthProfile) : null;
}

// null stands for the generic "Account": with the streamer mode on, for a name holding an at sign
// (an e-mail address used as name), and when the name's first word is empty.
export function shownFirstName(name: string | null | undefined, streamerMode: boolean): string | null {
  if (streamerMode || !name || name.includes("@")) return null;
  const first = name.split(" ")[0] ?? "";
  return first === "" ? null : first;
}
