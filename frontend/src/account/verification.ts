"use client";
// The e-mail verification marks of the account control: whether the account needs attention,
// whether verification is needed, and how the verification dialog opens. The verification
// provider supplies them; without one both marks stay false.
import { createContext, useCallback, useContext } from "react";
import { accountErrorText, isVerificationRequired } from "./errors";

export interface VerificationMarks {
  needsAttention: boolean;
  verificationNeeded: boolean;
  openVerification(): void;
}

const neutral: VerificationMarks = { needsAttention: false, verificationNeeded: false, openVerification: () => {} };

export const VerificationMarksContext = createContext<VerificationMarks>(neutral);

export const useVerificationMarks = (): VerificationMarks => useContext(VerificationMarksContext);

// The account-error texts for a page: `accountErrorText`, and an error saying that the e-mail
// must be verified first also opens the verification dialog.
export function useAccountErrorText(): (error: unknown, fallback: string) => string {
  const { openVerification } = useVerificationMarks();
  return useCallback(
    (error, fallback) => {
      if (isVerificationRequired(error)) openVerification();
      return accountErrorText(error, fallback);
    },
    [openVerification],
  );
}
