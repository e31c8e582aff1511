"use client";
// The round account picture: a skeleton while it loads, the picture, else the name's first letter;
// a yellow dot when the account needs attention.
import { Avatar, Indicator, Skeleton } from "@mantine/core";
import type { ProfilePicture } from "./profileIcon";

export function AccountAvatar({
  size,
  picture,
  letter,
  attention = false,
}: {
  size: number;
  picture: ProfilePicture;
  letter: string;
  attention?: boolean;
}) {
  const face = picture.loading ? (
    <Skeleton circle height={size} width={size} />
  ) : (
    <Avatar
      size={size}
      radius="xl"
      src={picture.source}
      alt=""
      color="vexa"
      data-avatar-source={picture.source ?? undefined}
    >
      {letter.slice(0, 1).toUpperCase()}
    </Avatar>
  );
  return (
    <Indicator color="yellow" size={8} offset={3} disabled={!attention} withBorder>
      {face}
    </Indicator>
  );
}
