import type { ReactNode } from "react";
import { EnglishCatalogue } from "../../shell/i18n/EnglishCatalogue";
import { ThemeProvider } from "../../shell/startup/kit";

export default function Layout({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <EnglishCatalogue>{children}</EnglishCatalogue>
    </ThemeProvider>
  );
}
