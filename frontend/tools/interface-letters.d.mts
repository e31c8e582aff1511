// Types of interface-letters.mjs for the browser tests.
export function catalogueText(code: string): string;
export function languageNames(): string;
export function intlText(locale: string): string;
export function distinctCharacters(text: string): string;
export function shownCharacters(code: string): string;
