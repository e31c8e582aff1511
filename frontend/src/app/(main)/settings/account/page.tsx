import { AccountPage } from "../../../../account/AccountPage";

export default function Page() {
  return <AccountPage />;
}
